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
import json
import sys
from pathlib import Path

from machine import interpreter_label, machine_info
from measurements import memory_child, run_construction, run_memory, run_speed, run_threads
from report import print_tables, print_thread_table, write_markdown, write_plot
from timing import CLOCKS, Plan, use_clock
from units import KIB, MIB, parse_size

ROOT = Path(__file__).resolve().parents[1]

FULL_SIZES = [0, 16, 256, 4 * KIB, 64 * KIB, MIB, 16 * MIB]
QUICK_SIZES = [0, 16, 4 * KIB, MIB]



def write_json(path, results):
    """Writes results as JSON, making the file's folder first if it is missing."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(results, indent=1))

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

    use_clock(args.clock)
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
        print_thread_table(threads)
        if args.json:
            write_json(Path(args.json), threads)
        return 0

    sizes = [parse_size(s) for s in args.sizes.split(",")] if args.sizes else (
        QUICK_SIZES if args.quick else FULL_SIZES)
    faults = []
    report = {"machine": machine_info(ROOT), "plan": {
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
    print_tables(report)

    if args.json:
        write_json(Path(args.json), report)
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
