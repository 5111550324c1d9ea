# make test-ft: the module built for a free-threaded CPython 3.13 (python3.13t, a cp313t
# build), checked to leave the GIL off, and the whole Python suite run on it, including
# tests/python/test_free_threading.py, whose threads run truly in parallel there.
# The interpreter is built once into $(VELMORS_CACHE) by tools/build-cpython.

VELMORS_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/velmors
export VELMORS_CACHE
FT_VENV := build/venv-cp313t
FT_VPY  := $(FT_VENV)/bin/python

.PHONY: venv-ft module-ft test-ft

venv-ft: deps
	tools/python-venv ft $(FT_VENV) >/dev/null

module-ft: venv-ft
	$(FT_VPY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

# PYTHON_GIL is removed from the environment so that nothing forces the GIL either way.
test-ft: module-ft
	env -u PYTHON_GIL $(FT_VPY) -c 'import sys, velmors; \
	  print("free-threaded:", velmors.__file__, "GIL enabled after import:", sys._is_gil_enabled()); \
	  sys.exit(sys._is_gil_enabled())'
	env -u PYTHON_GIL $(FT_VPY) -m pytest -q -p no:cacheprovider

TEST_EXTRA += test-ft
