"""Builds the sdist and, from it, the wheel; checks what they contain; installs the wheel
into a fresh virtual environment and checks it works and type-checks there.

    .venv/bin/python tests/package/check_package.py [--keep]

Everything happens in a temporary directory, removed at the end (kept with --keep).
The build runs without isolation, so scikit-build-core, build and mypy come from the
interpreter running this script (the project's .venv). Any failure ends the run with
a non-zero status.
"""

import argparse
import email.parser
import fnmatch
import os
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

from packaging.metadata import Metadata
from packaging.utils import parse_sdist_filename, parse_wheel_filename
from trove_classifiers import classifiers as known_classifiers, deprecated_classifiers

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
NAME, VERSION = "velmors", "0.1.0"

# What a source distribution must carry to build, test, benchmark and demonstrate.
SDIST_REQUIRED = [
    "PKG-INFO", "pyproject.toml", "CMakeLists.txt", "Makefile", "README.md", "LICENSE", "CHANGELOG.md",
    "src/", "binding/", "tests/python/", "tests/cpp/", "tests/package/", "tests/requirements.txt",
    "tools/locate-python", "tools/ensure-packages", "mk/package.mk", "bench/", "examples/demo.py",
    "examples/cookie_session.py", "python/velmors/__init__.pyi", "python/velmors/py.typed",
]
# Build products, environments and caches never belong in it.
SDIST_FORBIDDEN = [
    ".git/*", ".venv/*", "build/*", "dist/*", "*/__pycache__/*", "__pycache__/*", "*.pyc", "*.so",
    "*.o", ".hypothesis/*", ".pytest_cache/*", ".mypy_cache/*", "*/.mypy_cache/*",
]


class Failure(Exception):
    pass


def require(condition, message):
    if not condition:
        raise Failure(message)


def run(args, log=None, **kwargs):
    """Runs a command, streaming its output (or sending it to `log`, shown on failure)."""
    print("+", " ".join(str(a) for a in args), flush=True)
    if log is None:
        result = subprocess.run(args, **kwargs)
    else:
        with open(log, "w") as out:
            result = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        if result.returncode != 0:
            print(Path(log).read_text()[-20000:], file=sys.stderr)
    require(result.returncode == 0, f"exit status {result.returncode}: {args[0]} ... {args[-1]}")


def git_visible_files():
    """The files git shows in this checkout (tracked or untracked, not ignored, present),
    or None outside a git checkout (for example when run from an unpacked sdist)."""
    if not (ROOT / ".git").exists() or shutil.which("git") is None:
        return None
    out = subprocess.run(
        ["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True, capture_output=True,
    ).stdout.decode()
    return {p for p in out.split("\0") if p and (ROOT / p).is_file()}


def check_metadata(text, where):
    metadata = Metadata.from_email(text, validate=True)  # raises on any invalid field
    require((metadata.name, str(metadata.version)) == (NAME, VERSION), f"{where}: {metadata.name} {metadata.version}")
    require(metadata.license_expression == "MIT", f"{where}: license {metadata.license_expression}")
    require(str(metadata.requires_python) == ">=3.13", f"{where}: requires-python {metadata.requires_python}")
    unknown = [c for c in metadata.classifiers or [] if c not in known_classifiers or c in deprecated_classifiers]
    require(not unknown, f"{where}: classifiers PyPI would refuse: {unknown}")
    require("Typing :: Typed" in (metadata.classifiers or []), f"{where}: no Typing :: Typed")
    return metadata


def check_sdist(path, visible_before):
    name, version = parse_sdist_filename(path.name)
    require((name, str(version)) == (NAME, VERSION), f"sdist name {path.name}")
    prefix = f"{NAME}-{VERSION}/"
    with tarfile.open(path) as tar:
        members = tar.getmembers()
        names = [m.name for m in members]
        require(all(n.startswith(prefix) for n in names), "sdist members outside its top directory")
        require(all(m.isfile() or m.isdir() for m in members), "sdist holds links or special files")
        files = {n[len(prefix):] for n, m in zip(names, members) if m.isfile()}
        pkg_info = tar.extractfile(prefix + "PKG-INFO").read().decode()
    check_metadata(pkg_info, "sdist PKG-INFO")
    for required in SDIST_REQUIRED:
        if required.endswith("/"):
            require(any(f.startswith(required) for f in files), f"sdist lacks {required}")
        else:
            require(required in files, f"sdist lacks {required}")
    bad = sorted(f for f in files if any(fnmatch.fnmatch(f, p) for p in SDIST_FORBIDDEN))
    require(not bad, f"sdist holds build products or caches: {bad[:10]}")
    # Compared with the checkout as it was both before and after the build, so that files
    # someone adds or removes meanwhile count either way.
    visible_after = git_visible_files()
    if visible_before is not None and visible_after is not None:
        missing = sorted((visible_before & visible_after) - files)
        extra = sorted(files - visible_before - visible_after - {"PKG-INFO"})
        require(not missing, f"files of the checkout missing from the sdist: {missing[:10]}")
        require(not extra, f"sdist files that git ignores: {extra[:10]}")
    print(f"sdist ok: {len(files)} files")


def check_wheel(path):
    name, version, _, tags = parse_wheel_filename(path.name)
    require((name, str(version)) == (NAME, VERSION), f"wheel name {path.name}")
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    require({t.interpreter for t in tags} == {interpreter}, f"wheel tags {sorted(map(str, tags))}")
    dist_info = f"{NAME}-{VERSION}.dist-info"
    expected = {
        f"{NAME}{sysconfig.get_config_var('EXT_SUFFIX')}",
        f"{NAME}/__init__.pyi",
        f"{NAME}/py.typed",
        f"{dist_info}/METADATA",
        f"{dist_info}/WHEEL",
        f"{dist_info}/RECORD",
        f"{dist_info}/licenses/LICENSE",
    }
    with zipfile.ZipFile(path) as wheel:
        names = set(wheel.namelist())
        require(names == expected, f"wheel files: missing {sorted(expected - names)}, extra {sorted(names - expected)}")
        check_metadata(wheel.read(f"{dist_info}/METADATA").decode(), "wheel METADATA")
        wheel_info = email.parser.Parser().parsestr(wheel.read(f"{dist_info}/WHEEL").decode())
        require(wheel_info["Root-Is-Purelib"] == "false", "wheel marked pure Python")
        require(wheel.read(f"{NAME}/__init__.pyi") == (ROOT / "python" / NAME / "__init__.pyi").read_bytes(),
                "the wheel's stub differs from python/velmors/__init__.pyi")
    print(f"wheel ok: {path.name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()

    started = time.monotonic()
    tmp = Path(tempfile.mkdtemp(prefix="velmors-package-"))
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    step_started = started

    def step(label):
        nonlocal step_started
        now = time.monotonic()
        print(f"== {label} ({now - step_started:.1f} s)", flush=True)
        step_started = now

    try:
        dist = tmp / "dist"
        visible_before = git_visible_files()
        # Without --sdist/--wheel, build makes the sdist and then the wheel from it.
        run([sys.executable, "-m", "build", "--no-isolation", "--outdir", dist, ROOT], log=tmp / "build.log", env=env)
        step("built the sdist, and the wheel from it")
        (sdist,) = dist.glob("*.tar.gz")
        (wheel,) = dist.glob("*.whl")
        check_sdist(sdist, visible_before)
        check_wheel(wheel)

        venv = tmp / "venv"
        python = venv / "bin" / "python"
        run([sys.executable, "-m", "venv", "--without-pip", venv], env=env)
        run([sys.executable, "-m", "pip", "--python", python, "install", "-q", "--no-deps", "--no-index", wheel], env=env)
        step("installed the wheel into a fresh virtual environment")
        run([python, "-I", HERE / "smoke.py"], cwd=tmp, env=env)
        step("smoke test")

        # Type checking sees only the fresh environment: the stub has to be found where
        # the wheel put it, by PEP 561 rules.
        run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.devnull, "--python-executable", python,
             HERE / "typing_check.py", ROOT / "examples" / "cookie_session.py"], cwd=tmp, env=env)
        step("mypy --strict")
        # stubtest imports the module, so it runs on the fresh interpreter; mypy itself is
        # borrowed from this environment, appended to sys.path after the wheel's files.
        tools = sysconfig.get_path("purelib")
        run([python, "-c", "import sys; sys.path.append(sys.argv.pop(1)); "
             "from mypy.stubtest import main; sys.exit(main())", tools, NAME], cwd=tmp, env=env)
        step("stubtest")
    except Failure as failure:
        print(f"test-package FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if args.keep:
            print(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"test-package passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
