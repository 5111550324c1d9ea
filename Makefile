# velmors: build, test and demo from a fresh clone.
#   make test    the complete suite on the default interpreter: the C++ tests (once as they
#                are, once with every accelerated path off), the layering check and the
#                Python tests; installs what is missing first
#   make check   everything CI runs: make test, then the suites under mk/ (sanitizers,
#                fuzzing, constant time, debug and free-threaded interpreters, the package)
#   make demo    runs the example
#   make build   the module into .venv, the C++ tests and benchmarks into build/cpp
#   make cpp     the C++ core, its tests and benchmarks only (no Python module)

# CPython 3.13 with headers; located on first use, override with PYTHON=/path/to/python3.13.
PYTHON ?= $(shell tools/locate-python)

VENV      := .venv
VPY       := $(VENV)/bin/python
CPP_BUILD := build/cpp
DEB_PACKAGES := cmake ninja-build g++ libgtest-dev libbenchmark-dev

# The heavy campaigns (hostile tokens, leak rounds, thousands of threads) run in full on
# the default interpreter; under the sanitizers and on the debug and free-threaded
# interpreters they run with the same assertions on this fraction of their counts.
REDUCED_SCALE := 0.2

# Debian's cmake and ninja, not pyenv's shims, whatever PATH says.
export PATH := $(CURDIR)/$(VENV)/bin:/usr/bin:$(PATH)

# Further suites (one file each under mk/) add their targets to CHECK_EXTRA, which
# `make check` runs after `make test`.
CHECK_EXTRA :=
.DEFAULT_GOAL := all
-include $(sort $(wildcard mk/*.mk))

.PHONY: all deps build module cpp test check test-cpp test-python demo clean
.DELETE_ON_ERROR:

all: build

deps:
	tools/ensure-packages $(DEB_PACKAGES)

$(VENV)/.ready: tests/requirements.txt
	@test -n "$(PYTHON)" || { echo "error: no CPython 3.13 (see tools/locate-python)" >&2; exit 1; }
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q -r tests/requirements.txt
	touch $@

module: deps $(VENV)/.ready
	$(VPY) -m pip install -q --no-build-isolation --no-deps .

cpp: deps
	cmake -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORS_MODULE=OFF \
	  -DVELMORS_TESTS=ON -DVELMORS_BENCHMARKS=ON -DVELMORS_WERROR=ON
	cmake --build $(CPP_BUILD)

build: module cpp

# ctest runs the unit tests, the whole binary again with VELMORS_PORTABLE=1 and the
# layering check (tools/check-layers) with its self-test.
test-cpp: cpp
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j2

test-python: module
	$(VPY) -m pytest -q

test: test-cpp test-python

check: test $(CHECK_EXTRA)

demo: module
	$(VPY) examples/demo.py

clean:
	rm -rf build $(VENV) .pytest_cache .hypothesis
