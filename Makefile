# velmors: build, test and demo from a fresh clone.
#   make test   installs what is missing, builds everything, runs the C++ and Python tests
#   make demo   runs the example
#   make build  builds the module into .venv and the C++ tests into build/cpp

# CPython 3.13 with headers; located on first use, override with PYTHON=/path/to/python3.13.
PYTHON ?= $(shell tools/locate-python)

VENV      := .venv
VPY       := $(VENV)/bin/python
CPP_BUILD := build/cpp
DEB_PACKAGES := cmake ninja-build g++ libgtest-dev libbenchmark-dev

# Debian's cmake and ninja, not pyenv's shims, whatever PATH says.
export PATH := $(CURDIR)/$(VENV)/bin:/usr/bin:$(PATH)

# Further suites (one file each under mk/) add their targets to TEST_EXTRA, which
# `make test` runs after the C++ and Python tests.
TEST_EXTRA :=
.DEFAULT_GOAL := all
-include $(sort $(wildcard mk/*.mk))

.PHONY: all deps build module cpp test test-cpp test-python demo clean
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

cpp: deps $(VENV)/.ready
	cmake -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVELMORS_TESTS=ON -DVELMORS_BENCHMARKS=ON -DVELMORS_WERROR=ON \
	  -DPython_EXECUTABLE=$(CURDIR)/$(VPY)
	cmake --build $(CPP_BUILD)

build: module cpp

test-cpp: cpp
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j2

test-python: module
	$(VPY) -m pytest -q

test: test-cpp test-python $(TEST_EXTRA)

demo: module
	$(VPY) examples/demo.py

clean:
	rm -rf build $(VENV) .pytest_cache .hypothesis
