"""examples/flask_session.py and examples/starlette_session.py, each served over loopback
by a real server: the session follows its cookie in whatever form clients send it back,
and every cookie that is not a live session of the app starts a fresh one."""

import json
import urllib.parse

import pytest
import requests

import starlette_session
from conftest import COOKIE, KEY, MAX_AGE, START, TIMEOUT, VELMOR, Clock, largest_note
from session_token import SessionTokens, clean_token
from starlette.testclient import TestClient
from velmors import Velmor


def set_cookie(response):
    """The session cookie's value and attributes as the response's Set-Cookie has them."""
    header = response.headers.get("Set-Cookie")
    assert header is not None, "no Set-Cookie"
    name, _, rest = header.partition("=")
    assert name == COOKIE
    value, *attributes = rest.split("; ")
    return value, {a.partition("=")[0].lower(): a.partition("=")[2] for a in attributes}


def present(http, value):
    """Puts `value` in the session's jar as the server's own Set-Cookie would have (host
    only, path /), so that the server's next Set-Cookie replaces it."""
    http.cookies.set(COOKIE, value, domain="127.0.0.1", path="/")


def with_padding(tokens, data):
    """A sealed copy of `data` whose token holds "=": the quoting only happens to those."""
    for pad in ("", "p", "pp"):
        token = tokens.seal(data | {"pad": pad})
        if "=" in token:
            return token, data | {"pad": pad}
    raise AssertionError("no padding length gave a token with '='")


def test_the_session_follows_the_cookie(site):
    with requests.Session() as http:
        for visits in (1, 2, 3):
            response = http.get(site.url, timeout=TIMEOUT)
            assert response.json() == {"visits": visits}
        kept = http.cookies[COOKIE]
    value, attributes = set_cookie(response)
    assert value == kept
    assert {"path": "/", "max-age": str(MAX_AGE), "httponly": "", "samesite": "Lax"}.items() <= attributes.items()
    assert "cookie" in response.headers["Vary"].lower()
    # An ordinary velmors token under the app's key, for the app's purpose.
    payload = json.loads(VELMOR.decrypt(clean_token(kept)))
    assert payload == {"purpose": site.tokens.purpose, "exp": START + MAX_AGE, "data": {"visits": 3}}
    # Without the cookie the client is a stranger again.
    assert requests.get(site.url, timeout=TIMEOUT).json() == {"visits": 1}


def test_a_jar_that_keeps_the_quotes(site):
    token, data = with_padding(site.tokens, {"visits": 10})
    with requests.Session() as http:
        present(http, f'"{token}"')  # as the jar keeps a quoted Set-Cookie
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 11}
        kept = http.cookies[COOKIE]
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 12}
    # The Starlette example writes its cookie as http.cookies does, in quotes, and requests
    # keeps them: decrypt refuses what the jar holds, and clean_token makes it a token.
    assert kept.startswith('"') is site.quotes
    if site.quotes:
        with pytest.raises(ValueError, match="^Invalid token$"):
            VELMOR.decrypt(kept)
    assert site.tokens.open(kept) == data | {"visits": 11}


@pytest.mark.parametrize("form", [
    lambda token: token,
    lambda token: f'"{token}"',  # as a cookie set by http.cookies or Starlette comes back
    lambda token: urllib.parse.quote(token, safe=""),  # as JavaScript's encodeURIComponent writes it
], ids=["plain", "quoted", "percent-encoded"])
def test_cookie_header_forms_that_carry_the_session(site, form):
    token, _ = with_padding(site.tokens, {"visits": 10})
    response = requests.get(site.url, headers={"Cookie": f"theme=dark; {COOKIE}={form(token)}"}, timeout=TIMEOUT)
    assert response.json() == {"visits": 11}


def test_starlette_test_client_keeps_the_quotes():
    clock = Clock()
    app = starlette_session.create_app(VELMOR, max_age=MAX_AGE, clock=clock)
    tokens = SessionTokens(VELMOR, starlette_session.PURPOSE, MAX_AGE, clock)
    token, data = with_padding(tokens, {"visits": 10})
    with TestClient(app) as client:
        client.cookies.set(COOKIE, f'"{token}"', domain="testserver.local", path="/")
        assert client.get("/").json() == {"visits": 11}
        kept = client.cookies[COOKIE]
        assert client.get("/").json() == {"visits": 12}
    assert kept.startswith('"')
    with pytest.raises(ValueError, match="^Invalid token$"):
        VELMOR.decrypt(kept)
    assert tokens.open(kept) == data | {"visits": 11}


def flip_body_character(token):
    offset, body, tag = token.split(".")
    return f"{offset}.{'B' if body[0] == 'A' else 'A'}{body[1:]}.{tag}"


def refused_cookies(site):
    """Cookies the app must not take as the live session {"visits": 10} they were made from."""
    genuine = site.tokens.seal({"visits": 10})
    expired = SessionTokens(VELMOR, site.tokens.purpose, MAX_AGE, lambda: START - MAX_AGE)
    return {
        "body changed": flip_body_character(genuine),
        "tag changed": genuine[:-1] + ("A" if genuine[-1] != "A" else "E"),
        "another key": SessionTokens(Velmor(7, key=KEY + 1), site.tokens.purpose, MAX_AGE, site.clock).seal({"visits": 10}),
        "another purpose": SessionTokens(VELMOR, "password-reset/1", MAX_AGE, site.clock).seal({"visits": 10}),
        "expired": expired.seal({"visits": 10}),
        "our key, not a session": VELMOR.encrypt(b'{"visits":10}'),
        "not a token": "nonsense",
    }


@pytest.mark.parametrize("label", ["body changed", "tag changed", "another key", "another purpose", "expired",
                                   "our key, not a session", "not a token"])
def test_cookies_that_are_not_live_sessions_start_afresh(site, label):
    cookie = refused_cookies(site)[label]
    with requests.Session() as http:
        present(http, cookie)
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 1}
        # The fresh session replaced the refused cookie, and carries on.
        assert http.cookies[COOKIE] != cookie
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 2}


def test_the_untouched_cookie_is_accepted(site):
    # The counterpart of the table above: the genuine cookie its entries were made from.
    with requests.Session() as http:
        present(http, site.tokens.seal({"visits": 10}))
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 11}


@pytest.mark.parametrize("idle, visits", [(MAX_AGE - 1, 2), (MAX_AGE, 1), (50 * MAX_AGE, 1)])
def test_a_session_left_unused_for_max_age_ends(site, idle, visits):
    with requests.Session() as http:
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 1}
        site.clock.now += idle
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": visits}


def test_each_response_extends_the_session(site):
    with requests.Session() as http:
        for visits in range(1, 5):
            assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": visits}
            site.clock.now += MAX_AGE - 1  # past the first cookie's expiry after two steps


def test_logging_out_removes_the_cookie(site):
    with requests.Session() as http:
        http.get(site.url, timeout=TIMEOUT)
        response = http.post(site.url + "/logout", timeout=TIMEOUT)
        value, attributes = set_cookie(response)
        assert value in ("", '""') and attributes["max-age"] == "0"
        assert COOKIE not in http.cookies
        assert http.get(site.url, timeout=TIMEOUT).json() == {"visits": 1}


def test_a_session_near_the_cookie_size_limit(site):
    note = "".join(chr(ord("a") + i % 26) for i in range(largest_note(site.tokens)))
    with requests.Session() as http:
        response = http.put(site.url + "/note", data=note, timeout=TIMEOUT)
        assert response.json() == {"stored": len(note)}
        assert len(response.headers["Set-Cookie"]) <= 4093
        assert len(clean_token(http.cookies[COOKIE])) > 3840
        assert http.get(site.url + "/note", timeout=TIMEOUT).json() == {"note": note}
        # One character more does not fit: the request fails instead of losing the session,
        # and the client keeps the cookie it had.
        response = http.put(site.url + "/note", data=note + "z", timeout=TIMEOUT)
        assert response.status_code == 500 and "Set-Cookie" not in response.headers
        assert http.get(site.url + "/note", timeout=TIMEOUT).json() == {"note": note}
