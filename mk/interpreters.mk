# The whole Python suite on interpreters built for testing by tools/build-cpython, each
# built once into $(VELMORS_CACHE) and given a venv under build/:
#
#   make test-debug   a debug CPython 3.13 (--with-pydebug, cp313d): the interpreter checks
#                     its own C API assertions, and tests/python/test_refcounts.py checks
#                     with sys.gettotalrefcount() that no way through the module leaves a
#                     reference behind; runs under -X dev
#   make test-ft      a free-threaded CPython 3.13 (python3.13t, cp313t): importing velmors
#                     must leave the GIL off, and tests/python/test_free_threading.py runs
#                     its threads truly in parallel; PYTHON_GIL is removed from the
#                     environment so that nothing forces the GIL either way
#
# Both run the heavy campaigns at REDUCED_SCALE.

VELMORS_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/velmors
export VELMORS_CACHE

# $(call interpreter_suite,KIND,VAR,TAG,PYTHON_OPTIONS,ENVIRONMENT)
#   KIND          tools/build-cpython's name for the interpreter, and the targets' suffix
#   VAR           prefix of the make variables naming the venv: VAR_VENV, VAR_VPY
#   TAG           the venv's folder: build/venv-TAG
#   PYTHON_OPTIONS, ENVIRONMENT   how the suite is run
define interpreter_suite
$(2)_VENV := build/venv-$(3)
$(2)_VPY  := build/venv-$(3)/bin/python

.PHONY: venv-$(1) module-$(1) test-$(1)

venv-$(1): deps
	tools/python-venv $(1) $$($(2)_VENV) >/dev/null

module-$(1): venv-$(1)
	$$($(2)_VPY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

test-$(1): module-$(1)
	$(5) $$($(2)_VPY) tools/check_interpreter.py $(1)
	$(5) VELMORS_TEST_SCALE=$$(REDUCED_SCALE) $$($(2)_VPY) $(4) -m pytest -q -p no:cacheprovider

CHECK_EXTRA += test-$(1)
endef

$(eval $(call interpreter_suite,debug,DEBUG,cp313d,-X dev,))
$(eval $(call interpreter_suite,ft,FT,cp313t,,env -u PYTHON_GIL))
