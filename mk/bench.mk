# make bench: the C++ core's Google Benchmark programs, then bench/compare.py, which times
# velmors against cryptography's Fernet, the same token layout in Python, hashlib.sha256 and
# hmac.digest, measures construction, peak memory and 1-vs-2-thread throughput, and writes
# docs/benchmarks.md and docs/benchmarks.png. Not part of `make check`; takes a few minutes.
#
#   make bench                              full run, writes $(BENCH_OUT)/
#   make bench BENCH_ARGS=--quick           smoke run
#   make bench FT_PYTHON=/path/to/python    the free-threaded thread figures on that interpreter
#                                           (default: the venv of make test-ft, if it exists)
#   make bench-python                       only compare.py (no C++ benchmarks)
#   make bench-cpp                          only the C++ benchmarks
#
# The steps themselves are in bench/run, which runs them one after another, so that `make -j`
# never times two of them at once; only the builds they need may run in parallel.

BENCH_STAMP    := $(VENV)/.bench-ready
BENCH_OUT      ?= docs
BENCH_ARGS     ?=
BENCH_CPP_ARGS ?=
BENCH_BIN      := $(CPP_BUILD)/velmors_bench
BENCH_FT_JSON  := build/bench/threads-ft.json
# A free-threaded interpreter with velmors installed; unset or missing: skipped. By default
# the venv of `make test-ft` (mk/interpreters.mk), whose module is reinstalled from the
# current sources first (bench/run --ft-prepare); an interpreter given by hand is used as it is.
FT_PYTHON      ?= $(FT_VPY)

# bench/run python's options up to its compare.py arguments; the recipes add --ft-prepare,
# which names $(MAKE) itself so that make passes its job slots on to that sub-make.
BENCH_PYTHON_OPTS = --python $(VPY) --out $(BENCH_OUT) --ft-python "$(FT_PYTHON)" --ft-json $(BENCH_FT_JSON)
BENCH_FT_IS_VENV  = $(filter $(FT_VPY),$(FT_PYTHON))

.PHONY: bench bench-deps bench-cpp bench-python

# After `module` (order only), so that `make -j` never runs two pip installs into .venv at once.
$(BENCH_STAMP): bench/requirements.txt $(VENV)/.ready | module
	$(VPY) -m pip install -q -r bench/requirements.txt
	touch $@

bench-deps: $(BENCH_STAMP)

# A failed C++ build is reported and its benchmarks skipped (a binary left from an earlier
# build would time old code); the Python comparison still runs.
bench: $(BENCH_STAMP) module
	@bench/run cpp --build '$(MAKE) --no-print-directory cpp' $(BENCH_BIN) $(BENCH_CPP_ARGS)
	@bench/run python $(BENCH_PYTHON_OPTS) \
	  $(if $(BENCH_FT_IS_VENV),--ft-prepare '$(MAKE) --no-print-directory module-ft') -- $(BENCH_ARGS)

bench-cpp: cpp
	@bench/run cpp $(BENCH_BIN) $(BENCH_CPP_ARGS)

bench-python: $(BENCH_STAMP) module
	@bench/run python $(BENCH_PYTHON_OPTS) \
	  $(if $(BENCH_FT_IS_VENV),--ft-prepare '$(MAKE) --no-print-directory module-ft') -- $(BENCH_ARGS)
