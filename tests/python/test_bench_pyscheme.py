"""The benchmark's Python rendition of the token layout (bench/pyscheme.py) round-trips and lays
its tokens out as velmors does, so that comparing their speed compares the same work."""

import base64
import sys
from pathlib import Path

import pytest

import velmors
from tokenlib import parts, tag_of

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
from pyscheme import PyScheme  # noqa: E402

KEY = 0x0123456789ABCDEF
TEXTS = [
    b"",
    b"a",
    b"hello",
    "café Привет 漢字 😀".encode(),
    bytes(range(0x20, 0x7F)) * 3,  # 285 bytes: every row used, some twice
    ("ÆØÅ ж 字 🚀 " * 40).encode(),
]


@pytest.mark.parametrize("data", TEXTS, ids=lambda d: f"{len(d)}B")
def test_round_trip_and_layout_match_velmors(data):
    scheme = PyScheme(7, key=KEY)
    token = scheme.encrypt(data)
    assert scheme.decrypt(token) == data
    offset, body, tag = parts(token)
    assert 0 <= offset < 100
    assert tag == tag_of(KEY, offset, body)
    assert len(base64.urlsafe_b64decode(body)) == len(data)
    reference = parts(velmors.Velmor(7, key=KEY).encrypt(data))
    assert (len(reference[1]), len(reference[2])) == (len(body), len(tag))


def test_rejects_tampering_and_bad_utf8():
    scheme = PyScheme(7, key=KEY)
    token = scheme.encrypt(b"some text")
    flipped = token[:-1] + ("A" if token[-1] != "A" else "B")
    with pytest.raises(ValueError, match="The data has been modified."):
        scheme.decrypt(flipped)
    with pytest.raises(ValueError, match="The data has been modified."):
        PyScheme(7, key=KEY + 1).decrypt(token)
    with pytest.raises(ValueError, match="Invalid token"):
        scheme.decrypt("no-dots")
    with pytest.raises(ValueError):
        scheme.encrypt(b"\xff")
