"""Smoke test of an installed velmors, run with the interpreter of a fresh virtual
environment that holds nothing but the wheel. Standard library only; exits non-zero
with a message on the first failure.

    python -I tests/package/smoke.py
"""

import importlib.metadata
import inspect
import os
import sys
import sysconfig
from pathlib import Path


def check(condition, message):
    if not condition:
        sys.exit(f"smoke test failed: {message}")


def main():
    import velmors

    # The extension module itself, from this environment: not a namespace package made
    # of the stub directory that sits beside it, and not some other copy.
    origin = Path(velmors.__file__)
    site = Path(sysconfig.get_path("platlib"))
    check(origin.suffix == ".so", f"velmors.__file__ is {velmors.__file__!r}")
    check(origin.parent == site, f"velmors loaded from {origin.parent}, not {site}")
    check(not hasattr(velmors, "__path__"), "velmors imported as a package")
    check(velmors.__all__ == ["Velmor"], f"__all__ is {velmors.__all__!r}")
    check(velmors.__doc__ == "" and velmors.Velmor.__doc__ == "", "runtime docstrings changed")

    # PEP 561: the stub and its marker are installed beside the module and recorded.
    stub_dir = site / "velmors"
    check((stub_dir / "__init__.pyi").is_file() and (stub_dir / "py.typed").is_file(),
          f"{stub_dir} lacks __init__.pyi or py.typed")
    check(sorted(p.name for p in stub_dir.iterdir()) == ["__init__.pyi", "py.typed"],
          f"unexpected files in {stub_dir}")
    recorded = {str(f) for f in importlib.metadata.files("velmors")}
    for name in ("velmors/__init__.pyi", "velmors/py.typed", origin.name):
        check(name in recorded, f"{name} missing from the wheel's RECORD")

    meta = importlib.metadata.metadata("velmors")
    check(meta["Version"] == "0.1.0", f"version {meta['Version']}")
    check(meta["License-Expression"] == "MIT", f"license {meta['License-Expression']}")
    check(meta["Requires-Python"] == ">=3.13", f"requires-python {meta['Requires-Python']}")

    # The class and its methods as callers see them.
    Velmor = velmors.Velmor
    check(str(inspect.signature(Velmor)) == "(step, key=None, key_env=None)",
          f"Velmor signature {inspect.signature(Velmor)}")
    check(str(inspect.signature(Velmor.encrypt)) == "(self, /, data)", "encrypt signature")
    check(str(inspect.signature(Velmor.decrypt)) == "(self, /, token)", "decrypt signature")
    try:
        type("Sub", (Velmor,), {})
    except TypeError:
        pass
    else:
        check(False, "Velmor could be subclassed")

    # Round trips, the key from the environment, and rejections.
    os.environ["VELMORS_SMOKE_KEY"] = "18446744073709551557"
    from_env = Velmor(7, key_env="VELMORS_SMOKE_KEY")
    explicit = Velmor(step=7, key=18446744073709551557)
    for data in (b"", b"hello", "Grüße, 東京 ✓".encode(), b"x" * 100_000):
        token = from_env.encrypt(data)
        check(token.isascii() and token.count(".") == 2, f"token shape {token[:60]!r}")
        check(explicit.decrypt(token) == data, f"round trip of {len(data)} bytes")
    golden = "3.ubXRlM8=.ozyoyAbX7c2I1jtbK104giwrrFcAhNmBxlkpAen74ME"
    check(Velmor(7, key=42).decrypt(golden) == b"hello", "known token for key 42, step 7")

    token = from_env.encrypt(b"hello")
    for bad, message in [
        (token[:-1] + ("A" if token[-1] != "A" else "E"), "The data has been modified."),
        ("hello", "Invalid token"),
    ]:
        try:
            from_env.decrypt(bad)
        except ValueError as error:
            check(error.args == (message,), f"decrypt({bad!r}) raised {error!r}")
        else:
            check(False, f"decrypt({bad!r}) accepted")
    try:
        Velmor(7)
    except ValueError as error:
        check(error.args == ("The key or key_env must be passed",), f"Velmor(7) raised {error!r}")
    else:
        check(False, "Velmor(7) without a key accepted")

    print(f"smoke test passed: {origin}")


if __name__ == "__main__":
    main()
