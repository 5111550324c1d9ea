"""Fixtures for the web framework examples: each app served over loopback by a real server
(werkzeug's for Flask, uvicorn for Starlette) in a thread of this process, on a clock the
tests move by hand, and stopped, with every thread it started, when its tests are done.

These tests need examples/requirements.txt (`make test-examples` installs it)."""

import contextlib
import socket
import sys
import threading
import time
from pathlib import Path
from typing import NamedTuple

import pytest
import uvicorn
from werkzeug.serving import make_server

from velmors import Velmor

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))

import flask_session  # noqa: E402
import starlette_session  # noqa: E402
from session_token import SessionTokens, SessionTooLarge  # noqa: E402

TIMEOUT = 5  # seconds, for every request and every wait for a server
KEY = 0x5EC7E7C0FFEE
VELMOR = Velmor(7, key=KEY)
MAX_AGE = 600
START = 1_800_000_000  # the clock's time at the start of each test
COOKIE = "session"


class Clock:
    """A clock that stands still until a test moves it."""

    def __init__(self) -> None:
        self.now = float(START)

    def __call__(self) -> float:
        return self.now


class Site(NamedTuple):
    kind: str
    url: str
    tokens: SessionTokens  # the same key, purpose, lifetime and clock as the app's
    clock: Clock
    quotes: bool  # whether the server's Set-Cookie quotes a token that holds "="


def wait_for_threads(before):
    deadline = time.monotonic() + TIMEOUT
    while (left := set(threading.enumerate()) - before) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not left, f"threads still running after the server stopped: {left}"


@contextlib.contextmanager
def serve_flask(app):
    server = make_server("127.0.0.1", 0, app, threaded=True)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_port}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join(TIMEOUT)


@contextlib.contextmanager
def serve_uvicorn(app):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    server = uvicorn.Server(uvicorn.Config(app, lifespan="off", log_level="warning"))
    # Off the main thread uvicorn leaves the signal handlers alone; should_exit stops it.
    thread = threading.Thread(target=server.run, kwargs={"sockets": [sock]}, daemon=True)
    thread.start()
    try:
        deadline = time.monotonic() + TIMEOUT
        while not server.started:
            if not thread.is_alive() or time.monotonic() > deadline:
                raise RuntimeError("uvicorn did not start")
            time.sleep(0.01)
        yield f"http://127.0.0.1:{sock.getsockname()[1]}"
    finally:
        server.should_exit = True
        thread.join(TIMEOUT)
        sock.close()


SERVERS = {
    "flask": (flask_session, serve_flask, False),
    "starlette": (starlette_session, serve_uvicorn, True),
}


@pytest.fixture(scope="module", params=list(SERVERS))
def served(request):
    module, serve, quotes = SERVERS[request.param]
    clock = Clock()
    before = set(threading.enumerate())
    with serve(module.create_app(VELMOR, max_age=MAX_AGE, clock=clock)) as url:
        yield Site(request.param, url, SessionTokens(VELMOR, module.PURPOSE, MAX_AGE, clock), clock, quotes)
    wait_for_threads(before)


@pytest.fixture
def site(served):
    served.clock.now = float(START)
    return served


def largest_note(tokens):
    """The length of the longest note that `tokens` still seals as {"note": ...}."""
    low, high = 0, 4096  # seal works for a note of length low and fails for high
    while high - low > 1:
        middle = (low + high) // 2
        try:
            tokens.seal({"note": "n" * middle})
            low = middle
        except SessionTooLarge:
            high = middle
    return low
