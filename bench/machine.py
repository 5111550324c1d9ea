"""What a report says about where it was measured: the interpreter, the CPU, the system, the
velmors commit, and how busy the machine was."""

import datetime
import os
import platform
import subprocess
import sys
import sysconfig

from timing import calibrate, time_batch


def gil_enabled():
    check = getattr(sys, "_is_gil_enabled", None)
    return True if check is None else bool(check())


def interpreter_label():
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    build = "free-threaded" if free_threaded else "default"
    gil = "GIL on" if gil_enabled() else "GIL off"
    return f"CPython {platform.python_version()} ({build} build, {gil})"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def read_first_line(path):
    try:
        with open(path) as file:
            return file.readline().strip() or None
    except OSError:
        return None


def loop_overhead_ns():
    """Per-call cost of the timing loop itself, with a near-free C function: it is part of
    every figure (not subtracted), the same for every implementation."""
    calls, _ = calibrate(len, b"", 2_000_000)
    return min(time_batch(len, b"", calls) / calls for _ in range(7))


def git_commit(root):
    def git(*args):
        return subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True,
                              check=True).stdout.strip()

    try:
        commit = git("rev-parse", "--short=12", "HEAD")
        dirty = git("status", "--porcelain", "--", "src", "binding", "CMakeLists.txt", "pyproject.toml")
        return commit + (" (with uncommitted changes to the core)" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def machine_info(root):
    """The machine section of a report; `root` is the velmors source tree."""
    import ssl

    info = {
        "cpu": cpu_model(),
        "cores": os.cpu_count(),
        "usable_cores": len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None,
        "sha_ni": "sha_ni" in cpu_flags(),
        "python": interpreter_label(),
        "openssl": ssl.OPENSSL_VERSION,
        "platform": platform.platform(),
        "commit": git_commit(root),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "loadavg": os.getloadavg(),
        "governor": read_first_line("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"),
        "loop_ns": loop_overhead_ns(),
    }
    try:
        import cryptography

        info["cryptography"] = cryptography.__version__
    except ImportError:
        info["cryptography"] = None
    return info
