"""Checks that the interpreter running it is the kind a test suite needs, with velmors
importable, before the suite runs, so that a suite cannot pass on the wrong interpreter.

    python tools/check_interpreter.py debug   a debug build (sys.gettotalrefcount)
    python tools/check_interpreter.py ft      a free-threaded build whose GIL stays off
                                              after importing velmors
    python tools/check_interpreter.py tsan    the same, built with ThreadSanitizer, and a
                                              velmors compiled with -fsanitize=thread
"""

import sys
import sysconfig


def main(kind):
    import velmors

    where = f"{sys.executable} ({sys.version.split()[0]}{sys.abiflags}), velmors from {velmors.__file__}"
    if kind == "debug":
        if not hasattr(sys, "gettotalrefcount"):
            sys.exit(f"not a debug build: {where}")
    elif kind in ("ft", "tsan"):
        if not sysconfig.get_config_var("Py_GIL_DISABLED"):
            sys.exit(f"not a free-threaded build: {where}")
        if sys._is_gil_enabled():
            sys.exit(f"the GIL is enabled after importing velmors: {where}")
        if kind == "tsan":
            if "-fsanitize=thread" not in (sysconfig.get_config_var("PY_CFLAGS") or ""):
                sys.exit(f"not a ThreadSanitizer build: {where}")
            # Instrumented code registers itself with the runtime through __tsan_init.
            with open(velmors.__file__, "rb") as module:
                if b"__tsan_init" not in module.read():
                    sys.exit(f"velmors is not compiled with -fsanitize=thread: {where}")
    else:
        sys.exit(f"unknown interpreter kind {kind!r}")
    print(f"{kind}: {where}")


if __name__ == "__main__":
    main(sys.argv[1])
