# The web framework examples: examples/flask_session.py and examples/starlette_session.py,
# with the examples/session_token.py they share.
#   make test-examples   installs examples/requirements.txt (Flask, Starlette, uvicorn,
#                        requests, httpx2) into .venv once, type-checks the examples with
#                        mypy --strict and runs tests/examples, which serve each app over
#                        loopback with a real server; part of `make check`
#
# tests/python never imports these frameworks: it also runs against installed wheels,
# whose environments have only tests/requirements.txt.

EXAMPLES_STAMP := $(VENV)/.examples-ready
EXAMPLES_TYPED := examples/session_token.py examples/flask_session.py examples/starlette_session.py \
                  examples/cookie_session.py

.PHONY: test-examples examples-deps
CHECK_EXTRA += test-examples

# After `module` (order only), so that `make -j` never runs two pip installs into .venv at once.
$(EXAMPLES_STAMP): examples/requirements.txt $(VENV)/.ready | module
	$(VPY) -m pip install -q --disable-pip-version-check --only-binary=:all: -r examples/requirements.txt
	touch $@

examples-deps: $(EXAMPLES_STAMP)

test-examples: $(EXAMPLES_STAMP) module
	$(VPY) -m mypy --strict --cache-dir build/mypy-examples $(EXAMPLES_TYPED)
	$(VPY) -m pytest -q -p no:cacheprovider tests/examples
