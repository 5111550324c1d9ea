"""examples/cookie_session.py served on a loopback port: the visit count travels in the
token cookie, and every cookie that is not a live session of this server starts afresh."""

import http.client
import importlib.util
import json
import threading
import time
from pathlib import Path

import pytest

from velmors import Velmor

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "cookie_session.py"
TIMEOUT = 5


def load_example():
    spec = importlib.util.spec_from_file_location("cookie_session", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


example = load_example()
VELMOR = Velmor(example.STEP, key=0x5EC7E7C0FFEE)


@pytest.fixture(scope="module")
def server():
    srv = example.make_server(port=0, velmor=VELMOR)
    thread = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield srv
    finally:
        srv.shutdown()
        srv.server_close()
        thread.join(TIMEOUT)
    assert not thread.is_alive()


def get(server, cookie=None, path="/"):
    """One GET over loopback; returns (status, JSON body or None, the Set-Cookie value or None)."""
    host, port = server.server_address[:2]
    connection = http.client.HTTPConnection(host, port, timeout=TIMEOUT)
    try:
        headers = {} if cookie is None else {"Cookie": f"theme=dark; {example.COOKIE_NAME}={cookie}"}
        connection.request("GET", path, headers=headers)
        response = connection.getresponse()
        body = response.read()
        set_cookie = response.getheader("Set-Cookie")
    finally:
        connection.close()
    value = None
    if set_cookie is not None:
        name, _, rest = set_cookie.partition("=")
        assert name == example.COOKIE_NAME
        value, *attributes = rest.split("; ")
        assert {"Path=/", "HttpOnly", "SameSite=Lax"} <= set(attributes)
    parsed = json.loads(body) if response.status == 200 else None
    return response.status, parsed, value


def test_the_count_follows_the_cookie(server):
    status, first, cookie = get(server)
    assert status == 200
    assert (first["visits"], first["fresh"], first["cookie_rejected"]) == (1, True, False)
    for expected in (2, 3, 4):
        status, page, cookie = get(server, cookie)
        assert status == 200
        assert page == {"session": first["session"], "visits": expected, "fresh": False, "cookie_rejected": False}
    # The token in the cookie is an ordinary velmors token under the server's key.
    payload = json.loads(VELMOR.decrypt(cookie))
    assert (payload["sid"], payload["visits"]) == (first["session"], 4)
    # Without the cookie the client is a stranger again.
    assert get(server)[1]["session"] != first["session"]


def flip_body_character(token):
    offset, body, tag = token.split(".")
    return f"{offset}.{('B' if body[0] == 'A' else 'A')}{body[1:]}.{tag}"


def rejected_cookies():
    """Cookies the server must refuse, made from a live 3-visit session."""
    live = example.Session("f" * 32, 3, int(time.time()) + 600)
    genuine = example.seal(VELMOR, live)
    return {
        "body changed": flip_body_character(genuine),
        "tag changed": genuine[:-1] + ("A" if genuine[-1] != "A" else "E"),
        "another key": example.seal(Velmor(example.STEP, key=0x5EC7E7C0FFEF), live),
        "not a token": "nonsense",
        "empty": "",
        "expired": example.seal(VELMOR, live._replace(expires=int(time.time()) - 1)),
        "our key, not JSON": VELMOR.encrypt(b"visits=1000"),
        "our key, another kind": VELMOR.encrypt(json.dumps(
            {"kind": "other", "sid": live.sid, "visits": 99, "exp": live.expires}).encode()),
        "our key, count not a number": VELMOR.encrypt(json.dumps(
            {"kind": example.KIND, "sid": live.sid, "visits": "99", "exp": live.expires}).encode()),
    }


@pytest.mark.parametrize("label", list(rejected_cookies()))
def test_cookies_that_are_not_live_sessions_start_afresh(server, label):
    cookie = rejected_cookies()[label]
    status, page, new_cookie = get(server, cookie)
    assert status == 200
    assert page["visits"] == 1 and page["fresh"] is True and page["cookie_rejected"] is True
    assert page["session"] != "f" * 32
    # The fresh session is itself usable.
    assert get(server, new_cookie)[1] == {"session": page["session"], "visits": 2, "fresh": False,
                                          "cookie_rejected": False}


def test_the_untouched_cookie_is_accepted(server):
    # The counterpart of the table above: the genuine cookie they were all made from.
    live = example.Session("f" * 32, 3, int(time.time()) + 600)
    assert get(server, example.seal(VELMOR, live))[1] == {
        "session": "f" * 32, "visits": 4, "fresh": False, "cookie_rejected": False}


def test_other_paths_are_not_found_and_set_no_cookie(server):
    status, page, cookie = get(server, path="/admin")
    assert (status, page, cookie) == (404, None, None)
