# Wheels for the interpreters users run, built so that pip installs them as they are:
#
#   make wheels        manylinux wheels (glibc 2.28) into dist/wheelhouse/, built with zig's
#                      clang by tools/build_wheels.py (tools/wheel-tools installs zig and
#                      auditwheel into a venv under the cache); `auditwheel show` must find
#                      each consistent with its tag
#   make test-wheels   each wheel installed into a fresh venv of its own interpreter, and
#                      the whole Python suite run against it (tools/test-wheel), the heavy
#                      campaigns at REDUCED_SCALE on free-threaded interpreters
#
# The interpreters: CPython 3.13 (tools/locate-python) and free-threaded 3.13
# (tools/build-cpython ft), both on this machine's architecture.

WHEELHOUSE := dist/wheelhouse

.PHONY: wheels test-wheels
CHECK_EXTRA += test-wheels

wheels: deps
	@set -e; tools=$$(tools/wheel-tools); \
	free_threaded=$$(tools/build-cpython ft | tail -n 1); \
	rm -f $(WHEELHOUSE)/velmors-*.whl; \
	$$tools tools/build_wheels.py --out $(WHEELHOUSE) $(PYTHON) $$free_threaded

test-wheels: wheels
	@set -e; free_threaded=$$(tools/build-cpython ft | tail -n 1); \
	for python in $(PYTHON) $$free_threaded; do \
	  tag=$$($$python -c 'import sys, sysconfig; v = "%d%d" % sys.version_info[:2]; \
	    print("cp" + v + "-cp" + v + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else ""))'); \
	  wheel=$$(ls $(WHEELHOUSE)/velmors-*-$$tag-manylinux_*_$$(uname -m).whl); \
	  scale=1; case $$tag in *t) scale=$(REDUCED_SCALE) ;; esac; \
	  VELMORS_TEST_SCALE=$$scale tools/test-wheel $$wheel $$python build/wheel-venvs/$$tag; \
	done
