"""Sizes, times and rates: the binary units the benchmarks use, parsing sizes from the command
line, and the labels tables and log lines show."""

KIB = 1 << 10
MIB = 1 << 20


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


def mb_per_s(size, ns):
    """Throughput in MB/s (1 MB = 10⁶ bytes) of `size` bytes in `ns` nanoseconds; None for an
    empty input."""
    return size / ns * 1e3 if size and ns else None


def rate_label(mb_per_s):
    if mb_per_s is None:
        return "-"
    return f"{mb_per_s:.3g}" if mb_per_s < 1000 else f"{mb_per_s:.0f}"
