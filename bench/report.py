"""The results of a run as people read them: text tables on the console, and the Markdown
report (docs/benchmarks.md) with its throughput plot (docs/benchmarks.png). matplotlib is
imported only to draw the plot."""

from units import MIB, mb_per_s, rate_label, size_label, time_label
from workload import TEXT_KINDS, TEXT_LABELS

IMPL_LABELS = {
    "velmors": "velmors",
    "fernet": "Fernet",
    "pyscheme": "Python scheme",
    "sha256": "sha256(body)",
    "hmac": "hmac.digest",
}


# --------------------------------------------------------------------------------------------
# Tables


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


def median_of(row, op):
    return row["ops"][op]["median_ns"]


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


def construction_cells(construction):
    return [(IMPL_LABELS[name], time_label(stats["median_ns"]), f"{stats['iqr_rel']:.0%}")
            for name, stats in construction.items()]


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


THREAD_HEADER = ("size", "op", "1 thread (MB/s)", "2 threads (MB/s)", "2 threads / 1 thread")


def thread_cells(results):
    return [(size_label(r["size"]), r["op"], f"{r['mbps_1']:.0f}", f"{r['mbps_2']:.0f}", f"{r['ratio']:.2f}")
            for r in results["results"]]


def print_thread_table(run):
    print(text_table(THREAD_HEADER, thread_cells(run)))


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




def print_tables(report):
    """The console summary of a full run: every table, then velmors' faults."""
    print(text_table(SPEED_HEADER, [speed_cells(r) for r in speed_rows(report["speed"])]))
    print()
    print(text_table(("construction", "median", "IQR"), construction_cells(report["construction"])))
    if report.get("memory"):
        print()
        print(text_table(MEMORY_HEADER, [memory_cells(r) for r in report["memory"]]))
    for run in report["threads"]:
        print()
        print(run["interpreter"])
        print_thread_table(run)
    if report["faults"]:
        print("\nFAULTS in velmors:")
        for fault in report["faults"]:
            print(f"  {fault}")


# --------------------------------------------------------------------------------------------
# Files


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
            "calls (multi-byte text); each thread calls through its own bound method with its own "
            "copy of the argument, as threads serving separate requests do (on a free-threaded "
            "build, threads sharing one bound method or argument object contend for its reference "
            "count on every call). The ratio is the 2-thread throughput over the 1-thread one: "
            f"up to 2 on this {info['cores']}-core machine if calls run in parallel, about 1 if "
            "they are serialised (the GIL, or a lock). `hashlib.sha256` on the same data, which "
            "releases the GIL while it hashes, shows what the machine allows; \"an instance per "
            "thread\" gives each thread a `Velmor` of its own, so that no call writes to memory "
            "another thread uses (with one shared instance, every call takes and releases a "
            "borrow on the instance's atomic counter). Interpreters: "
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
