"""The README's examples run as written, and the tokens it shows are real."""

import ast
import contextlib
import io
import os
import re
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from velmors import Velmor

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
TRAVEL = "Tokens in cookies, URLs and files"


def section(title):
    """The text of the README section headed `## title`, up to the next such heading."""
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## )", README, flags=re.S | re.M)
    assert match, f"no section {title!r}"
    return match.group(1)


def blocks(text, language):
    return re.findall(rf"```{language}\n(.*?)```", text, flags=re.S)


def test_every_python_block_is_run_by_a_test_here():
    assert blocks(README, "python") == blocks(section("Quick start"), "python") + blocks(section(TRAVEL), "python")


def test_quick_start_runs_and_prints_what_it_says(monkeypatch):
    (quick_start,) = blocks(section("Quick start"), "python")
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


def run_travel_blocks():
    """Runs the section's Python blocks in order, in one namespace, as a reader would; each
    asserts what it shows."""
    namespace = {}
    for number, block in enumerate(blocks(section(TRAVEL), "python"), 1):
        exec(compile(block, f"README.md ({TRAVEL}, block {number})", "exec"), namespace)
    return namespace


def test_the_cookie_and_url_blocks_run():
    namespace = run_travel_blocks()
    assert namespace["v"].decrypt(namespace["clean_token"](f' "{namespace["token"]}"\n')) == b"hello"


def test_the_readme_helper_is_the_one_the_examples_use():
    readme_helper = ast.parse(blocks(section(TRAVEL), "python")[0])
    example = ast.parse((ROOT / "examples" / "session_token.py").read_text(encoding="utf-8"))

    def body(tree):
        (function,) = [n for n in ast.walk(tree) if isinstance(n, ast.FunctionDef) and n.name == "clean_token"]
        return [ast.dump(statement) for statement in function.body[1:]]  # past the docstring

    assert body(readme_helper) == body(example)


def key_recipe():
    (recipe,) = blocks(section(TRAVEL), "sh")
    return recipe


@pytest.fixture
def shell_environment(tmp_path):
    """The environment for the README's shell lines: `python` is this interpreter, and
    MY_KEY is unset."""
    directory = tmp_path / "bin"
    directory.mkdir()
    python = directory / "python"
    python.write_text(f'#!/bin/sh\nexec "{sys.executable}" "$@"\n')
    python.chmod(0o755)
    environment = {k: v for k, v in os.environ.items() if k != "MY_KEY"}
    environment["PATH"] = f"{directory}{os.pathsep}{environment.get('PATH', '')}"
    return environment


def test_the_key_recipe_makes_stores_loads_and_checks_a_key(tmp_path, shell_environment):
    work = tmp_path / "work"
    work.mkdir()
    result = subprocess.run(["bash", "-e", "-c", key_recipe()], cwd=work, env=shell_environment,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    env_file = work / "app.env"
    line = env_file.read_text()
    assert re.fullmatch(r"MY_KEY=[0-9]+\n", line), line
    assert int(line.removeprefix("MY_KEY=")) < 2**64
    assert stat.S_IMODE(env_file.stat().st_mode) == 0o600


@pytest.mark.parametrize("value, accepted", [
    (None, False),  # unset
    ("", False),
    (" 123 ", False),
    ("123\n", False),  # read from a file with its newline
    ('"123"', False),  # quotes kept from an env file
    ("129be7d8f086059d", False),  # secrets.token_hex(8)
    (str(2**64), False),
    ("0123", True),
    (str(2**64 - 1), True),
])
def test_the_key_check_fails_fast_on_a_bad_key(shell_environment, value, accepted):
    (check,) = [line for line in key_recipe().splitlines() if "key_env=" in line and not line.startswith("#")]
    if value is not None:
        shell_environment["MY_KEY"] = value
    result = subprocess.run(["bash", "-c", check], env=shell_environment, capture_output=True, text=True, timeout=60)
    if accepted:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode == 1
        assert result.stderr.rstrip().endswith("ValueError: The value of key_env is invalid.")
