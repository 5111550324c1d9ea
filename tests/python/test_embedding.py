"""An application that embeds CPython (tests/python/embed_velmors.c) imports velmors, makes
and opens a token and finalizes the interpreter, then does it all again in the same
process: the second interpreter gets a Velmor type of its own, not one left behind by the
first."""

import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import velmors

HERE = Path(__file__).parent


def embedding_flags():
    """Compiler and linker flags for embedding this interpreter, from its python-config."""
    version = sysconfig.get_python_version() + sys.abiflags
    config = Path(sys.base_prefix) / "bin" / f"python{version}-config"
    if not config.exists():
        pytest.skip(f"no {config.name} beside the interpreter")
    output = subprocess.run([str(config), "--embed", "--cflags", "--ldflags"], check=True,
                            capture_output=True, text=True).stdout
    return shlex.split(output)


def test_embedded_interpreter_runs_velmors_twice_in_one_process(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("needs a C compiler")
    program = tmp_path / "embed_velmors"
    # The executable exports the interpreter's symbols, in case libpython is linked in
    # statically: the extension module takes them from the process that loads it.
    subprocess.run([compiler, "-o", str(program), str(HERE / "embed_velmors.c"), *embedding_flags(),
                    "-Wl,--export-dynamic"], check=True)
    environment = dict(os.environ)
    environment["PYTHONHOME"] = sys.base_prefix
    environment["PYTHONPATH"] = str(Path(velmors.__file__).parent)
    result = subprocess.run([str(program)], capture_output=True, text=True, env=environment, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["round 1: ok", "round 2: ok"]
