"""A Starlette app whose `request.session` lives in a velmors token cookie, served by
uvicorn. It needs examples/session_token.py beside it.

    pip install -r examples/requirements.txt
    export VELMORS_SESSION_KEY=$(python -c "import secrets; print(secrets.randbits(64))")
    python examples/starlette_session.py --port 8000
    curl -si -c jar -b jar http://127.0.0.1:8000/    # run it a few times

`VelmorsSessionMiddleware` is a plain ASGI middleware, used in place of Starlette's
SessionMiddleware: `Starlette(middleware=[Middleware(VelmorsSessionMiddleware, tokens=...)])`,
or in FastAPI `app.add_middleware(VelmorsSessionMiddleware, tokens=...)`. A cookie that does
not open (changed, made under another key or for another purpose, expired) gives an empty
session, and so a fresh start.
"""

from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Callable
from http.cookies import SimpleCookie

import uvicorn
import velmors
from starlette.applications import Starlette
from starlette.datastructures import MutableHeaders
from starlette.middleware import Middleware
from starlette.requests import HTTPConnection, Request
from starlette.responses import JSONResponse
from starlette.routing import Route
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from session_token import SessionTokens

KEY_ENV = "VELMORS_SESSION_KEY"
STEP = 7
PURPOSE = "starlette-session/1"


def set_cookie_header(name: str, value: str, max_age: int, secure: bool) -> str:
    """A Set-Cookie value, written by http.cookies as Starlette's Response.set_cookie writes it:
    a token holding "=" comes out in double quotes, which clients send back, and which
    Starlette's request.cookies and clean_token take off again."""
    cookie: SimpleCookie = SimpleCookie()
    cookie[name] = value
    morsel = cookie[name]
    morsel["path"] = "/"
    morsel["max-age"] = max_age
    morsel["httponly"] = True
    morsel["samesite"] = "Lax"
    morsel["secure"] = secure
    return morsel.OutputString()


class VelmorsSessionMiddleware:
    """Keeps `request.session` (a dict) in a velmors token cookie, sealed afresh, with a new
    expiry, on every response that has a session; an emptied session removes the cookie."""

    def __init__(self, app: ASGIApp, tokens: SessionTokens, cookie_name: str = "session", https_only: bool = False) -> None:
        self.app = app
        self.tokens = tokens
        self.cookie_name = cookie_name
        self.https_only = https_only

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] not in ("http", "websocket"):
            await self.app(scope, receive, send)
            return
        presented = HTTPConnection(scope).cookies.get(self.cookie_name)
        scope["session"] = self.tokens.open(presented) or {}

        async def send_with_cookie(message: Message) -> None:
            if message["type"] == "http.response.start":
                session = scope["session"]
                header = None
                if session:  # SessionTooLarge here becomes a 500, not a lost session
                    header = set_cookie_header(self.cookie_name, self.tokens.seal(session), self.tokens.max_age, self.https_only)
                elif presented is not None:  # emptied, or not a session of ours: remove it
                    header = set_cookie_header(self.cookie_name, "", 0, self.https_only)
                if header is not None:
                    headers = MutableHeaders(scope=message)
                    headers.append("Set-Cookie", header)
                    headers.add_vary_header("Cookie")
            await send(message)

        await self.app(scope, receive, send_with_cookie)


async def visit(request: Request) -> JSONResponse:
    request.session["visits"] = request.session.get("visits", 0) + 1
    return JSONResponse({"visits": request.session["visits"]})


async def read_note(request: Request) -> JSONResponse:
    return JSONResponse({"note": request.session.get("note")})


async def write_note(request: Request) -> JSONResponse:
    request.session["note"] = (await request.body()).decode()
    return JSONResponse({"stored": len(request.session["note"])})


async def logout(request: Request) -> JSONResponse:
    request.session.clear()
    return JSONResponse({})


def create_app(
    velmor: velmors.Velmor | None = None,
    max_age: int = 3600,
    clock: Callable[[], float] = time.time,
) -> Starlette:
    """The app; without `velmor`, the key is read from VELMORS_SESSION_KEY, and a missing or
    malformed key fails here, at start-up, not at the first request."""
    if velmor is None:
        velmor = velmors.Velmor(STEP, key_env=KEY_ENV)
    tokens = SessionTokens(velmor, PURPOSE, max_age, clock)
    routes = [
        Route("/", visit),
        Route("/note", read_note, methods=["GET"]),
        Route("/note", write_note, methods=["PUT"]),
        Route("/logout", logout, methods=["POST"]),
    ]
    # Over HTTPS, add https_only=True.
    return Starlette(routes=routes, middleware=[Middleware(VelmorsSessionMiddleware, tokens=tokens)])


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="A Starlette session in a velmors token cookie.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    args = parser.parse_args(argv)
    uvicorn.run(create_app(), host=args.host, port=args.port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
