"""velmors next to the alternatives, measured in one run.

For each data size and two kinds of text (ASCII, and multi-byte UTF-8 mixing Latin accents,
Cyrillic, CJK and emoji) this times

- velmors `Velmor.encrypt` / `Velmor.decrypt`;
- `cryptography`'s `Fernet.encrypt` / `Fernet.decrypt`;
- the same token layout written in Python on the standard library (bench/pyscheme.py);
- `hashlib.sha256` over the token's body text: the floor for large data, since every token
  hashes its whole body;
- one `hmac.digest(key16, body, "sha256")` call: the floor for small data.

It also measures the construction of `Velmor(7, key=...)`, the peak memory of encrypt and
decrypt on a large input (each in a fresh child process), and the throughput of one shared
instance used by 1 thread and by 2 threads. It prints tables and writes docs/benchmarks.md and
docs/benchmarks.png.

    .venv/bin/python bench/compare.py                 # full run, writes docs/
    .venv/bin/python bench/compare.py --quick         # smoke run: fewer sizes and repeats
    .venv/bin/python bench/compare.py --sizes 16,4K,1M --out /tmp/bench
    python bench/compare.py --threads-only --json t.json   # any interpreter with velmors

Timing: every operation is warmed up, then timed in batches of calls sized so that one sample
takes at least --sample-ms (so that clock resolution and loop overhead stay small); the
samples of all operations on one input are taken in interleaved rounds, so that a change in
background load hits all of them alike. The garbage collector is off during samples. Reported
are the median time per call and the interquartile range relative to the median ("IQR").
"""

import argparse
import base64
import datetime
import functools
import gc
import hashlib
import hmac
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import sysconfig
import threading
import time
from itertools import repeat
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
KEY = 0x0123456789ABCDEF
STEP = 7
KIB = 1 << 10
MIB = 1 << 20

FULL_SIZES = [0, 16, 256, 4 * KIB, 64 * KIB, MIB, 16 * MIB]
QUICK_SIZES = [0, 16, 4 * KIB, MIB]
TEXT_KINDS = ("ascii", "multibyte")
TEXT_LABELS = {"ascii": "ASCII", "multibyte": "multi-byte UTF-8"}

IMPLS = ("velmors", "fernet", "pyscheme")
IMPL_LABELS = {
    "velmors": "velmors",
    "fernet": "Fernet",
    "pyscheme": "Python scheme",
    "sha256": "sha256(body)",
    "hmac": "hmac.digest",
}

ASCII_UNIT = "The quick brown fox jumps over the lazy dog; 0123456789 pack my box.\n"
MULTIBYTE_UNIT = (
    "Crème brûlée à la façon de Ærøskøbing, naïve. "
    "Съешь же ещё этих мягких французских булок. "
    "東京の天気は晴れ、春眠不觉晓。 "
    "🙂🚀🌍✨ "
)


# --------------------------------------------------------------------------------------------
# Inputs


def make_text(kind, size):
    """`size` bytes of valid UTF-8: ASCII prose, or the multi-byte mix cut at a character
    boundary and topped up with spaces."""
    unit = (ASCII_UNIT if kind == "ascii" else MULTIBYTE_UNIT).encode("utf-8")
    data = unit * (size // len(unit) + 1)
    cut = size
    while cut > 0 and cut < len(data) and data[cut] & 0xC0 == 0x80:
        cut -= 1
    data = data[:cut] + b" " * (size - cut)
    assert len(data) == size
    return data


def parse_size(text):
    text = text.strip().upper().removesuffix("B").removesuffix("I")
    for suffix, scale in (("K", KIB), ("M", MIB), ("G", 1 << 30)):
        if text.endswith(suffix):
            return int(float(text[:-1]) * scale)
    return int(text)


def size_label(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", MIB), ("KiB", KIB)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def time_label(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale * 0.9995:  # what rounds to 1000 of a unit is shown as 1 of the next
            value = ns / scale
            break
    else:
        unit, value = "ns", ns
    return f"{value:.3g} {unit}"


def rate_label(mb_per_s):
    if mb_per_s is None:
        return "-"
    return f"{mb_per_s:.3g}" if mb_per_s < 1000 else f"{mb_per_s:.0f}"


# --------------------------------------------------------------------------------------------
# Timing


# Wall-clock time by default. On a machine busy with other work, --clock cpu times the calling
# thread's CPU time instead (time.thread_time_ns), which leaves out the time other processes
# hold the core; the thread figures always use wall-clock time.
CLOCKS = {"wall": time.perf_counter_ns, "cpu": time.thread_time_ns}
clock = CLOCKS["wall"]


def time_batch(fn, arg, calls):
    """Nanoseconds for `calls` calls of fn(arg), garbage collector off."""
    loop = repeat(None, calls)
    now = clock
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = now()
        for _ in loop:
            fn(arg)
        return now() - start
    finally:
        if enabled:
            gc.enable()


def calibrate(fn, arg, sample_ns):
    """Warms fn up and returns (calls per sample, estimated ns per call)."""
    warm_until = time.perf_counter_ns() + min(sample_ns * 5, 50_000_000)
    time_batch(fn, arg, 1)
    while time.perf_counter_ns() < warm_until:
        time_batch(fn, arg, 1)
    calls = 1
    while True:
        elapsed = time_batch(fn, arg, calls)
        if elapsed >= sample_ns or calls >= 1 << 24:
            break
        grow = sample_ns * 1.2 / max(elapsed, 1)
        calls = max(calls * 2, math.ceil(calls * min(grow, 100)))
    return calls, elapsed / calls


class Stats:
    def __init__(self, per_call_ns, calls):
        ordered = sorted(per_call_ns)
        self.samples = len(ordered)
        self.calls = calls
        self.median = statistics.median(ordered)
        if len(ordered) >= 4:
            q1, _, q3 = statistics.quantiles(ordered, n=4, method="inclusive")
        else:
            q1, q3 = ordered[0], ordered[-1]
        self.iqr = (q3 - q1) / self.median if self.median else 0.0
        self.minimum = ordered[0]

    def as_dict(self):
        return {
            "median_ns": self.median,
            "iqr_rel": self.iqr,
            "min_ns": self.minimum,
            "samples": self.samples,
            "calls_per_sample": self.calls,
        }


def measure_group(ops, plan):
    """Times every (name, fn, arg) in `ops` in interleaved rounds; returns {name: Stats}."""
    calibrated = []
    for name, fn, arg in ops:
        calls, estimate = calibrate(fn, arg, plan.sample_ns)
        calibrated.append((name, fn, arg, calls, estimate))
    round_ns = sum(calls * estimate for *_, calls, estimate in calibrated)
    rounds = int(plan.group_budget_ns / max(round_ns, 1))
    rounds = max(plan.min_repeats, min(plan.repeats, rounds))
    samples = {name: [] for name, *_ in calibrated}
    for index in range(rounds):
        shift = index % len(calibrated)
        for name, fn, arg, calls, _ in calibrated[shift:] + calibrated[:shift]:
            samples[name].append(time_batch(fn, arg, calls) / calls)
        gc.collect()
    return {name: Stats(samples[name], calls) for name, _, _, calls, _ in calibrated}


class Plan:
    def __init__(self, quick, repeats=None):
        self.quick = quick
        self.sample_ns = 1_000_000 if quick else 5_000_000
        self.repeats = repeats or (5 if quick else 31)
        self.min_repeats = min(self.repeats, 3 if quick else 9)
        self.group_budget_ns = (1.0 if quick else 6.0) * 1e9
        self.memory_size = 32 * MIB if quick else 256 * MIB
        self.thread_budget_ns = (0.08 if quick else 0.3) * 1e9
        self.thread_rounds = 3 if quick else 9


# --------------------------------------------------------------------------------------------
# Implementations


def make_impl(name):
    if name == "velmors":
        import velmors

        return velmors.Velmor(STEP, key=KEY)
    if name == "fernet":
        from cryptography.fernet import Fernet

        return Fernet(base64.urlsafe_b64encode(KEY.to_bytes(8, "big") * 4))
    if name == "pyscheme":
        return pyscheme_class()(STEP, key=KEY)
    raise ValueError(name)


def pyscheme_class():
    here = str(Path(__file__).resolve().parent)
    if here not in sys.path:
        sys.path.insert(0, here)
    from pyscheme import PyScheme

    return PyScheme


def velmors_tag(offset, body):
    mac_key = KEY.to_bytes(8, "big") + offset.to_bytes(8, "big")
    digest = hmac.digest(mac_key, body.encode("ascii"), "sha256")
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def check_velmors(velmor, data, token, faults, where):
    """Cheap outside checks of a velmors token; faults are collected, not raised, so that the
    report still gets written."""

    def fault(what):
        faults.append(f"{where}: {what}")

    try:
        offset_text, body, tag = token.split(".")
        offset = int(offset_text)
    except ValueError:
        fault(f"token is not <offset>.<body>.<tag>: {token[:80]!r}")
        return
    if not 0 <= offset < 100 or offset_text != str(offset):
        fault(f"offset {offset_text!r} outside 0..99")
    if len(body) != 4 * math.ceil(len(data) / 3):
        fault(f"body has {len(body)} characters for {len(data)} bytes")
    if tag != velmors_tag(offset, body):
        fault(f"tag {tag!r} is not HMAC-SHA-256 of the body under key+offset")
    try:
        back = velmor.decrypt(token)
    except Exception as error:  # reported as a fault
        fault(f"decrypt(encrypt(data)) raised {error!r}")
        return
    if back != data:
        fault(f"decrypt(encrypt(data)) returned {len(back)} bytes, first {back[:40]!r}, not the data")
    if len(data) <= 4 * KIB:
        bad = tag[:-1] + ("A" if tag[-1] != "A" else "Q")
        try:
            velmor.decrypt(f"{offset_text}.{body}.{bad}")
            fault("a token with a changed tag was accepted")
        except ValueError:
            pass


# --------------------------------------------------------------------------------------------
# Speed


def sha256_digest(body):
    return hashlib.sha256(body).digest()


HMAC_KEY16 = bytes(range(16))
hmac_digest16 = functools.partial(hmac.digest, HMAC_KEY16, digest="sha256")


def run_speed(sizes, plan, faults, log):
    impls = {name: make_impl(name) for name in IMPLS}
    results = []
    for kind in TEXT_KINDS:
        for size in sizes:
            data = make_text(kind, size)
            tokens = {}
            for name, impl in impls.items():
                tokens[name] = impl.encrypt(data)
                if name == "velmors":
                    check_velmors(impl, data, tokens[name], faults, f"velmors {kind} {size_label(size)}")
                elif impl.decrypt(tokens[name]) != data:
                    raise SystemExit(f"{name} does not round-trip {kind} {size_label(size)}")
            body = tokens["velmors"].split(".")[1].encode("ascii")
            ops = []
            for name, impl in impls.items():
                ops.append((f"{name}.encrypt", impl.encrypt, data))
                ops.append((f"{name}.decrypt", impl.decrypt, tokens[name]))
            ops.append(("sha256", sha256_digest, body))
            ops.append(("hmac", hmac_digest16, body))
            stats = measure_group(ops, plan)
            row = {
                "kind": kind,
                "size": size,
                "body_size": len(body),
                "token_size": len(tokens["velmors"]),
                "ops": {name: s.as_dict() for name, s in stats.items()},
            }
            results.append(row)
            v_enc = stats["velmors.encrypt"]
            v_dec = stats["velmors.decrypt"]
            log(f"  {TEXT_LABELS[kind]:>16} {size_label(size):>8}: encrypt {time_label(v_enc.median):>9}"
                f" (IQR {v_enc.iqr:.0%}), decrypt {time_label(v_dec.median):>9} (IQR {v_dec.iqr:.0%})")
            del data, tokens, body, ops
            gc.collect()
    return results


def median_of(row, op):
    return row["ops"][op]["median_ns"]


def mb_per_s(size, ns):
    return size / ns * 1e3 if size and ns else None


def speed_rows(results):
    """Flattened rows for the tables: one per (kind, size, operation)."""
    rows = []
    for row in results:
        size = row["size"]
        sha = median_of(row, "sha256")
        mac = median_of(row, "hmac")
        for op in ("encrypt", "decrypt"):
            v = row["ops"][f"velmors.{op}"]
            fer = median_of(row, f"fernet.{op}")
            py = median_of(row, f"pyscheme.{op}")
            rows.append({
                "kind": row["kind"],
                "size": size,
                "op": op,
                "velmors": v["median_ns"],
                "iqr": v["iqr_rel"],
                "mbps": mb_per_s(size, v["median_ns"]),
                "fernet": fer,
                "vs_fernet": fer / v["median_ns"],
                "pyscheme": py,
                "vs_py": py / v["median_ns"],
                "sha256": sha,
                "pct_sha": sha / v["median_ns"],
                "hmac": mac,
                "vs_hmac": v["median_ns"] / mac,
            })
    return rows


SPEED_HEADER = ("text", "size", "op", "velmors", "IQR", "MB/s", "Fernet", "×Fernet",
                "Python scheme", "×Python", "sha256(body)", "% of sha256", "hmac.digest", "/hmac")


def speed_cells(r):
    return (
        "ASCII" if r["kind"] == "ascii" else "multi-byte",
        size_label(r["size"]),
        r["op"],
        time_label(r["velmors"]),
        f"{r['iqr']:.0%}",
        rate_label(r["mbps"]),
        time_label(r["fernet"]),
        f"{r['vs_fernet']:.2f}",
        time_label(r["pyscheme"]),
        f"{r['vs_py']:.2f}",
        time_label(r["sha256"]),
        f"{r['pct_sha']:.0%}" if r["size"] else "-",
        time_label(r["hmac"]),
        f"{r['vs_hmac']:.2f}",
    )


# --------------------------------------------------------------------------------------------
# Construction


def run_construction(plan):
    import velmors

    ops = [
        ("velmors", functools.partial(velmors.Velmor, key=KEY), STEP),
    ]
    try:
        from cryptography.fernet import Fernet

        ops.append(("fernet", Fernet, base64.urlsafe_b64encode(bytes(32))))
    except ImportError:
        pass
    ops.append(("pyscheme", functools.partial(pyscheme_class(), key=KEY), STEP))
    return {name: s.as_dict() for name, s in measure_group(ops, plan).items()}


# --------------------------------------------------------------------------------------------
# Peak memory, in child processes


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


def memory_child(impl_name, op, size, kind):
    """Runs in a fresh process: builds the input, resets the peak, runs one call, and prints
    the peak RSS above the baseline."""
    impl = make_impl(impl_name)
    gc.collect()
    before_input = rss_kib("VmRSS")
    data = make_text(kind, size)
    if op == "encrypt":
        arg = data
    else:
        arg = impl.encrypt(data)
        del data
    fn = getattr(impl, op)
    gc.collect()
    exact = reset_peak()
    baseline = rss_kib("VmRSS")
    start = time.perf_counter_ns()
    out = fn(arg)
    elapsed = time.perf_counter_ns() - start
    peak = max(rss_kib("VmHWM"), baseline)
    # After the measurement: the result is right (velmors only; the others are checked by the
    # speed runs).
    correct = None
    if impl_name == "velmors":
        if op == "encrypt":
            correct = impl.decrypt(out) == arg
        else:
            correct = out == make_text(kind, size)
    print(json.dumps({
        "correct": correct,
        "impl": impl_name,
        "op": op,
        "size": size,
        "input_bytes": len(arg),
        "output_bytes": len(out),
        "before_input_kib": before_input,
        "baseline_kib": baseline,
        "peak_kib": peak,
        "peak_reset": exact,
        "seconds": elapsed / 1e9,
    }))


# glibc adjusts its mmap threshold upwards when a large block is freed, after which blocks
# of that size come from the heap and are kept after free: a fixed threshold makes every
# large block an mmap of its own, released when freed.
CHILD_ENV = {**os.environ, "MALLOC_MMAP_THRESHOLD_": str(256 * KIB)}


def run_memory(plan, log, faults, impls=IMPLS):
    results = []
    for impl in impls:
        for op in ("encrypt", "decrypt"):
            proc = subprocess.run(
                [sys.executable, str(Path(__file__).resolve()), "--memory-child", impl, op,
                 str(plan.memory_size), "ascii"],
                capture_output=True, text=True, env=CHILD_ENV)
            if proc.returncode != 0:
                log(f"  memory {impl}.{op}: child failed: {proc.stderr.strip()[-500:]}")
                if impl == "velmors":
                    faults.append(f"velmors.{op} on {size_label(plan.memory_size)}: the child process failed "
                                  f"(exit {proc.returncode}): {proc.stderr.strip()[-300:]}")
                continue
            result = json.loads(proc.stdout.strip().splitlines()[-1])
            if result["correct"] is False:
                faults.append(f"{impl}.{op} on {size_label(plan.memory_size)} of ASCII text: wrong result "
                              "(encrypt: the token does not decrypt to the data; decrypt: not the data)")
            growth = (result["peak_kib"] - result["baseline_kib"]) / KIB
            result["growth_mib"] = growth
            result["extra_mib"] = growth - result["output_bytes"] / MIB
            results.append(result)
            log(f"  memory {impl}.{op} on {size_label(plan.memory_size)}: peak {growth:.1f} MiB over the "
                f"input, {result['extra_mib']:+.1f} MiB over input + output")
    return results


MEMORY_HEADER = ("implementation", "op", "input (MiB)", "output (MiB)", "peak over the input (MiB)",
                 "peak over input + output (MiB)")


def memory_cells(r):
    return (
        IMPL_LABELS[r["impl"]],
        r["op"],
        f"{r['input_bytes'] / MIB:.1f}",
        f"{r['output_bytes'] / MIB:.1f}",
        f"{r['growth_mib']:.1f}",
        f"{r['extra_mib']:+.1f}",
    )


# --------------------------------------------------------------------------------------------
# Threads


def gil_enabled():
    check = getattr(sys, "_is_gil_enabled", None)
    return True if check is None else bool(check())


def interpreter_label():
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    build = "free-threaded" if free_threaded else "default"
    gil = "GIL on" if gil_enabled() else "GIL off"
    return f"CPython {platform.python_version()} ({build} build, {gil})"


def threaded_seconds(fn, arg, total_calls, threads):
    """Wall time for `total_calls` calls of fn(arg) split evenly over `threads` threads that
    start together."""
    share = [total_calls // threads + (1 if i < total_calls % threads else 0) for i in range(threads)]
    barrier = threading.Barrier(threads + 1)
    errors = []

    def work(calls):
        try:
            barrier.wait()
            for _ in repeat(None, calls):
                fn(arg)
        except BaseException as error:  # reported below
            errors.append(error)

    workers = [threading.Thread(target=work, args=(calls,)) for calls in share]
    for worker in workers:
        worker.start()
    enabled = gc.isenabled()
    gc.disable()
    try:
        barrier.wait()
        start = time.perf_counter_ns()
        for worker in workers:
            worker.join()
        elapsed = time.perf_counter_ns() - start
    finally:
        if enabled:
            gc.enable()
    if errors:
        raise errors[0]
    return elapsed


REFERENCE_OP = "hashlib.sha256 (reference)"


def run_threads(plan, log, sizes=(KIB, MIB)):
    import velmors

    shared = velmors.Velmor(STEP, key=KEY)
    results = []
    for size in sizes:
        data = make_text("multibyte", size)
        token = shared.encrypt(data)
        if shared.decrypt(token) != data:
            raise SystemExit(f"velmors does not round-trip {size_label(size)} (threads)")
        ops = [("encrypt", shared.encrypt, data), ("decrypt", shared.decrypt, token)]
        if size >= 64 * KIB:
            # A reference that runs in parallel wherever cores are free: hashlib releases the
            # GIL while hashing large buffers.
            ops.append((REFERENCE_OP, sha256_digest, data))
        for op, fn, arg in ops:
            _, estimate = calibrate(fn, arg, 1_000_000)
            calls = max(4, int(plan.thread_budget_ns / estimate) // 2 * 2)
            timings = {1: [], 2: []}
            for _ in range(plan.thread_rounds):
                for threads in (1, 2):
                    timings[threads].append(threaded_seconds(fn, arg, calls, threads))
            one = statistics.median(timings[1])
            two = statistics.median(timings[2])
            result = {
                "size": size,
                "op": op,
                "calls": calls,
                "mbps_1": size * calls / one * 1e3,
                "mbps_2": size * calls / two * 1e3,
                "ratio": one / two,
            }
            results.append(result)
            log(f"  threads {op} {size_label(size)} x{calls}: 1 thread {result['mbps_1']:.0f} MB/s, "
                f"2 threads {result['mbps_2']:.0f} MB/s, ratio {result['ratio']:.2f}")
    return {"interpreter": interpreter_label(), "gil_enabled": gil_enabled(),
            "executable": sys.executable, "results": results}


# --------------------------------------------------------------------------------------------
# Machine and report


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


def git_commit():
    def git(*args):
        return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              check=True).stdout.strip()

    try:
        commit = git("rev-parse", "--short=12", "HEAD")
        dirty = git("status", "--porcelain", "--", "src", "binding", "CMakeLists.txt", "pyproject.toml")
        return commit + (" (with uncommitted changes to the core)" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def machine_info():
    import ssl

    info = {
        "cpu": cpu_model(),
        "cores": os.cpu_count(),
        "usable_cores": len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None,
        "sha_ni": "sha_ni" in cpu_flags(),
        "python": interpreter_label(),
        "openssl": ssl.OPENSSL_VERSION,
        "platform": platform.platform(),
        "commit": git_commit(),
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


def text_table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    lines = ["  ".join(str(cell).rjust(width) for cell, width in zip(header, widths))]
    lines.append("  ".join("-" * width for width in widths))
    for row in rows:
        lines.append("  ".join(str(cell).rjust(width) for cell, width in zip(row, widths)))
    return "\n".join(lines)


def md_table(header, rows, align=None):
    align = align or ["---:"] * len(header)
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(align) + "|"]
    for row in rows:
        lines.append("| " + " | ".join(str(cell) for cell in row) + " |")
    return "\n".join(lines)


def construction_cells(construction):
    return [(IMPL_LABELS[name], time_label(stats["median_ns"]), f"{stats['iqr_rel']:.0%}")
            for name, stats in construction.items()]


THREAD_HEADER = ("size", "op", "1 thread (MB/s)", "2 threads (MB/s)", "2 threads / 1 thread")


def thread_cells(results):
    return [(size_label(r["size"]), r["op"], f"{r['mbps_1']:.0f}", f"{r['mbps_2']:.0f}", f"{r['ratio']:.2f}")
            for r in results["results"]]


def thread_side_by_side(runs):
    """One markdown table with a column group per interpreter."""
    header = ["size", "op"]
    for run in runs:
        name = "free-threaded" if not run["gil_enabled"] else "GIL"
        header += [f"{name}: 1 thread (MB/s)", f"{name}: 2 threads (MB/s)", f"{name}: ratio"]
    keyed = [{(r["size"], r["op"]): r for r in run["results"]} for run in runs]
    keys = [(r["size"], r["op"]) for r in runs[0]["results"]]
    rows = []
    for key in keys:
        row = [size_label(key[0]), key[1]]
        for table in keyed:
            r = table.get(key)
            row += [f"{r['mbps_1']:.0f}", f"{r['mbps_2']:.0f}", f"**{r['ratio']:.2f}**"] if r else ["-"] * 3
        rows.append(row)
    return md_table(header, rows, ["---:", ":---"] + ["---:"] * (len(header) - 2))


def write_plot(results, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator

    lines = [
        ("velmors.encrypt", "velmors encrypt", "tab:blue", "-", "o"),
        ("velmors.decrypt", "velmors decrypt", "tab:blue", "--", "o"),
        ("fernet.encrypt", "Fernet encrypt", "tab:orange", "-", "s"),
        ("fernet.decrypt", "Fernet decrypt", "tab:orange", "--", "s"),
        ("pyscheme.encrypt", "Python scheme encrypt", "tab:green", "-", "^"),
        ("pyscheme.decrypt", "Python scheme decrypt", "tab:green", "--", "^"),
        ("sha256", "hashlib.sha256 over the body", "dimgray", ":", "x"),
    ]
    fig, axes = plt.subplots(1, len(TEXT_KINDS), figsize=(13, 5.5), sharey=True)
    for axis, kind in zip(axes, TEXT_KINDS):
        rows = [r for r in results if r["kind"] == kind and r["size"] > 0]
        sizes = [r["size"] for r in rows]
        for op, label, color, style, marker in lines:
            rates = [mb_per_s(r["size"], median_of(r, op)) for r in rows]
            axis.plot(sizes, rates, label=label, color=color, linestyle=style, marker=marker,
                      markersize=5, linewidth=1.8)
        axis.set_xscale("log", base=2)
        axis.set_yscale("log")
        axis.xaxis.set_major_locator(FixedLocator(sizes))
        axis.xaxis.set_minor_locator(NullLocator())
        axis.xaxis.set_major_formatter(FuncFormatter(lambda value, _: size_label(int(value))))
        axis.set_xlabel("data size (plaintext bytes)")
        axis.set_title(f"{TEXT_LABELS[kind]} text")
        axis.grid(True, which="major", alpha=0.4)
        axis.grid(True, which="minor", axis="y", alpha=0.15)
    axes[0].set_ylabel("throughput (MB/s of plaintext, 1 MB = 10⁶ bytes)")
    axes[-1].legend(loc="lower right", fontsize=9)
    fig.suptitle("velmors vs Fernet vs the same scheme in Python (medians, higher is better)")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def write_markdown(path, report):
    info = report["machine"]
    plan = report["plan"]
    rows = speed_rows(report["speed"])
    parts = ["# velmors benchmarks", ""]
    parts.append(
        "Generated by `bench/compare.py`"
        + (" in `--quick` mode (few sizes and repeats: a smoke run, not a measurement)" if plan["quick"] else "")
        + ". Figures are medians of interleaved samples; \"IQR\" is the interquartile range of "
        "velmors' samples relative to their median. "
        + ("Times are wall-clock." if plan.get("clock", "wall") == "wall" else
           "Times are the calling thread's CPU time (`--clock cpu`), not wall-clock, which leaves "
           "out the time other processes took the core."))
    parts += ["", "## Machine", ""]
    parts.append(md_table(("", ""), [
        ("CPU", f"{info['cpu']}" + (" (SHA extensions)" if info["sha_ni"] else "")),
        ("cores", f"{info['cores']} ({info['usable_cores']} usable by this process)"),
        ("Python", info["python"]),
        ("OpenSSL (hashlib, hmac)", info["openssl"]),
        ("cryptography", info["cryptography"] or "not installed"),
        ("OS", info["platform"]),
        ("velmors commit", f"`{info['commit']}`"),
        ("date", info["date"]),
        ("CPU frequency governor", info["governor"] or "not exposed"),
        ("load average at start", ", ".join(f"{x:.2f}" for x in info["loadavg"])),
        ("timing loop overhead", f"{info['loop_ns']:.0f} ns per call (included in every figure)"),
    ], [":---", ":---"]))
    parts += ["", "## Speed", ""]
    parts.append(
        "Per call, medians. `×Fernet` and `×Python` are how many times faster velmors is than "
        "Fernet and than the same token layout in Python (`bench/pyscheme.py`: 100 "
        "`bytes.translate` calls on strided slices, `base64`, `hmac`); above 1 means velmors "
        "is faster. `% of sha256` is velmors' throughput as a share of `hashlib.sha256` hashing "
        "the token's body text (the Base64 text, 4/3 of the data, which every token must hash). "
        "`/hmac` is velmors' time over one `hmac.digest(key16, body, \"sha256\")` call on that "
        "body: the cost of a token against the cheapest possible MAC. MB/s counts plaintext "
        "bytes, 1 MB = 10⁶ bytes.")
    parts.append("")
    parts.append(
        "ASCII: English prose. Multi-byte: Latin with accents, Cyrillic, Japanese and Chinese, "
        "and emoji, with spaces and punctuation between them (about three quarters of the "
        "bytes belong to multi-byte characters).")
    parts.append("")
    parts.append(md_table(SPEED_HEADER, [speed_cells(r) for r in rows],
                          [":---", "---:", ":---"] + ["---:"] * (len(SPEED_HEADER) - 3)))
    small = [r for r in rows if r["size"] == 16 and r["op"] == "encrypt"]
    if small:
        parts.append("")
        parts.append("`encrypt(16 B)` against one `hmac.digest(key16, body, \"sha256\")`: " + "; ".join(
            f"{TEXT_LABELS[r['kind']]} {time_label(r['velmors'])} vs {time_label(r['hmac'])} "
            f"({r['vs_hmac']:.2f}×)" for r in small) + ".")
    parts += ["", "![throughput vs size](benchmarks.png)", ""]
    parts += ["## Construction", ""]
    parts.append("Median time of one constructor call (velmors: `Velmor(7, key=...)`, which "
                 "derives its 100 rows; the Python scheme shuffles 100 rows with `random`).")
    parts.append("")
    parts.append(md_table(("implementation", "median", "IQR"), construction_cells(report["construction"]),
                          [":---", "---:", "---:"]))
    if report.get("memory"):
        parts += ["", "## Peak memory", ""]
        parts.append(
            f"One call on {size_label(plan['memory_size'])} of ASCII text, each in a fresh child "
            "process. The input (the data for encrypt; its token for decrypt) is built first, then "
            "the peak RSS is reset (`/proc/self/clear_refs`), the baseline RSS read and the call "
            "made. \"Peak over the input\" is how far the peak RSS (`VmHWM`) rose above that "
            "baseline; the result has to be held, so the last column, that rise minus the "
            "output's size, is the call's working memory: near 0 means no intermediate copy "
            "(encrypt(N) needs N + the token + a few MiB in all). The children run with a fixed "
            "malloc mmap threshold, so that memory freed while building the input goes back to "
            "the system instead of being reused unseen.")
        parts.append("")
        parts.append(md_table(MEMORY_HEADER, [memory_cells(r) for r in report["memory"]],
                              [":---", ":---"] + ["---:"] * (len(MEMORY_HEADER) - 2)))
        if not all(r["peak_reset"] for r in report["memory"]):
            parts.append("")
            parts.append("The kernel did not allow resetting the peak RSS: the figures include "
                         "the building of the input and are upper bounds.")
    thread_runs = report.get("threads") or []
    if thread_runs:
        parts += ["", "## Threads", ""]
        parts.append(
            "One shared `Velmor` used by 1 thread, then by 2 threads splitting the same number of "
            "calls (multi-byte text). The ratio is the 2-thread throughput over the 1-thread one: "
            f"up to 2 on this {info['cores']}-core machine if calls run in parallel, about 1 if "
            "they are serialised (the GIL, or a lock). `hashlib.sha256` on the same data, which "
            "releases the GIL while it hashes, shows what the machine allows. Interpreters: "
            + "; ".join(f"{'GIL' if run['gil_enabled'] else 'free-threaded'}: {run['interpreter']}"
                        for run in thread_runs) + ".")
        parts.append("")
        parts.append(thread_side_by_side(thread_runs))
        if all(run["gil_enabled"] for run in thread_runs):
            parts.append("")
            parts.append("No free-threaded interpreter was measured (`make bench FT_PYTHON=...`).")
    if report.get("faults"):
        parts += ["", "## Faults seen while benchmarking", ""]
        parts += [f"- {fault}" for fault in report["faults"]]
    parts += ["", "## Reproduce", ""]
    parts.append(
        "```\n"
        "make bench                         # C++ benchmarks, then this report\n"
        "make bench FT_PYTHON=/path/to/python3.13t   # adds the free-threaded thread figures\n"
        ".venv/bin/python bench/compare.py --quick   # smoke run\n"
        ".venv/bin/python bench/compare.py --sizes 16,4K,1M --out /tmp/bench\n"
        ".venv/bin/python bench/compare.py --clock cpu   # CPU time instead of wall-clock, on a busy machine\n"
        "```\n\n"
        "On a quiet machine: close other work, and keep the CPU from changing frequency if you "
        "can; the load average above shows how busy the machine was. "
        f"Options used: sample ≥ {plan['sample_ns'] / 1e6:g} ms, up to {plan['repeats']} rounds "
        f"(at least {plan['min_repeats']}, fewer for large sizes), sizes "
        + ", ".join(size_label(s) for s in plan["sizes"]) + ".")
    path.write_text("\n".join(parts) + "\n")


# --------------------------------------------------------------------------------------------
# Main


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="few sizes and repeats (smoke run)")
    parser.add_argument("--sizes", help="comma-separated sizes, e.g. 0,16,4K,1M,16M")
    parser.add_argument("--repeats", type=int, help="maximum rounds of samples per operation")
    parser.add_argument("--sample-ms", type=float,
                        help="minimum duration of one sample (default 5, 1 with --quick)")
    parser.add_argument("--clock", choices=sorted(CLOCKS), default="wall",
                        help="wall-clock time (default), or the thread's CPU time for a busy machine")
    parser.add_argument("--out", default=str(ROOT / "docs"), help="directory for benchmarks.md/.png")
    parser.add_argument("--no-write", action="store_true", help="print only, write no report")
    parser.add_argument("--json", help="also write the raw results to this file")
    parser.add_argument("--threads-only", action="store_true",
                        help="only the 1-vs-2-thread figures (runs on any interpreter with velmors)")
    parser.add_argument("--threads-json", action="append", default=[],
                        help="thread results of another interpreter (from --threads-only --json) to "
                             "report side by side")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak-memory children")
    parser.add_argument("--no-threads", action="store_true", help="skip the thread figures")
    parser.add_argument("--memory-size", help="data size for the peak-memory children (default 256M)")
    parser.add_argument("--memory-child", nargs=4, metavar=("IMPL", "OP", "SIZE", "KIND"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.memory_child:
        impl, op, size, kind = args.memory_child
        memory_child(impl, op, int(size), kind)
        return 0

    global clock
    clock = CLOCKS[args.clock]
    plan = Plan(args.quick, args.repeats)
    if args.sample_ms:
        plan.sample_ns = int(args.sample_ms * 1e6)
    if args.memory_size:
        plan.memory_size = parse_size(args.memory_size)

    def log(line):
        print(line, flush=True)

    if args.threads_only:
        log(f"threads on {interpreter_label()}")
        threads = run_threads(plan, log)
        print()
        print(text_table(THREAD_HEADER, thread_cells(threads)))
        if args.json:
            Path(args.json).write_text(json.dumps(threads, indent=1))
        return 0

    sizes = [parse_size(s) for s in args.sizes.split(",")] if args.sizes else (
        QUICK_SIZES if args.quick else FULL_SIZES)
    faults = []
    report = {"machine": machine_info(), "plan": {
        "quick": plan.quick, "clock": args.clock, "sample_ns": plan.sample_ns, "repeats": plan.repeats,
        "min_repeats": plan.min_repeats, "memory_size": plan.memory_size, "sizes": sizes}}
    log(f"{report['machine']['cpu']}, {report['machine']['cores']} cores, {report['machine']['python']}, "
        f"velmors {report['machine']['commit']}")
    log("construction")
    report["construction"] = run_construction(plan)
    log("speed")
    report["speed"] = run_speed(sizes, plan, faults, log)
    if not args.no_memory:
        log("peak memory")
        report["memory"] = run_memory(plan, log, faults)
    report["threads"] = []
    if not args.no_threads:
        log("threads")
        report["threads"].append(run_threads(plan, log))
    for extra in args.threads_json:
        try:
            report["threads"].append(json.loads(Path(extra).read_text()))
        except (OSError, ValueError) as error:
            log(f"  ignoring {extra}: {error}")
    report["faults"] = faults

    print()
    print(text_table(SPEED_HEADER, [speed_cells(r) for r in speed_rows(report["speed"])]))
    print()
    print(text_table(("construction", "median", "IQR"), construction_cells(report["construction"])))
    if report.get("memory"):
        print()
        print(text_table(MEMORY_HEADER, [memory_cells(r) for r in report["memory"]]))
    for run in report["threads"]:
        print()
        print(run["interpreter"])
        print(text_table(THREAD_HEADER, thread_cells(run)))
    if faults:
        print("\nFAULTS in velmors:")
        for fault in faults:
            print(f"  {fault}")

    if args.json:
        Path(args.json).write_text(json.dumps(report, indent=1))
    if not args.no_write:
        out = Path(args.out)
        out.mkdir(parents=True, exist_ok=True)
        write_markdown(out / "benchmarks.md", report)
        try:
            write_plot(report["speed"], out / "benchmarks.png")
        except ImportError:
            log("matplotlib is not installed (make bench installs bench/requirements.txt): no plot")
        log(f"\nwrote {out / 'benchmarks.md'} and {out / 'benchmarks.png'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
