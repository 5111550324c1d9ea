"""A Flask app whose `session` lives in a velmors token cookie instead of Flask's own
signed cookie. It needs examples/session_token.py beside it.

    pip install -r examples/requirements.txt
    export VELMORS_SESSION_KEY=$(python -c "import secrets; print(secrets.randbits(64))")
    python examples/flask_session.py --port 8000
    curl -si -c jar -b jar http://127.0.0.1:8000/    # run it a few times

`VelmorsSessionInterface` is all there is to it: set it as `app.session_interface` and
use `flask.session` as usual. A cookie that does not open (changed, made under another key
or for another purpose, expired) gives an empty session, and so a fresh start.
"""

from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Callable

import velmors
from flask import Flask, Request, Response, request, session
from flask.sessions import SecureCookieSession, SessionInterface, SessionMixin

from session_token import SessionTokens

KEY_ENV = "VELMORS_SESSION_KEY"
STEP = 7
PURPOSE = "flask-session/1"


class VelmorsSessionInterface(SessionInterface):
    """Keeps Flask's session in a velmors token cookie, named and scoped by the app's
    SESSION_COOKIE_* settings and sealed afresh, with a new expiry, on every response."""

    def __init__(self, tokens: SessionTokens) -> None:
        self.tokens = tokens

    def open_session(self, app: Flask, request: Request) -> SecureCookieSession:
        # Werkzeug has already taken off the quotes that a cookie set by http.cookies
        # (or Starlette) comes back in; tokens.open cleans the value again all the same.
        data = self.tokens.open(request.cookies.get(self.get_cookie_name(app)))
        return SecureCookieSession(data or {})

    def save_session(self, app: Flask, session: SessionMixin, response: Response) -> None:
        name, domain, path = self.get_cookie_name(app), self.get_cookie_domain(app), self.get_cookie_path(app)
        if not session:
            if session.modified:  # emptied by this request, e.g. session.clear()
                response.delete_cookie(name, path=path, domain=domain)
                response.vary.add("Cookie")
            return
        response.set_cookie(
            name,
            self.tokens.seal(session),  # SessionTooLarge here becomes a 500, not a lost session
            max_age=self.tokens.max_age,
            path=path,
            domain=domain,
            secure=self.get_cookie_secure(app),
            httponly=self.get_cookie_httponly(app),
            samesite=self.get_cookie_samesite(app),
        )
        response.vary.add("Cookie")


def create_app(
    velmor: velmors.Velmor | None = None,
    max_age: int = 3600,
    clock: Callable[[], float] = time.time,
) -> Flask:
    """The app; without `velmor`, the key is read from VELMORS_SESSION_KEY, and a missing or
    malformed key fails here, at start-up, not at the first request."""
    if velmor is None:
        velmor = velmors.Velmor(STEP, key_env=KEY_ENV)
    app = Flask(__name__)
    app.config["SESSION_COOKIE_SAMESITE"] = "Lax"  # and SESSION_COOKIE_SECURE = True over HTTPS
    app.session_interface = VelmorsSessionInterface(SessionTokens(velmor, PURPOSE, max_age, clock))

    @app.get("/")
    def visit() -> dict[str, object]:
        session["visits"] = session.get("visits", 0) + 1
        return {"visits": session["visits"]}

    @app.get("/note")
    def read_note() -> dict[str, object]:
        return {"note": session.get("note")}

    @app.put("/note")
    def write_note() -> dict[str, object]:
        session["note"] = request.get_data(as_text=True)
        return {"stored": len(session["note"])}

    @app.post("/logout")
    def logout() -> dict[str, object]:
        session.clear()
        return {}

    return app


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="A Flask session in a velmors token cookie.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    args = parser.parse_args(argv)
    create_app().run(args.host, args.port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
