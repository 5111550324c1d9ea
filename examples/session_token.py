"""Session data in a velmors token: the part that examples/flask_session.py and
examples/starlette_session.py share. Copy it beside whichever of them you use.

The token carries JSON, {"purpose": ..., "exp": ..., "data": {...}}, because velmors itself
checks neither what a token is for nor how old it is:

- purpose: a token made under the same key for something else (a password-reset link,
  another application's session) does not pass as one of these sessions;
- exp: the Unix time after which the token is refused, so a copied or replayed cookie
  stops working. Each response seals the session afresh, so a session ends once it has
  been left unused for max_age seconds.

The data is obfuscated, not secret: keep secrets out of it.
"""

from __future__ import annotations

import json
import time
import urllib.parse
from collections.abc import Callable, Mapping
from typing import Any

import velmors

# Browsers keep a cookie of up to 4096 bytes, counting its name, value and attributes. A
# token for n bytes is at most 47 + 4 * ceil(n / 3) characters, so JSON of at most 2880
# bytes gives a token of at most 3887, which leaves room for the cookie's name, a pair of
# quotes and its attributes. The limit is on the JSON, not the token, so that whether a
# session fits does not depend on the random start row (one digit or two).
MAX_PAYLOAD_BYTES = 2880


class SessionTooLarge(ValueError):
    """The session's data would not fit in a cookie that browsers keep."""


def clean_token(text: str) -> str:
    """The token in `text`, as a cookie jar, a URL or a file hands it back.

    Removes surrounding whitespace (a token read from a file ends in a newline), one pair
    of surrounding double quotes (http.cookies and Starlette's set_cookie quote a value
    holding "=", and requests and Starlette's TestClient keep the quotes), and one round of
    percent-encoding (a token passed through urllib.parse.quote or JavaScript's
    encodeURIComponent). A token has no whitespace, quotes or "%", so this never changes a
    real token, and decrypt still refuses whatever is left if it is not one.
    """
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        text = text[1:-1]
    return urllib.parse.unquote(text)


class SessionTokens:
    """Seals session data into tokens for one purpose, and opens them again."""

    def __init__(
        self,
        velmor: velmors.Velmor,
        purpose: str,
        max_age: int,
        clock: Callable[[], float] = time.time,
    ) -> None:
        self.velmor = velmor
        self.purpose = purpose
        self.max_age = max_age
        self.clock = clock  # tests pass a clock they can move on

    def seal(self, data: Mapping[str, Any]) -> str:
        """A token for `data` (anything json.dumps takes), valid for max_age seconds."""
        payload = {"purpose": self.purpose, "exp": int(self.clock()) + self.max_age, "data": dict(data)}
        text = json.dumps(payload, separators=(",", ":")).encode()
        if len(text) > MAX_PAYLOAD_BYTES:
            raise SessionTooLarge(f"the session is {len(text)} bytes of JSON; a cookie holds {MAX_PAYLOAD_BYTES}")
        return self.velmor.encrypt(text)

    def open(self, text: str | None) -> dict[str, Any] | None:
        """The data of `text` if it is a live session token for this purpose, else None."""
        if text is None:
            return None
        try:
            payload = json.loads(self.velmor.decrypt(clean_token(text)))
        except ValueError:  # not a token under this key, or its bytes are not JSON
            return None
        if not isinstance(payload, dict) or payload.keys() != {"purpose", "exp", "data"}:
            return None
        expires, data = payload["exp"], payload["data"]
        # bool is an int subclass, and an expiry of true is not one we wrote.
        if payload["purpose"] != self.purpose or type(expires) is not int or not isinstance(data, dict):
            return None
        if expires <= self.clock():
            return None
        return data
