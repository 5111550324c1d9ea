# libFuzzer targets (fuzz/): the token decoder against a model of decryption, both
# Base64 decoders and the UTF-8 validator against plain reference implementations.
#   make fuzz-short   each target for FUZZ_SHORT_SECONDS (part of make check)
#   make fuzz         each target for FUZZ_SECONDS, then FUZZ_SECONDS/5 more with the
#                     accelerated paths off
#   make fuzz-runs    each target until FUZZ_RUNS executions (at most FUZZ_RUNS_SECONDS
#                     each, 0 for no limit), then the portable replay; one target with
#                     FUZZ_TARGETS=fuzz_token
# Findings stop the run; the failing input is left in build/fuzz/artifacts/<target>/ and
# replays with: build/fuzz/<target> <file>

FUZZ_BUILD := build/fuzz
FUZZ_TARGETS := fuzz_token fuzz_base64 fuzz_utf8
FUZZ_SHORT_SECONDS ?= 25
FUZZ_SECONDS ?= 600
FUZZ_RUNS ?= 10000000
FUZZ_RUNS_SECONDS ?= 5400

.PHONY: fuzz fuzz-short fuzz-runs fuzz-build fuzz-toolchain
CHECK_EXTRA += fuzz-short

# Debian's clang and the libFuzzer runtime of the same version (libclang-rt-N-dev).
fuzz-toolchain:
	tools/ensure-packages clang cmake ninja-build
	@v=$$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1); \
	if apt-cache show "libclang-rt-$$v-dev" >/dev/null 2>&1; then tools/ensure-packages "libclang-rt-$$v-dev"; fi

fuzz-build: fuzz-toolchain
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j2

fuzz-short: fuzz-build
	@for t in $(FUZZ_TARGETS); do fuzz/run $(FUZZ_BUILD) $$t $(FUZZ_SHORT_SECONDS) || exit 1; done

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do fuzz/run $(FUZZ_BUILD) $$t $(FUZZ_SECONDS) $$(( $(FUZZ_SECONDS) / 5 )) || exit 1; done

fuzz-runs: fuzz-build
	@for t in $(FUZZ_TARGETS); do fuzz/run --runs $(FUZZ_RUNS) $(FUZZ_BUILD) $$t $(FUZZ_RUNS_SECONDS) || exit 1; done
