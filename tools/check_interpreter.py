"""Checks that the interpreter running it is the kind a test suite needs, with velmors
importable, before the suite runs, so that a suite cannot pass on the wrong interpreter.

    python tools/check_interpreter.py debug   a debug build (sys.gettotalrefcount)
    python tools/check_interpreter.py ft      a free-threaded build whose GIL stays off
                                              after importing velmors
"""

import sys
import sysconfig


def main(kind):
    import velmors

    where = f"{sys.executable} ({sys.version.split()[0]}{sys.abiflags}), velmors from {velmors.__file__}"
    if kind == "debug":
        if not hasattr(sys, "gettotalrefcount"):
            sys.exit(f"not a debug build: {where}")
    elif kind == "ft":
        if not sysconfig.get_config_var("Py_GIL_DISABLED"):
            sys.exit(f"not a free-threaded build: {where}")
        if sys._is_gil_enabled():
            sys.exit(f"the GIL is enabled after importing velmors: {where}")
    else:
        sys.exit(f"unknown interpreter kind {kind!r}")
    print(f"{kind}: {where}")


if __name__ == "__main__":
    main(sys.argv[1])
