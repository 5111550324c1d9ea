# Constant-time tag comparison.
#   make test-consttime    memcheck check of tags_equal and verify_tag with the secret
#                          bytes undefined, plus leaky controls (part of make check)
#   make bench-consttime   dudect-style timing by input class, Welch's t per pair
#                          (a benchmark; DUDECT_MEASUREMENTS sets its length)

CT_BUILD := build/consttime
DUDECT_MEASUREMENTS ?= 2000000

.PHONY: test-consttime bench-consttime consttime-build
CHECK_EXTRA += test-consttime

consttime-build: deps
	tools/ensure-packages valgrind
	cmake -S tests/consttime -B $(CT_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(CT_BUILD) -j2

test-consttime: consttime-build
	tests/consttime/run-check $(CT_BUILD)

bench-consttime: consttime-build
	$(CT_BUILD)/dudect_tags $(DUDECT_MEASUREMENTS)
