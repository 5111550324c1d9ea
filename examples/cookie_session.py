"""A visit counter whose whole state lives in a velmors token cookie.

The server keeps nothing: each response carries the session (an id, a visit count and an
expiry time) as a token in the `velmors_session` cookie, and each request brings it back.
A cookie that does not verify (changed by the client, made under another key, expired,
or not one of this server's session tokens at all) is ignored and a fresh session starts.

    VELMORS_COOKIE_KEY=12345678901234567890 python examples/cookie_session.py --port 8000
    curl -si -c jar -b jar http://127.0.0.1:8000/    # run it a few times

What the token does not give you: the payload is obfuscated, not secret (keep secrets out
of it), and an old cookie stays valid until its expiry, so a client can replay it to go
back to an earlier count. Sign state you are happy for the client to hold and resend.
"""

from __future__ import annotations

import argparse
import json
import os
import secrets
import sys
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import NamedTuple

import velmors

COOKIE_NAME = "velmors_session"
KEY_ENV = "VELMORS_COOKIE_KEY"
STEP = 7
# Tokens made with the same key for other purposes must not pass as sessions, so the
# payload names what it is.
KIND = "visit-counter/1"
DEFAULT_MAX_AGE = 3600


class Session(NamedTuple):
    sid: str
    visits: int
    expires: int  # Unix time after which the cookie is no longer accepted


def seal(velmor: velmors.Velmor, session: Session) -> str:
    """The cookie value for `session`."""
    payload = {"kind": KIND, "sid": session.sid, "visits": session.visits, "exp": session.expires}
    return velmor.encrypt(json.dumps(payload, separators=(",", ":")).encode())


def unseal(velmor: velmors.Velmor, value: str, now: float) -> Session | None:
    """The session a cookie value carries, or None if it is not a live session of ours."""
    try:
        payload = json.loads(velmor.decrypt(value))
    except ValueError:  # a token that does not verify, or verified bytes that are not JSON
        return None
    if not isinstance(payload, dict) or set(payload) != {"kind", "sid", "visits", "exp"}:
        return None
    sid, visits, expires = payload["sid"], payload["visits"], payload["exp"]
    if payload["kind"] != KIND or not isinstance(sid, str):
        return None
    # bool is an int subclass; a count or an expiry of True is not a number we wrote.
    if type(visits) is not int or type(expires) is not int or visits < 1:
        return None
    if expires <= now:
        return None
    return Session(sid, visits, expires)


def cookie_value(header: str | None, name: str = COOKIE_NAME) -> str | None:
    """The value of cookie `name` in a Cookie request header, if present."""
    if not header:
        return None
    for pair in header.split(";"):
        key, sep, value = pair.strip().partition("=")
        if sep and key == name:
            return value.strip('"')
    return None


class CounterServer(ThreadingHTTPServer):
    """A threading HTTP server; every handler thread shares the one Velmor instance."""

    daemon_threads = True

    def __init__(self, address: tuple[str, int], velmor: velmors.Velmor, max_age: int, verbose: bool) -> None:
        self.velmor = velmor
        self.max_age = max_age
        self.verbose = verbose
        super().__init__(address, CounterHandler)


class CounterHandler(BaseHTTPRequestHandler):
    server: CounterServer

    def do_GET(self) -> None:
        if self.path != "/":
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        now = time.time()
        presented = cookie_value(self.headers.get("Cookie"))
        session = unseal(self.server.velmor, presented, now) if presented is not None else None
        fresh = session is None
        if session is None:
            session = Session(secrets.token_hex(16), 0, 0)
        session = Session(session.sid, session.visits + 1, int(now) + self.server.max_age)

        body = json.dumps({
            "session": session.sid,
            "visits": session.visits,
            "fresh": fresh,
            "cookie_rejected": fresh and presented is not None,
        }).encode()
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        # Add "; Secure" when serving over HTTPS.
        self.send_header(
            "Set-Cookie",
            f"{COOKIE_NAME}={seal(self.server.velmor, session)}; Path=/; Max-Age={self.server.max_age}; "
            "HttpOnly; SameSite=Lax",
        )
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format: str, *args: object) -> None:
        if self.server.verbose:
            super().log_message(format, *args)


def velmor_from_environment() -> tuple[velmors.Velmor, bool]:
    """The server's Velmor: keyed from VELMORS_COOKIE_KEY when it is set, else from a
    random key (cookies then die with the process). The flag says which."""
    if KEY_ENV in os.environ:  # set but invalid (even empty) fails loudly in Velmor()
        return velmors.Velmor(STEP, key_env=KEY_ENV), True
    return velmors.Velmor(STEP, key=secrets.randbits(64)), False


def make_server(
    port: int = 0,
    host: str = "127.0.0.1",
    velmor: velmors.Velmor | None = None,
    max_age: int = DEFAULT_MAX_AGE,
    verbose: bool = False,
) -> CounterServer:
    """A bound, not yet serving, counter server; port 0 picks a free port (see
    `server.server_address`). Call `serve_forever()`, then `shutdown()` and `server_close()`."""
    if velmor is None:
        velmor = velmor_from_environment()[0]
    return CounterServer((host, port), velmor, max_age, verbose)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    args = parser.parse_args(argv)

    velmor, from_environment = velmor_from_environment()
    if not from_environment:
        print(f"{KEY_ENV} is not set: using a random key; cookies will not survive a restart.", file=sys.stderr)
    with make_server(args.port, args.host, velmor, verbose=True) as server:
        host, port = server.server_address[:2]
        print(f"Serving on http://{host!s}:{port}/ (Ctrl-C stops)", file=sys.stderr)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
