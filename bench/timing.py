"""How the benchmarks take time samples.

Every operation is warmed up, then timed in batches of calls sized so that one sample takes at
least the plan's sample time (so that clock resolution and loop overhead stay small); the
samples of all operations on one input are taken in interleaved rounds, so that a change in
background load hits all of them alike. The garbage collector is off during samples. A result
is the median time per call and the interquartile range relative to the median.

Thread throughput is the wall time of a fixed number of calls split over threads that start
together.
"""

import gc
import math
import statistics
import threading
import time
from itertools import repeat

from units import MIB

# Wall-clock time by default. On a machine busy with other work, --clock cpu times the calling
# thread's CPU time instead (time.thread_time_ns), which leaves out the time other processes
# hold the core; the thread figures always use wall-clock time.
CLOCKS = {"wall": time.perf_counter_ns, "cpu": time.thread_time_ns}
clock = CLOCKS["wall"]


def use_clock(name):
    """Makes the samples from now on use CLOCKS[name]."""
    global clock
    clock = CLOCKS[name]


class Plan:
    """How long and how often to sample: a full run, or a quick smoke run."""

    def __init__(self, quick, repeats=None):
        self.quick = quick
        self.sample_ns = 1_000_000 if quick else 5_000_000
        self.repeats = repeats or (5 if quick else 31)
        self.min_repeats = min(self.repeats, 3 if quick else 9)
        self.group_budget_ns = (1.0 if quick else 6.0) * 1e9
        self.memory_size = 32 * MIB if quick else 256 * MIB
        self.thread_budget_ns = (0.08 if quick else 0.3) * 1e9
        self.thread_rounds = 3 if quick else 9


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


def threaded_wall_ns(make_call, total_calls, threads):
    """Wall-clock nanoseconds for `total_calls` calls split evenly over `threads` threads that
    start together. Each thread calls fn(arg) for its own pair from make_call(), as threads
    serving separate requests would: on a free-threaded build, threads that share one bound
    method or argument object contend for its reference count on every call, which would be
    measured as the callee's cost."""
    share = [total_calls // threads + (1 if i < total_calls % threads else 0) for i in range(threads)]
    barrier = threading.Barrier(threads + 1)
    errors = []

    def work(calls, fn, arg):
        try:
            barrier.wait()
            for _ in repeat(None, calls):
                fn(arg)
        except BaseException as error:  # reported below
            errors.append(error)

    workers = [threading.Thread(target=work, args=(calls, *make_call())) for calls in share]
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
