# make tsan: the Python module built with ThreadSanitizer for a free-threaded CPython 3.13
# that is itself built with ThreadSanitizer (tools/build-cpython tsan, cached in
# $(VELMORS_CACHE)), then the thread, free-threading and lifecycle tests (forks,
# subinterpreters, leak rounds, whichever of them exist) run on it with the GIL off and
# the heavy campaigns at REDUCED_SCALE. Any report fails the run, and is printed.
#
# The interpreter carries the TSan runtime (clang links it into the executable), so the
# module is compiled by the same clang with -fsanitize=thread and needs no LD_PRELOAD;
# g++ would bring a second runtime, GCC's. It is built with CMake into $(TSAN_BUILD) and
# put first on PYTHONPATH (the venv has no velmors of its own), and
# tools/check_interpreter.py tsan checks, before the tests, that the interpreter is the
# TSan build with the GIL off and that the velmors imported is the instrumented one.
#
# TSAN_OPTIONS:
#   halt_on_error=1     the first report ends the process (exit status 66), failing the
#                       test that ran it or the whole pytest run
#   log_path            reports go to $(TSAN_REPORTS)/tsan.<pid>, one file per process,
#                       so that neither pytest's output capture nor a test's own handling
#                       of a subprocess's or forked child's output can hide one; any file
#                       there fails the run after pytest, whatever pytest said
#   suppressions        tests/tsan/suppressions.txt: races inside CPython's own runtime
#                       only, each with its reason
#   die_after_fork=0    TSan cannot follow a child forked while other threads ran (it
#                       stops checking in that child), and by default kills such a child
#                       once it starts a thread; a child that starts threads after a
#                       fork is a supported use of velmors, so it is let run
#   second_deadlock_stack=1   both stacks of a lock-order inversion in its report
#
# VELMORS_MEASURE_MEMORY=0 keeps the resident-memory bounds of those tests from being
# asserted (their rounds still run, every result checked): under TSan resident memory is
# mostly the sanitizer's own (tests/python/memlib.py). make test, make sanitize and
# make test-ft assert them.

TSAN_BUILD       := build/tsan
TSAN_REPORTS     := $(TSAN_BUILD)/reports
TSAN_VENV        := build/venv-cp313t-tsan
TSAN_VPY         := $(TSAN_VENV)/bin/python
TSAN_FLAGS       := -fsanitize=thread -fno-omit-frame-pointer
TSAN_TESTS       := tests/python/test_threads.py tests/python/test_free_threading.py \
                    $(wildcard tests/python/test_fork.py tests/python/test_subinterpreters.py \
                               tests/python/test_leaks.py)
TSAN_RUN_OPTIONS := halt_on_error=1:log_path=$(CURDIR)/$(TSAN_REPORTS)/tsan:die_after_fork=0:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan/suppressions.txt

.PHONY: tsan venv-tsan tsan-build tsan-python
CHECK_EXTRA += tsan

tsan: tsan-python

venv-tsan: deps
	tools/python-venv tsan $(TSAN_VENV) >/dev/null

tsan-build: venv-tsan
	tools/ensure-packages clang
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DVELMORS_MODULE=ON -DVELMORS_TESTS=OFF -DVELMORS_BENCHMARKS=OFF \
	  -DPython_EXECUTABLE=$(CURDIR)/$(TSAN_VPY)
	cmake --build $(TSAN_BUILD) -j2

tsan-python: tsan-build
	@set -e; unset PYTHON_GIL; \
	rm -rf $(TSAN_REPORTS); mkdir -p $(TSAN_REPORTS); \
	export PYTHONPATH=$(CURDIR)/$(TSAN_BUILD) TSAN_OPTIONS=$(TSAN_RUN_OPTIONS) VELMORS_MEASURE_MEMORY=0; \
	$(TSAN_VPY) tools/check_interpreter.py tsan; \
	$(TSAN_VPY) -c 'import velmors, sys; f = velmors.__file__; \
	  sys.exit(0 if f.startswith("$(CURDIR)/$(TSAN_BUILD)/") else "TSan-built module not imported: " + f)'; \
	echo "pytest under ThreadSanitizer: $(TSAN_TESTS)"; \
	status=0; \
	VELMORS_TEST_SCALE=$(REDUCED_SCALE) $(TSAN_VPY) -m pytest -q -p no:cacheprovider \
	  $(TSAN_TESTS) || status=$$?; \
	if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then \
	  cat $(TSAN_REPORTS)/* >&2; \
	  echo "error: ThreadSanitizer reported (kept in $(TSAN_REPORTS))" >&2; exit 1; \
	fi; \
	exit $$status
