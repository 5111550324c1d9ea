# make test-debug: the module built for a debug CPython 3.13 (--with-pydebug, a cp313d
# build), and the whole Python suite run on it: the interpreter checks its own C API
# assertions, and tests/python/test_refcounts.py checks with sys.gettotalrefcount() that
# every way through the module leaves no reference behind.
# The interpreter is built once into $(VELMORS_CACHE) by tools/build-cpython.

VELMORS_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/velmors
export VELMORS_CACHE
DEBUG_VENV := build/venv-cp313d
DEBUG_VPY  := $(DEBUG_VENV)/bin/python

.PHONY: venv-debug module-debug test-debug

venv-debug: deps
	tools/python-venv debug $(DEBUG_VENV) >/dev/null

module-debug: venv-debug
	$(DEBUG_VPY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

test-debug: module-debug
	$(DEBUG_VPY) -X dev -m pytest -q -p no:cacheprovider

TEST_EXTRA += test-debug
