"""Builds velmors' manylinux wheels with zig's clang, which targets a chosen glibc and
links its own C++ runtime statically, so a wheel needs nothing at run time beyond what
the manylinux policy allows.

    python tools/build_wheels.py --out DIR [--glibc 2.28] TARGET [TARGET ...]

Run it with the python of tools/wheel-tools (zig, auditwheel, the build backend's
metadata hook). Each TARGET names a CPython release build, `PYTHON` for one that runs on
this machine or `ROOT:PYTHON` for one inside a Debian root made by tools/debian-root (a
newer Debian, or another architecture under qemu-user), run through tools/in-root. The
interpreter is only asked for its ABI, architecture, headers and extension suffix; the
module is compiled here.

First the sdist is made by the build backend (as `python -m build --sdist` makes it) and
written beside the wheels; every wheel is then built from its unpacked contents, not from
the checkout, so a run also shows that the sdist builds for every interpreter. For each
target:

1. the module is built by CMake with zig's clang for <arch>-linux-gnu.<glibc>, against
   the interpreter's headers, in build/wheels/<tag>;
2. the wheel is assembled from the module, the type stub and py.typed, and the metadata
   the build backend itself writes (the same METADATA and licence as `pip wheel`), tagged
   manylinux_<glibc>_<arch>;
3. `auditwheel show` must find the wheel consistent with its tag and the module must
   need no library outside the policy; otherwise the run fails.

Prints the path of the sdist and of each wheel written.
"""

import argparse
import base64
import hashlib
import json
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]

# zig's driver turns -O3 into clang's -O2 and keeps frame pointers; the row set's vector
# code, register-hungry, builds the rows about half again as slowly that way (measured:
# Velmor() 60 us against 39 us), so clang's own -O3 and no frame pointer are asked for.
ZIG_CXX_FLAGS = "-fomit-frame-pointer -Xclang -O3"


def log(text):
    print(f"build_wheels: {text}", file=sys.stderr, flush=True)


def runner(root):
    """The command prefix that runs a program of `root` (nothing for this machine)."""
    return [str(CHECKOUT / "tools" / "in-root"), root] if root else []


def host_path(root, path, marker):
    """Where `path` of the target's file system is on this machine: inside `root` when
    the root has it (with `marker` in it), else the same path (the cache and the
    checkout are at the same place inside a root as outside)."""
    if root:
        inside = Path(root) / path.lstrip("/")
        if (inside / marker).exists():
            return inside
    return Path(path)


def target_facts(target):
    """ABI tag, architecture, headers and extension suffix of the interpreter `target`."""
    root, _, python = target.rpartition(":")
    code = (
        "import json, sys, sysconfig, platform\n"
        "print(json.dumps({'version': '%d%d' % sys.version_info[:2],"
        " 'free_threaded': bool(sysconfig.get_config_var('Py_GIL_DISABLED')),"
        " 'debug': hasattr(sys, 'gettotalrefcount'),"
        " 'machine': platform.machine(),"
        " 'include': sysconfig.get_paths()['include'],"
        " 'multiarch': sysconfig.get_config_var('MULTIARCH') or '',"
        " 'suffix': sysconfig.get_config_var('EXT_SUFFIX')}))"
    )
    result = subprocess.run([*runner(root), python, "-c", code], check=True, capture_output=True, text=True)
    facts = json.loads(result.stdout)
    if facts["debug"]:
        raise SystemExit(f"{python} is a debug build; wheels are for release interpreters")
    abi = "cp" + facts["version"] + ("t" if facts["free_threaded"] else "")
    facts["tag"] = f"cp{facts['version']}-{abi}"
    facts["root"] = root
    return facts


def include_dirs(facts, build_dir):
    """The interpreter's header folders, as seen from this machine. Debian's pyconfig.h
    includes <MULTIARCH/pythonX.Y/pyconfig.h> from /usr/include; rather than put the
    root's whole /usr/include (its C library's headers among them) on the path, a folder
    in the build tree links that one header folder."""
    include = host_path(facts["root"], facts["include"], "Python.h")
    dirs = [include]
    if facts["multiarch"]:
        name = f"{facts['multiarch']}/{include.name}"
        arch_dir = host_path(facts["root"], f"/usr/include/{name}", "pyconfig.h")
        if (arch_dir / "pyconfig.h").exists():
            link = build_dir / "python-include" / name
            link.parent.mkdir(parents=True, exist_ok=True)
            link.unlink(missing_ok=True)
            link.symlink_to(arch_dir)
            dirs.append(build_dir / "python-include")
    return dirs


def zig_tools(folder, zig_python, zig_target):
    """Wrapper scripts that CMake can call as C++ compiler, archiver and indexer."""
    folder.mkdir(parents=True, exist_ok=True)
    commands = {"c++": f"c++ -target {zig_target}", "ar": "ar", "ranlib": "ranlib"}
    paths = {}
    for name, command in commands.items():
        path = folder / name
        path.write_text(f'#!/bin/sh\nexec "{zig_python}" -m ziglang {command} "$@"\n')
        path.chmod(0o755)
        paths[name] = path
    return paths


def build_module(source, facts, glibc, build_dir, zig_python):
    # A fresh tree each time: nothing cached from another source or other flags.
    shutil.rmtree(build_dir, ignore_errors=True)
    arch = facts["machine"]
    tools = zig_tools(build_dir / "zig", zig_python, f"{arch}-linux-gnu.{glibc}")
    configure = [
        "cmake", "-S", str(source), "-B", str(build_dir), "-G", "Ninja",
        "-DCMAKE_BUILD_TYPE=Release",
        f"-DCMAKE_CXX_COMPILER={tools['c++']}",
        f"-DCMAKE_AR={tools['ar']}", f"-DCMAKE_RANLIB={tools['ranlib']}",
        f"-DCMAKE_CXX_FLAGS={ZIG_CXX_FLAGS}",
        # zig's C++ runtime brings its debug information along: a module of 5 MB, 0.4 MB
        # of it code. Users install it stripped.
        "-DCMAKE_MODULE_LINKER_FLAGS=-s",
        "-DVELMORS_MODULE=ON", "-DVELMORS_TESTS=OFF", "-DVELMORS_BENCHMARKS=OFF", "-DVELMORS_WERROR=OFF",
        "-DVELMORS_PYTHON_INCLUDE_DIR=" + ";".join(str(d) for d in include_dirs(facts, build_dir)),
        f"-DVELMORS_MODULE_SUFFIX={facts['suffix']}",
    ]
    if arch != platform.machine():
        configure += ["-DCMAKE_SYSTEM_NAME=Linux", f"-DCMAKE_SYSTEM_PROCESSOR={arch}"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "velmors"], check=True, stdout=subprocess.DEVNULL)
    module = build_dir / ("velmors" + facts["suffix"])
    if not module.exists():
        raise SystemExit(f"the build made no {module.name}")
    return module


def backend_hooks(source):
    from pyproject_hooks import BuildBackendHookCaller

    return BuildBackendHookCaller(str(source), "scikit_build_core.build")


def make_sdist(out_dir, unpack_dir):
    """Writes the sdist to `out_dir` and unpacks it into `unpack_dir`; returns both paths."""
    out_dir.mkdir(parents=True, exist_ok=True)
    sdist = out_dir / backend_hooks(CHECKOUT).build_sdist(str(out_dir))
    shutil.rmtree(unpack_dir, ignore_errors=True)
    unpack_dir.mkdir(parents=True)
    with tarfile.open(sdist) as archive:
        archive.extractall(unpack_dir, filter="data")
    (source,) = unpack_dir.iterdir()
    return sdist, source


def backend_metadata(source, folder):
    """The .dist-info the build backend writes for a wheel (METADATA, licence files)."""
    return folder / backend_hooks(source).prepare_metadata_for_build_wheel(str(folder))


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def assemble_wheel(source, out_dir, module, dist_info, tag, platform_tag):
    name, version = dist_info.name[: -len(".dist-info")].split("-")
    wheel_path = out_dir / f"{name}-{version}-{tag}-{platform_tag}.whl"
    files = [(module.name, module.read_bytes())]
    for stub in sorted((source / "python" / "velmors").iterdir()):
        files.append((f"velmors/{stub.name}", stub.read_bytes()))
    for path in sorted(dist_info.rglob("*")):
        relative = path.relative_to(dist_info).as_posix()
        if path.is_file() and relative not in ("WHEEL", "RECORD"):
            files.append((f"{dist_info.name}/{relative}", path.read_bytes()))
    wheel_text = (f"Wheel-Version: 1.0\nGenerator: velmors tools/build_wheels.py\n"
                  f"Root-Is-Purelib: false\nTag: {tag}-{platform_tag}\n").encode()
    files.append((f"{dist_info.name}/WHEEL", wheel_text))
    record = [record_line(entry, data) for entry, data in files] + [f"{dist_info.name}/RECORD,,"]
    files.append((f"{dist_info.name}/RECORD", ("\n".join(record) + "\n").encode()))
    out_dir.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(wheel_path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for entry, data in files:
            info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if entry.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_path


def check_with_auditwheel(wheel_path, platform_tag):
    """auditwheel must find the wheel consistent with `platform_tag` (its lowest
    possible policy at or below it) and no library outside the policy needed."""
    result = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel_path)],
                            check=True, capture_output=True, text=True)
    text = " ".join(result.stdout.split())
    found = re.search(r'consistent with the following platform tag: "(manylinux_(\d+)_(\d+)_\w+)"', text)
    if found is None:
        raise SystemExit(f"auditwheel did not name a manylinux tag for {wheel_path.name}:\n{result.stdout}")
    wanted = tuple(int(part) for part in re.match(r"manylinux_(\d+)_(\d+)_", platform_tag).groups())
    lowest = (int(found.group(2)), int(found.group(3)))
    if lowest > wanted:
        raise SystemExit(f"{wheel_path.name} needs {found.group(1)}, more than its tag says:\n{result.stdout}")
    if "requires the external shared libraries" in text and "system-provided" not in text:
        raise SystemExit(f"{wheel_path.name} needs libraries outside the policy:\n{result.stdout}")
    return found.group(1)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, type=Path, help="folder for the wheels")
    parser.add_argument("--glibc", default="2.28", help="the oldest glibc the wheels run on")
    parser.add_argument("targets", nargs="+", help="CPython interpreters to build for: PYTHON or ROOT:PYTHON")
    args = parser.parse_args(argv)
    glibc_tag = args.glibc.replace(".", "_")
    sdist, source = make_sdist(args.out, CHECKOUT / "build" / "wheels" / "sdist")
    log(f"{sdist.name}: the wheels are built from it")
    print(sdist)
    with tempfile.TemporaryDirectory() as scratch:
        dist_info = backend_metadata(source, Path(scratch))
        for target in args.targets:
            facts = target_facts(target)
            platform_tag = f"manylinux_{glibc_tag}_{facts['machine']}"
            build_dir = CHECKOUT / "build" / "wheels" / f"{facts['tag']}-{platform_tag}"
            log(f"{facts['tag']}-{platform_tag} from {target}")
            module = build_module(source, facts, args.glibc, build_dir, sys.executable)
            wheel_path = assemble_wheel(source, args.out, module, dist_info, facts["tag"], platform_tag)
            lowest = check_with_auditwheel(wheel_path, platform_tag)
            log(f"{wheel_path.name}: auditwheel finds it consistent (lowest policy {lowest})")
            print(wheel_path)


if __name__ == "__main__":
    main()
