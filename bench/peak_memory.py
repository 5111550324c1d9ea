"""The peak memory of one call, read from the kernel's RSS figures (Linux /proc/self/status),
in a child process of its own so that nothing an earlier measurement left behind counts."""

import gc
import os
import subprocess
import sys
import time

from units import KIB


def rss_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def reset_peak():
    """Resets the peak RSS (VmHWM, and ru_maxrss with it) to the current RSS; False if the
    kernel does not allow it."""
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def peak_of_call(fn, arg):
    """Resets the peak, then calls fn(arg) once; returns (its result, {baseline_kib, peak_kib,
    peak_reset, seconds}), the peak never below the baseline."""
    gc.collect()
    exact = reset_peak()
    baseline = rss_kib("VmRSS")
    start = time.perf_counter_ns()
    out = fn(arg)
    elapsed = time.perf_counter_ns() - start
    peak = max(rss_kib("VmHWM"), baseline)
    return out, {"baseline_kib": baseline, "peak_kib": peak, "peak_reset": exact, "seconds": elapsed / 1e9}


# glibc adjusts its mmap threshold upwards when a large block is freed, after which blocks
# of that size come from the heap and are kept after free: a fixed threshold makes every
# large block an mmap of its own, released when freed.
CHILD_ENV = {**os.environ, "MALLOC_MMAP_THRESHOLD_": str(256 * KIB)}


def run_child(script, *args):
    """Runs `script` with `args` on this interpreter in a fresh process with CHILD_ENV; returns
    the finished subprocess.CompletedProcess with its output as text."""
    return subprocess.run([sys.executable, str(script), *args], capture_output=True, text=True, env=CHILD_ENV)
