"""The four measurements of a report, each returning its raw results: constructor time, speed
by text kind and size, peak memory of one large call, and 1-vs-2-thread throughput. velmors'
results are checked on the way; what is wrong is collected in `faults` rather than raised, so
that the report still gets written."""

import base64
import functools
import gc
import hmac
import json
import math
import statistics
import sys
from pathlib import Path

from machine import gil_enabled, interpreter_label
from peak_memory import peak_of_call, rss_kib, run_child
from timing import calibrate, measure_group, threaded_wall_ns
from units import KIB, MIB, size_label, time_label
from workload import (IMPLS, KEY, STEP, TEXT_KINDS, TEXT_LABELS, PyScheme, hmac_digest16, make_impl,
                      make_text, sha256_digest)

# The driver, whose hidden --memory-child option runs memory_child() in a fresh process.
CHILD_SCRIPT = Path(__file__).resolve().with_name("compare.py")

REFERENCE_OP = "hashlib.sha256 (reference)"
OWN_INSTANCE_OP = "encrypt, an instance per thread"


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
    ops.append(("pyscheme", functools.partial(PyScheme, key=KEY), STEP))
    return {name: s.as_dict() for name, s in measure_group(ops, plan).items()}


# --------------------------------------------------------------------------------------------
# Speed


def velmors_tag(offset, body):
    mac_key = KEY.to_bytes(8, "big") + offset.to_bytes(8, "big")
    digest = hmac.digest(mac_key, body.encode("ascii"), "sha256")
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def check_velmors(velmor, data, token, faults, where):
    """Cheap outside checks of a velmors token."""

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


# --------------------------------------------------------------------------------------------
# Peak memory, in child processes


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
    out, peak = peak_of_call(getattr(impl, op), arg)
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
        **peak,
    }))


def run_memory(plan, log, faults, impls=IMPLS):
    results = []
    for impl in impls:
        for op in ("encrypt", "decrypt"):
            proc = run_child(CHILD_SCRIPT, "--memory-child", impl, op, str(plan.memory_size), "ascii")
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


# --------------------------------------------------------------------------------------------
# Threads


def run_threads(plan, log, sizes=(KIB, MIB)):
    import velmors

    shared = velmors.Velmor(STEP, key=KEY)
    results = []
    for size in sizes:
        data = make_text("multibyte", size)
        token = shared.encrypt(data)
        if shared.decrypt(token) != data:
            raise SystemExit(f"velmors does not round-trip {size_label(size)} (threads)")
        # Every thread uses the one shared instance, through a bound method and an argument
        # of its own (a copy with equal contents).
        ops = [("encrypt", lambda: (shared.encrypt, bytes(bytearray(data)))),
               ("decrypt", lambda: (shared.decrypt, "".join(list(token))))]
        if size >= 64 * KIB:
            # A reference that runs in parallel wherever cores are free: hashlib releases the
            # GIL while hashing large buffers.
            ops.append((REFERENCE_OP, lambda: (sha256_digest, bytes(bytearray(data)))))
        else:
            # The same calls on an instance of each thread's own: what separates the two is
            # the one thing every call writes to a shared instance, its borrow counter.
            ops.append((OWN_INSTANCE_OP, lambda: (velmors.Velmor(STEP, key=KEY).encrypt, bytes(bytearray(data)))))
        for op, make_call in ops:
            _, estimate = calibrate(*make_call(), 1_000_000)
            calls = max(4, int(plan.thread_budget_ns / estimate) // 2 * 2)
            timings = {1: [], 2: []}
            for _ in range(plan.thread_rounds):
                for threads in (1, 2):
                    timings[threads].append(threaded_wall_ns(make_call, calls, threads))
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
