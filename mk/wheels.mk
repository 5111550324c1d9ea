# Wheels for the interpreters users run, built so that pip installs them as they are:
#
#   make wheels        the sdist, and from it manylinux wheels (glibc 2.28) for x86-64 and
#                      aarch64, into dist/wheelhouse/, built with zig's clang by
#                      tools/build_wheels.py (tools/wheel-tools installs zig and auditwheel
#                      into a venv under the cache); `auditwheel show` must find each
#                      consistent with its tag
#   make test-wheels   each wheel installed into a fresh venv of its own interpreter, and
#                      the whole Python suite run against it (tools/test-wheels): natively,
#                      in a Debian root for newer interpreters, under qemu-user for aarch64;
#                      the heavy campaigns at REDUCED_SCALE on free-threaded interpreters and
#                      at EMULATED_SCALE under emulation
#
# The interpreters (tools/wheel-targets): CPython 3.13 of this machine and free-threaded
# 3.13 built from source, Debian trixie's 3.13 and forky's 3.14 and 3.15 in roots made by
# mmdebstrap, and free-threaded 3.13 cross-compiled for aarch64. Roots, interpreters and
# zig live in the cache (~/.cache/velmors), so a second run builds none of them again.

WHEELHOUSE     := dist/wheelhouse
EMULATED_SCALE := 0.05

.PHONY: wheels test-wheels
CHECK_EXTRA += test-wheels

wheels: deps
	@set -e; tools=$$(tools/wheel-tools); targets=$$(tools/wheel-targets); \
	rm -f $(WHEELHOUSE)/velmors-*; \
	$$tools tools/build_wheels.py --out $(WHEELHOUSE) $$targets

test-wheels: wheels
	REDUCED_SCALE=$(REDUCED_SCALE) EMULATED_SCALE=$(EMULATED_SCALE) \
	  tools/test-wheels $(WHEELHOUSE) $$(tools/wheel-targets)
