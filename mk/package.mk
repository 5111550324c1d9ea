# Packaging: the sdist and wheel, and a check of both.
#   make package       builds the sdist and the wheel into dist/
#   make test-package  builds both in a temporary directory, checks their contents, installs
#                      the wheel into a fresh virtual environment, smoke-tests it there and
#                      type-checks against it (mypy --strict, stubtest); part of `make check`

.PHONY: package test-package

CHECK_EXTRA += test-package

package: module
	rm -rf dist
	$(VPY) -m build --no-isolation --outdir dist .

test-package: module
	$(VPY) tests/package/check_package.py
