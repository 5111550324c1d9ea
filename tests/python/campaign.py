"""How large the heavy test campaigns run.

VELMORS_TEST_SCALE, a number in (0, 1] (1 when unset or empty), multiplies their counts:
tokens tried, leak rounds, threads started, examples generated. The sanitizer, debug and
free-threaded runs, many times slower, set it below 1; a plain run uses the full counts.
The assertions stay the same at every scale; where one counts occurrences, its threshold
scales with the campaign."""

import math
import os


def _scale():
    text = os.environ.get("VELMORS_TEST_SCALE", "").strip()
    if not text:
        return 1.0
    value = float(text)
    if not (math.isfinite(value) and 0 < value <= 1):
        raise ValueError(f"VELMORS_TEST_SCALE must be a number in (0, 1], not {text!r}")
    return value


SCALE = _scale()


def scaled(count, minimum=1):
    """`count` times the scale, rounded, never below `minimum` and never above `count`."""
    return min(count, max(minimum, round(count * SCALE)))
