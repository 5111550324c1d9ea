# make sanitize: the core, its C++ tests and the Python module built with AddressSanitizer
# and UndefinedBehaviorSanitizer (plus libstdc++'s bounds assertions), then the C++ tests
# with leak detection and the whole pytest suite run against that build (the heavy
# campaigns at REDUCED_SCALE).
#
# The interpreter is not instrumented, so the ASan runtime is preloaded into it and the
# sanitized module is put first on PYTHONPATH. libstdc++ is preloaded with it: the
# interpreter does not link it, and ASan looks for the real __cxa_throw when it starts,
# so without it the first C++ exception the module throws aborts the process. PYTHONMALLOC=malloc sends every Python
# object through ASan's allocator too, so a reference-count slip in the binding shows up
# as a use-after-free instead of passing silently. CPython's objects alive at exit are not
# leaks of ours, so leak detection is off for the interpreter; the memory-growth tests
# cover leaks there. A small quarantine (the last 2 MB of freed blocks) keeps freed memory
# from looking like growth to those tests, while use-after-free soon after a free, the
# usual kind, is still caught; and ASan keeps freed memory rather than handing it back to
# the system every few seconds, which would make those tests read memory going down.

SAN_BUILD := build/sanitize
SAN_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer \
             -fno-sanitize-recover=undefined -D_GLIBCXX_ASSERTIONS
SAN_UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1:report_error_type=1
SAN_ASAN_CPP := detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
SAN_ASAN_PY := detect_leaks=0:quarantine_size_mb=2:strict_string_checks=1:allocator_release_to_os_interval_ms=-1

.PHONY: sanitize sanitize-build sanitize-cpp sanitize-python
CHECK_EXTRA += sanitize

sanitize: sanitize-cpp sanitize-python

sanitize-build: deps $(VENV)/.ready
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMORS_TESTS=ON -DVELMORS_MODULE=ON -DVELMORS_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" \
	  -DPython_EXECUTABLE=$(CURDIR)/$(VPY)
	UBSAN_OPTIONS=$(SAN_UBSAN_OPTIONS) ASAN_OPTIONS=$(SAN_ASAN_CPP) \
	  cmake --build $(SAN_BUILD) -j2

sanitize-cpp: sanitize-build
	UBSAN_OPTIONS=$(SAN_UBSAN_OPTIONS) ASAN_OPTIONS=$(SAN_ASAN_CPP) \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j2

# The import check makes sure the tests below exercise the sanitized module, not the
# one installed in the venv.
# VELMORS_MEASURE_MEMORY=0: AddressSanitizer holds freed memory in its quarantine and in
# per-thread caches that new threads start afresh, so the resident memory of the threaded
# rounds moves by megabytes whatever the work (3.2 MB beyond the reference once, against a
# bound of 2). The rounds and their checks still run here; the memory bounds are checked on
# the uninstrumented interpreters (make test, test-debug, test-ft).
sanitize-python: sanitize-build
	@set -e; \
	asan=$$(g++ -print-file-name=libasan.so); cxx=$$(g++ -print-file-name=libstdc++.so); \
	test -f "$$asan" -a -f "$$cxx" || { echo "error: no libasan.so or libstdc++.so next to g++" >&2; exit 1; }; \
	export LD_PRELOAD="$$asan $$cxx" \
	  ASAN_OPTIONS=$(SAN_ASAN_PY) UBSAN_OPTIONS=$(SAN_UBSAN_OPTIONS) \
	  PYTHONMALLOC=malloc PYTHONPATH=$(CURDIR)/$(SAN_BUILD) VELMORS_MEASURE_MEMORY=0; \
	$(VPY) -c 'import velmors, sys; f = velmors.__file__; \
	  sys.exit(0 if f.startswith("$(CURDIR)/$(SAN_BUILD)/") else "sanitized module not imported: " + f)'; \
	echo "pytest under ASan+UBSan: $$LD_PRELOAD"; \
	VELMORS_TEST_SCALE=$(REDUCED_SCALE) $(VPY) -m pytest -q -p no:cacheprovider tests/python
