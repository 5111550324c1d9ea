"""encrypt and decrypt: the token format, round trips, and every way a token is rejected."""

import base64
import functools
import re
import string

import pytest
from hypothesis import given, settings, strategies as st

from velmors import Velmor

from campaign import scaled
from tokenlib import (BASE64_INVALID, DATA_MODIFIED, INVALID_TOKEN, ROWS, UTF8_INVALID, RowModel,
                      body_bytes, decrypt_answer, encrypt_at_row, forge, parts, tag_of, utf8_answer)

KEY = 42
V = Velmor(7, key=KEY)
TAG_LAST = "AEIMQUYcgkosw048"
TOKEN_SHAPE = re.compile(r"^(\d{1,2})\.([A-Za-z0-9_-]*={0,2})\.([A-Za-z0-9_-]{43})$")


def rejection(velmor, token):
    with pytest.raises(ValueError) as excinfo:
        velmor.decrypt(token)
    assert type(excinfo.value) is ValueError
    assert not hasattr(excinfo.value, "__notes__")
    (message,) = excinfo.value.args
    return message


def test_golden_token():
    # Made by an independent model of the scheme: key 42, step 7, start row 3.
    token = encrypt_at_row(V, b"hello", 3)
    assert token == "3.ubXRlM8=.ozyoyAbX7c2I1jtbK104giwrrFcAhNmBxlkpAen74ME"
    assert V.decrypt(token) == b"hello"


@given(st.text())
@settings(max_examples=scaled(300, 50))
def test_round_trip_of_any_text(text):
    data = text.encode("utf-8")
    token = V.encrypt(data)
    assert V.decrypt(token) == data
    assert type(V.decrypt(token)) is bytes


@given(st.binary(max_size=64))
def test_bytes_are_accepted_exactly_when_they_are_utf8(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        if error.reason == "unexpected end of data":
            expected = f"incomplete utf-8 byte sequence from index {error.start}"
        else:
            expected = f"invalid utf-8 sequence of {error.end - error.start} bytes from index {error.start}"
        with pytest.raises(ValueError) as excinfo:
            V.encrypt(data)
        assert excinfo.value.args == (expected,)
    else:
        assert V.decrypt(V.encrypt(data)) == data


@pytest.mark.parametrize("data, message", [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"abc\xe2\x82", "incomplete utf-8 byte sequence from index 3"),
    (b"\xf0\x9f\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"),
    (b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"a" * 1000 + b"\xc3", "incomplete utf-8 byte sequence from index 1000"),
    (b"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
])
def test_encrypt_rejects_invalid_utf8(data, message):
    with pytest.raises(ValueError) as excinfo:
        V.encrypt(data)
    assert excinfo.value.args == (message,)


@pytest.mark.parametrize("size", [0, 1, 2, 3, 4, 5, 99, 100, 101, 3071, 3072, 3073, 10000])
def test_token_shape(size):
    data = bytes(string.ascii_letters.encode() * (size // 52 + 1))[:size]
    token = V.encrypt(data)
    match = TOKEN_SHAPE.match(token)
    assert match, token
    offset, body, tag = match.groups()
    assert 0 <= int(offset) <= 99 and str(int(offset)) == offset
    assert len(body) == 4 * ((size + 2) // 3)
    assert body.endswith({0: "", 1: "==", 2: "="}[size % 3]) and not body.endswith({0: "=", 1: "===", 2: "=="}[size % 3])
    assert tag[-1] in TAG_LAST
    assert tag == tag_of(KEY, int(offset), body)
    assert token.isascii()


def test_empty_data_has_an_empty_body():
    token = V.encrypt(b"")
    offset, body, tag = parts(token)
    assert body == ""
    assert f"{offset}..{tag}" == token
    assert V.decrypt(token) == b""


def test_byte_i_and_byte_i_plus_100_use_the_same_row():
    data = bytes(range(27, 127)) + bytes([27])  # 101 ASCII bytes, the last equal to the first
    substituted = body_bytes(V.encrypt(data))
    assert substituted[0] == substituted[100]
    token = V.encrypt(b"\x00" * 300)
    substituted = body_bytes(token)
    for i in range(200):
        assert substituted[i] == substituted[i + 100]
    assert len(set(substituted[:100])) > 1


def test_data_with_nul_and_bytes_subclasses():
    class Sub(bytes):
        pass

    assert V.decrypt(V.encrypt(b"a\x00b")) == b"a\x00b"
    assert V.decrypt(V.encrypt(Sub(b"sub"))) == b"sub"

    class Text(str):
        pass

    assert V.decrypt(Text(V.encrypt(b"text"))) == b"text"


def test_start_rows_are_uniform():
    counts = [0] * 100
    for _ in range(20000):
        counts[parts(V.encrypt(b""))[0]] += 1
    # 200 expected per row; these bounds are more than eight standard deviations wide.
    assert min(counts) > 80 and max(counts) < 320, counts


@functools.cache
def rows(step):
    """The rows of the object with this module's key and `step`, as its encrypt shows them."""
    return RowModel(Velmor(step, key=KEY))


def message_read_as(mine, theirs, start, shape):
    """An ASCII message that `theirs` encrypts, from row `start`, into a body that `mine`
    reads as ASCII where `shape` has "a" and as a byte above 0x7F where it has "x"; and
    what `mine` reads. Each byte is the first letter, digit or space that fits."""
    message = bytearray()
    for i, wanted in enumerate(shape):
        row = (start + i) % ROWS
        for byte in (string.ascii_letters + string.digits + " ").encode():
            read = mine.inverse[row].get(theirs.forward[row][byte], 0xFF)
            if (read < 0x80) == (wanted == "a"):
                message.append(byte)
                break
        else:
            raise AssertionError(f"no ASCII byte reads as {wanted!r} in row {row}")
    return bytes(message), mine.read(start, theirs.encode(start, message))


READ = "the bytes read"


# Tokens made with this key and another step, from row 95 so that the rows wrap around.
# This object reads them as ASCII throughout ("a"), which it returns, or as ASCII but for
# one byte above 0x7F ("x"), which no UTF-8 text holds alone.
@pytest.mark.parametrize("step, shape, answer", [
    (8, "a" * 20, READ),
    (200, "a" * 44, READ),
    (8, "x" + "a" * 19, UTF8_INVALID),
    (200, "a" * 10 + "x" + "a" * 9, UTF8_INVALID),
    (200, "a" * 19 + "x", UTF8_INVALID),
])
def test_a_token_of_another_step_is_read_through_this_objects_rows(step, shape, answer):
    start = 95
    message, reading = message_read_as(rows(7), rows(step), start, shape)
    token = encrypt_at_row(Velmor(step, key=KEY), message, start)
    offset, body, tag = parts(token)
    # The step plays no part in the tag: this object's key verifies it.
    assert tag == tag_of(KEY, offset, body)
    assert body_bytes(token) == rows(step).encode(start, message)
    # The other step's rows are not this object's.
    assert reading != message
    expected = reading if answer == READ else UTF8_INVALID
    assert utf8_answer(reading) == expected  # the reading is of the kind the case is about
    assert decrypt_answer(V, token) == expected


GENUINE = encrypt_at_row(V, b"genuine token", 5)


@pytest.mark.parametrize("token, message", [
    ("", INVALID_TOKEN),
    ("nothing", INVALID_TOKEN),
    ("5.one-dot", INVALID_TOKEN),
    ("..", INVALID_TOKEN),
    ("." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("-5." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    (" 5." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("5 ." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("++5." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("+." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("0x5." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("\u0665." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    ("18446744073709551616." + GENUINE.split(".", 1)[1], INVALID_TOKEN),
    # The offset is checked before the tag, and the tag before the body.
    ("x.!!!.bad", INVALID_TOKEN),
    ("5.!!!.bad", DATA_MODIFIED),
    ("18446744073709551615." + GENUINE.split(".", 1)[1], DATA_MODIFIED),
    ("6." + GENUINE.split(".", 1)[1], DATA_MODIFIED),
    ("95." + GENUINE.split(".", 1)[1], DATA_MODIFIED),
    (GENUINE + ".more", DATA_MODIFIED),
    (GENUINE + "\n", DATA_MODIFIED),
    (GENUINE + " ", DATA_MODIFIED),
    (GENUINE + "=", DATA_MODIFIED),
    (GENUINE[:-1], DATA_MODIFIED),
    (GENUINE + "A", DATA_MODIFIED),
    (" " + GENUINE, INVALID_TOKEN),
])
def test_rejections(token, message):
    assert rejection(V, token) == message


def test_offset_text_is_authenticated_by_value():
    rest = GENUINE.split(".", 1)[1]
    for offset_text in ("05", "+5", "+0005", "0" * 40 + "5"):
        assert V.decrypt(f"{offset_text}.{rest}") == b"genuine token"


def test_every_single_character_change_is_detected():
    offset, body, tag = parts(GENUINE)
    alphabet = string.ascii_letters + string.digits + "-_="
    start = len(str(offset)) + 1
    for i in range(start, len(GENUINE)):
        if GENUINE[i] == ".":
            continue
        for replacement in {alphabet[(alphabet.index(GENUINE[i]) + 1) % len(alphabet)], "+", "/", "="}:
            if replacement == GENUINE[i]:
                continue
            changed = GENUINE[:i] + replacement + GENUINE[i + 1:]
            assert rejection(V, changed) == DATA_MODIFIED, changed


def test_last_tag_symbol_must_leave_its_unused_bits_zero():
    offset, body, tag = parts(GENUINE)
    index = TAG_LAST.index(tag[-1])
    for symbol in string.ascii_letters + string.digits + "-_":
        if symbol == tag[-1]:
            continue
        assert rejection(V, f"{offset}.{body}.{tag[:-1]}{symbol}") == DATA_MODIFIED


def test_foreign_keys_are_detected():
    for key in (41, 43, 0, 2**64 - 1):
        assert rejection(Velmor(7, key=key), GENUINE) == DATA_MODIFIED


@pytest.mark.parametrize("offset_text", ["100", "101", "12345", "18446744073709551615", "0100"])
def test_verified_offsets_beyond_the_rows(offset_text):
    body = parts(GENUINE)[1]
    assert rejection(V, forge(KEY, offset_text, body)) == INVALID_TOKEN
    assert V.decrypt(forge(KEY, offset_text, "")) == b""


@pytest.mark.parametrize("body", ["abc", "ab", "a", "abcde", "ab=c", "abc==", "a===", "AF==", "ABD=", "ab+/", "ab c"])
def test_verified_bodies_that_are_not_canonical_base64(body):
    assert rejection(V, forge(KEY, "5", body)) == BASE64_INVALID


def forged_reading_as(plain, start):
    """A token with this key's tag whose body this module's object reads as `plain`."""
    coded = rows(7).encode(start, plain)
    return forge(KEY, str(start), base64.urlsafe_b64encode(coded).decode("ascii"))


@pytest.mark.parametrize("start", [0, 63, 99])
@pytest.mark.parametrize("plain", [
    b"\x80", b"abc\xbf", b"\xc3", b"ab\xe2\x82", b"\xc3\xa9\xa9", b"\xed\xa0\x80",
    b"\xe0\x80\x80", b"\xc0\x80", b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xff",
    b"a" * 150 + b"\x80" + b"a" * 20,
])
def test_verified_bodies_that_read_as_invalid_utf8(plain, start):
    assert rejection(V, forged_reading_as(plain, start)) == UTF8_INVALID


# Any bytes, and the UTF-8 forms of text, lone surrogates included (which UTF-8 excludes).
READINGS = st.one_of(st.binary(max_size=48),
                     st.text(max_size=24).map(lambda text: text.encode("utf-8", "surrogatepass")))


@given(READINGS, st.integers(0, ROWS - 1))
@settings(max_examples=scaled(300, 50))
def test_verified_bodies_are_accepted_exactly_when_they_read_as_utf8(plain, start):
    # CPython's decoder decides: the bytes read if it takes them, the UTF-8 refusal if not.
    assert decrypt_answer(V, forged_reading_as(plain, start)) == utf8_answer(plain)
