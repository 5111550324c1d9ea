"""The README's examples run as written, and the tokens it shows are real."""

import contextlib
import io
import re
from pathlib import Path

from velmors import Velmor

README = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")


def python_blocks():
    return re.findall(r"```python\n(.*?)```", README, flags=re.S)


def test_quick_start_runs_and_prints_what_it_says(monkeypatch):
    (quick_start,) = python_blocks()
    monkeypatch.delenv("APP_TOKEN_KEY", raising=False)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(quick_start, "README.md", "exec"), {})
    token, refusal = out.getvalue().splitlines()
    assert Velmor(7, key=12345678901234567890).decrypt(token) == b"user=42;role=reader"
    assert refusal == "The data has been modified."
    # The sample token in the comment is one this configuration really makes.
    (sample,) = re.findall(r"# e\.g\. (\S+)", quick_start)
    assert Velmor(7, key=12345678901234567890).decrypt(sample) == b"user=42;role=reader"


def test_token_format_example():
    match = re.search(r"^(\S+)\s+b\"hello\", key 42, step 7$", README, flags=re.M)
    assert match, "labelled token example not found"
    assert Velmor(7, key=42).decrypt(match.group(1)) == b"hello"
