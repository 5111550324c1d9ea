# make test-cross: the C++ core and its unit tests cross-compiled with Debian's g++ for
# aarch64 and for s390x, a big-endian target, and run under qemu-user: the rows, tokens
# and golden digests must come out bit-exact on every host, and the AArch64 SHA-256 engine
# (the ARMv8 SHA-256 instructions, which qemu implements) runs every vector there. The
# programs are linked statically, so no target root is needed (cmake/toolchains/).

CROSS_ARCHES   := aarch64 s390x
CROSS_PACKAGES := cmake ninja-build libgtest-dev qemu-user-static \
                  $(foreach arch,$(CROSS_ARCHES),g++-$(arch)-linux-gnu)

.PHONY: test-cross $(addprefix test-cross-,$(CROSS_ARCHES))
CHECK_EXTRA += test-cross

test-cross: $(addprefix test-cross-,$(CROSS_ARCHES))

$(addprefix test-cross-,$(CROSS_ARCHES)): test-cross-%:
	tools/ensure-packages $(CROSS_PACKAGES)
	cmake -S . -B build/cross-$* -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$*-linux-gnu.cmake \
	  -DVELMORS_MODULE=OFF -DVELMORS_TESTS=ON -DVELMORS_WERROR=ON
	cmake --build build/cross-$* --target velmors_tests
	ctest --test-dir build/cross-$* --output-on-failure -j2
