# Packaging: the sdist and wheel, and a check of both.
#   make package       builds the sdist, and from it a wheel for this machine, into dist/.
#                      It needs only CPython 3.13+ with its headers, a C++20 compiler, CMake
#                      and Ninja: `python -m build` runs from a small venv of its own
#                      (build/venv-package, made once) and has pip fetch the build
#                      requirements (scikit-build-core) into an isolated environment. No
#                      apt, no root, none of the test or benchmark tools.
#   make test-package  builds both in a temporary directory, checks their contents, installs
#                      the wheel into a fresh virtual environment, smoke-tests it there and
#                      type-checks against it (mypy --strict, stubtest); part of `make check`

PACKAGE_VENV := build/venv-package
PACKAGE_VPY  := $(PACKAGE_VENV)/bin/python

.PHONY: package test-package

CHECK_EXTRA += test-package

$(PACKAGE_VENV)/.ready:
	@test -n "$(PYTHON)" || { echo "error: no CPython 3.13 (see tools/locate-python)" >&2; exit 1; }
	rm -rf $(PACKAGE_VENV)
	$(PYTHON) -m venv $(PACKAGE_VENV)
	$(PACKAGE_VPY) -m pip install -q --disable-pip-version-check --only-binary=:all: "build>=1.2"
	touch $@

# Only this target's own files are replaced: dist/wheelhouse (make wheels) stays.
package: $(PACKAGE_VENV)/.ready
	rm -f dist/velmors-*.tar.gz dist/velmors-*.whl
	$(PACKAGE_VPY) -m build --outdir dist .

test-package: module
	$(VPY) tests/package/check_package.py
