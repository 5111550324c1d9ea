# make bench: the C++ core's Google Benchmark programs, then bench/compare.py, which times
# velmors against cryptography's Fernet, the same token layout in Python, hashlib.sha256 and
# hmac.digest, measures construction, peak memory and 1-vs-2-thread throughput, and writes
# docs/benchmarks.md and docs/benchmarks.png. Not part of `make test`; takes a few minutes.
#
#   make bench                              full run, writes $(BENCH_OUT)/
#   make bench BENCH_ARGS=--quick           smoke run
#   make bench FT_PYTHON=/path/to/python    the free-threaded thread figures on that interpreter
#                                           (default: the venv of make test-ft, if it exists)
#   make bench-python                       only compare.py (no C++ benchmarks)
#   make bench-cpp                          only the C++ benchmarks

BENCH_STAMP    := $(VENV)/.bench-ready
BENCH_OUT      ?= docs
BENCH_ARGS     ?=
BENCH_CPP_ARGS ?=
BENCH_FT_JSON  := build/bench/threads-ft.json
# A free-threaded interpreter with velmors installed; unset or missing: skipped. By default
# the venv of `make test-ft` (mk/freethreaded.mk), whose module is reinstalled from the
# current sources first; an interpreter given by hand is used as it is.
FT_PYTHON      ?= $(FT_VPY)

.PHONY: bench bench-deps bench-cpp bench-python

# After `module` (order only), so that `make -j` never runs two pip installs into .venv at once.
$(BENCH_STAMP): bench/requirements.txt $(VENV)/.ready | module
	$(VPY) -m pip install -q -r bench/requirements.txt
	touch $@

bench-deps: $(BENCH_STAMP)

# The steps run one after another inside one recipe, so that `make -j` never times two of
# them at once; only the builds they need may run in parallel.
define BENCH_CPP_RUN
if [ -x $(CPP_BUILD)/velmors_bench ]; then \
  echo "== C++ core benchmarks ($(CPP_BUILD)/velmors_bench)"; \
  $(CPP_BUILD)/velmors_bench $(BENCH_CPP_ARGS); \
else \
  echo "bench: no $(CPP_BUILD)/velmors_bench, C++ benchmarks skipped"; \
fi
endef

# The free-threaded interpreter runs first, so that the main run puts its figures next to
# its own.
define BENCH_PYTHON_RUN
mkdir -p $(dir $(BENCH_FT_JSON)); rm -f $(BENCH_FT_JSON); \
if [ -z "$(FT_PYTHON)" ]; then \
  echo "bench: FT_PYTHON is not set: free-threaded thread figures skipped"; \
elif [ ! -x "$(FT_PYTHON)" ]; then \
  echo "bench: $(FT_PYTHON) does not exist (make test-ft, or FT_PYTHON=...): free-threaded thread figures skipped"; \
elif [ "$(FT_PYTHON)" = "$(FT_VPY)" ] && ! $(MAKE) --no-print-directory module-ft; then \
  echo "bench: make module-ft failed: free-threaded thread figures skipped" >&2; \
elif ! "$(FT_PYTHON)" -c "import velmors" 2>/dev/null; then \
  echo "bench: velmors is not installed for $(FT_PYTHON): free-threaded thread figures skipped"; \
else \
  echo "== threads on $(FT_PYTHON)"; \
  env -u PYTHON_GIL "$(FT_PYTHON)" bench/compare.py --threads-only --json $(BENCH_FT_JSON) \
    $(filter --quick,$(BENCH_ARGS)) || { echo "bench: the free-threaded run failed" >&2; exit 1; }; \
fi; \
echo "== bench/compare.py"; \
$(VPY) bench/compare.py --out $(BENCH_OUT) \
  $$(test -f $(BENCH_FT_JSON) && echo --threads-json $(BENCH_FT_JSON)) $(BENCH_ARGS)
endef

# A failed C++ build is reported and its benchmarks skipped (a binary left from an earlier
# build would time old code); the Python comparison still runs.
bench: $(BENCH_STAMP) module
	@if $(MAKE) --no-print-directory cpp; then \
	  $(BENCH_CPP_RUN); \
	else \
	  echo "bench: make cpp failed: C++ benchmarks skipped" >&2; \
	fi
	@$(BENCH_PYTHON_RUN)

bench-cpp: cpp
	@$(BENCH_CPP_RUN)

bench-python: $(BENCH_STAMP) module
	@$(BENCH_PYTHON_RUN)
