"""examples/session_token.py: the token cleaning that the examples' cookies go through, and
the purpose, expiry and size checks of their session tokens."""

import json
import urllib.parse
from http.cookies import SimpleCookie

import pytest

from conftest import KEY, MAX_AGE, START, VELMOR, Clock, largest_note
from session_token import MAX_PAYLOAD_BYTES, SessionTokens, SessionTooLarge, clean_token
from starlette_session import set_cookie_header
from velmors import Velmor

DATA = b"user=42"  # 7 bytes: the body ends in "=" padding
TOKEN = VELMOR.encrypt(DATA)


def as_simple_cookie_writes_it(token):
    cookie = SimpleCookie()
    cookie["session"] = token
    return cookie["session"].OutputString().partition("=")[2]


# What the token comes back as from each place, and what decrypt says of it uncleaned.
MANGLED = {
    "quoted by http.cookies": (as_simple_cookie_writes_it(TOKEN), "Invalid token"),
    "percent-encoded by urllib.parse.quote": (urllib.parse.quote(TOKEN, safe=""), "The data has been modified."),
    "a query value from urllib.parse.urlencode": (urllib.parse.urlencode({"t": TOKEN})[2:], "The data has been modified."),
    "read from a file": (TOKEN + "\n", "The data has been modified."),
    "read from a Windows file": (TOKEN + "\r\n", "The data has been modified."),
    "a leading space": (" " + TOKEN, "Invalid token"),
    "quoted, then a newline": (f'"{TOKEN}"\n', "Invalid token"),
}


def test_the_token_holds_padding():
    # What the table above is about: without "=" nothing would be quoted or encoded.
    assert TOKEN.split(".")[1].endswith("=")


@pytest.mark.parametrize("label", list(MANGLED))
def test_clean_token_recovers_the_token(label):
    mangled, refusal = MANGLED[label]
    with pytest.raises(ValueError, match=f"^{refusal}$"):
        VELMOR.decrypt(mangled)
    assert clean_token(mangled) == TOKEN
    assert VELMOR.decrypt(clean_token(mangled)) == DATA


def test_clean_token_leaves_real_tokens_alone():
    # Every padding length, offsets of one digit and of two.
    tokens = {VELMOR.encrypt(b"x" * n) for n in range(12) for _ in range(30)}
    assert {len(t.partition(".")[0]) for t in tokens} == {1, 2}
    assert all(clean_token(t) == t for t in tokens)


@pytest.mark.parametrize("mangled", [
    urllib.parse.quote(urllib.parse.quote(TOKEN, safe=""), safe=""),  # encoded twice: fix the sender
    f'""{TOKEN}""',
    f'"{TOKEN}',
])
def test_clean_token_undoes_one_round_only(mangled):
    with pytest.raises(ValueError):
        VELMOR.decrypt(clean_token(mangled))


@pytest.fixture
def clock():
    return Clock()


@pytest.fixture
def tokens(clock):
    return SessionTokens(VELMOR, "tests/1", MAX_AGE, clock)


def test_a_session_round_trips_with_its_purpose_and_expiry(tokens):
    data = {"user": 42, "name": "Zoë", "roles": ["reader"]}
    token = tokens.seal(data)
    assert json.loads(VELMOR.decrypt(token)) == {"purpose": "tests/1", "exp": START + MAX_AGE, "data": data}
    assert tokens.open(token) == data
    assert tokens.open(as_simple_cookie_writes_it(token)) == data
    assert tokens.open(None) is None


@pytest.mark.parametrize("later, alive", [(0, True), (MAX_AGE - 1, True), (MAX_AGE, False), (MAX_AGE + 1, False)])
def test_a_session_expires_max_age_after_it_was_sealed(tokens, clock, later, alive):
    token = tokens.seal({"user": 42})
    clock.now += later
    assert tokens.open(token) == ({"user": 42} if alive else None)


def sealed(payload):
    return VELMOR.encrypt(json.dumps(payload).encode())


LIVE = {"purpose": "tests/1", "exp": START + MAX_AGE, "data": {"user": 42}}
REFUSED = {
    "another key": Velmor(7, key=KEY + 1).encrypt(json.dumps(LIVE).encode()),
    "another step": Velmor(8, key=KEY).encrypt(json.dumps(LIVE).encode()),
    "another purpose": sealed(LIVE | {"purpose": "password-reset/1"}),
    "no purpose": sealed({"exp": LIVE["exp"], "data": LIVE["data"]}),
    "a field more": sealed(LIVE | {"admin": True}),
    "expiry true": sealed(LIVE | {"exp": True}),
    "expiry a float": sealed(LIVE | {"exp": START + MAX_AGE + 0.5}),
    "expiry a string": sealed(LIVE | {"exp": str(START + MAX_AGE)}),
    "data a list": sealed(LIVE | {"data": [42]}),
    "not JSON": VELMOR.encrypt(b"user=42"),
    "a JSON list": sealed([LIVE]),
    "not a token": "session",
    "empty": "",
}


def test_the_untouched_session_opens(tokens):
    # The counterpart of the table below.
    assert tokens.open(sealed(LIVE)) == {"user": 42}


@pytest.mark.parametrize("label", list(REFUSED))
def test_tokens_that_are_not_live_sessions_are_refused(tokens, label):
    assert tokens.open(REFUSED[label]) is None


def test_the_size_limit_keeps_the_cookie_within_what_browsers_keep(tokens):
    note = largest_note(tokens)
    # The limit is on the JSON, so every start row (one digit or two) gives a token that fits.
    longest = max((tokens.seal({"note": "n" * note}) for _ in range(200)), key=len)
    assert 3840 < len(longest) <= 3887
    # Quoted, with every attribute the Starlette example sets, the cookie is within the
    # 4093 bytes (name, value and attributes) that werkzeug takes as what every browser keeps.
    assert len(set_cookie_header("session", longest, MAX_AGE, secure=True)) <= 4093
    with pytest.raises(SessionTooLarge, match=f"a cookie holds {MAX_PAYLOAD_BYTES}"):
        tokens.seal({"note": "n" * (note + 1)})
    assert issubclass(SessionTooLarge, ValueError)
