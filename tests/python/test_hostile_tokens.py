"""A hundred thousand mutated tokens (VELMORS_TEST_SCALE times as many, at least ten
thousand): each one is answered exactly as the token rules say (the original plaintext,
or ValueError with the one right message, or UnicodeEncodeError for text that has no
UTF-8 form), nothing else ever escapes, and memory stays flat.

The expected answer is worked out from the outside: cut at the first two full stops, a
strict decimal offset, and the HMAC tag computed with the standard library. A token whose
tag verifies can only carry the offset and body of a token made with the key, so its
answer is the one that token got before any mutation."""

import base64
import hashlib
import hmac
import random
import re

from velmors import Velmor

from campaign import scaled
from memlib import MiB, growth
from tokenlib import BASE64_INVALID, DATA_MODIFIED, INVALID_TOKEN, UTF8_INVALID, forge

KEY = 0x5EC0_0DE5_CAFE_F00D
V = Velmor(13, key=KEY)
MESSAGES = {INVALID_TOKEN, DATA_MODIFIED, BASE64_INVALID, UTF8_INVALID}
ENCODE_ERROR = "UnicodeEncodeError"
TOKENS = scaled(100_000, 10_000)
# Each answer occurs at least this often; the rarest, base64 is invalid, comes about 23
# times in 10,000 tokens.
LEAST_SEEN = scaled(50, 5)
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
EXTRA_CHARS = ".=+/ \t\n\x00\x7fé€\u0665\u200b\ufeff\U0001F600\ud800\udc00\udfff"
OFFSET_TEXTS = ["18446744073709551615", "18446744073709551616", "9" * 100, "-1", "+5", "++5",
                "0" * 60 + "7", "+", "", " 5", "5 ", "0x5", "1e3", "\u0665", "100", "99"]
DECIMAL = re.compile(r"\+?[0-9]+")  # [0-9]: ASCII digits only, unlike \d and int()
SURROGATE = re.compile("[\ud800-\udfff]")


def unpadded(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def tag_text(offset, body):
    """The tag of any body text, ASCII or not: the HMAC covers its UTF-8 bytes."""
    mac_key = KEY.to_bytes(8, "big") + offset.to_bytes(8, "big")
    return unpadded(hmac.digest(mac_key, body.encode("utf-8"), hashlib.sha256))


def strict_offset(text):
    if not DECIMAL.fullmatch(text):
        return None
    value = int(text.lstrip("+"))
    return value if value < 2**64 else None


def source_tokens(rng):
    """Tokens made with the key, and the answer each one gets, keyed by (offset, body)."""
    texts = [b"", b"a", b"hello", "h\u00e9llo w\u00f6rld \u20ac \U0001D11E".encode(),
             bytes(range(32, 127)), "\u65e5\u672c\u8a9e".encode() * 40, b"\x00\x01\x7f"]
    tokens = [V.encrypt(text) for text in texts for _ in range(4)]
    # Tags made with the key over bodies encrypt never writes, so that the answers behind
    # the tag (bad Base64, rows that do not exist, bytes that are not UTF-8) occur too.
    for body in ["abc", "ab=c", "AF==", "AAA=", "a===", "ab+/", "AAAA", "____"]:
        tokens.append(forge(KEY, str(rng.randrange(100)), body))
    for offset_text in ["100", "18446744073709551615", "7"]:
        tokens.append(forge(KEY, offset_text, "AAAAAAAA"))
    for _ in range(16):
        body = unpadded(rng.randbytes(rng.randrange(1, 40)))
        body += "=" * (-len(body) % 4)
        tokens.append(forge(KEY, str(rng.randrange(100)), body))
    answers = {}
    for token in tokens:
        offset_text, body, _ = token.split(".")
        try:
            answers[(int(offset_text), body)] = V.decrypt(token)
        except ValueError as error:
            answers[(int(offset_text), body)] = error.args[0]
    return tokens, answers


def expected_answer(token, answers):
    if SURROGATE.search(token):
        return ENCODE_ERROR  # the text has no UTF-8 form; nothing else is looked at
    fields = token.split(".", 2)
    if len(fields) < 3:
        return INVALID_TOKEN
    offset_text, body, tag = fields
    offset = strict_offset(offset_text)
    if offset is None:
        return INVALID_TOKEN
    if tag != tag_text(offset, body):
        return DATA_MODIFIED
    return answers[(offset, body)]  # a verified tag that no source made would be a forgery


def random_char(rng):
    return rng.choice(ALPHABET) if rng.random() < 0.6 else rng.choice(EXTRA_CHARS)


def mutate(token, rng, tokens):
    """One hostile change to a token."""
    kind = rng.randrange(12)
    i = rng.randrange(len(token) + 1)
    if kind == 0 and token:  # flip one bit of one character, anywhere in the code space
        j = rng.randrange(len(token))
        code = ord(token[j]) ^ (1 << rng.randrange(21))
        return token[:j] + chr(min(code, 0x10FFFF)) + token[j + 1:]
    if kind == 1:  # truncate at either end
        return token[:i] if rng.random() < 0.5 else token[i:]
    if kind == 2:  # insert
        return token[:i] + "".join(random_char(rng) for _ in range(rng.randrange(1, 4))) + token[i:]
    if kind == 3 and token:  # delete
        return token[:i] + token[i + rng.randrange(1, 4):]
    fields = token.split(".")
    if kind == 4:  # swap, repeat or borrow fields
        other = rng.choice(tokens).split(".")
        fields = [rng.choice(fields + other) for _ in range(rng.choice([2, 3, 3, 3, 4]))]
        return ".".join(fields)
    if kind == 5:  # offsets that are huge, signed, padded or not decimal at all
        return ".".join([rng.choice(OFFSET_TEXTS + [str(rng.randrange(2**70))])] + fields[1:])
    if kind == 6:  # non-ASCII text in place of part of the token
        j = rng.randrange(len(token) + 1)
        text = "".join(chr(rng.randrange(0x80, 0x30000)) for _ in range(rng.randrange(1, 5)))
        return token[:min(i, j)] + text + token[max(i, j):]
    if kind == 7:  # a lone surrogate
        return token[:i] + chr(rng.randrange(0xD800, 0xE000)) + token[i:]
    if kind == 8:  # extra full stops
        return token[:i] + "." * rng.randrange(1, 3) + token[i:]
    if kind == 9:  # empty fields
        j = rng.randrange(len(fields))
        fields[j] = ""
        return ".".join(fields)
    if kind == 10:  # a fresh tag of the right shape
        return ".".join(fields[:-1] + ["".join(rng.choice(ALPHABET) for _ in range(43))])
    # kind 11: the offset text written another way, or pure noise
    if rng.random() < 0.5 and fields[0].isdigit():
        fields[0] = rng.choice(["0", "00", "+", "+0"]) + fields[0]
        return ".".join(fields)
    return "".join(random_char(rng) for _ in range(rng.randrange(0, 80)))


def answer_of(token):
    try:
        return V.decrypt(token)
    except ValueError as error:
        if isinstance(error, UnicodeEncodeError):
            assert error.__notes__ == ["while processing 'token'"], (token, error)
            return ENCODE_ERROR
        assert type(error) is ValueError and not hasattr(error, "__notes__"), (token, error)
        (message,) = error.args
        assert message in MESSAGES, (token, message)
        return message


def test_mutated_tokens_get_exactly_the_right_answer_and_memory_stays_flat():
    rng = random.Random(0x7E57)
    tokens, answers = source_tokens(rng)
    seen = {}

    def one_token():
        token = rng.choice(tokens)
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            token = mutate(token, rng, tokens)
        answer = answer_of(token)
        expected = expected_answer(token, answers)
        assert answer == expected, (token, answer, expected)
        kind = "plaintext" if isinstance(answer, bytes) else answer
        seen[kind] = seen.get(kind, 0) + 1

    # Measured with memlib.growth: resident memory kept by the last four fifths of the
    # campaign, after a warm-up fifth. Beside the decrypt calls the campaign allocates and
    # frees many strings per token, on which AddressSanitizer's allocator alone keeps
    # about 8 bytes a token (its records of allocating stacks). The budget, 1 MB plus 32
    # bytes a token, is crossed by an exception or a copy of the token kept per call at
    # full scale, and by anything of 200 bytes or more kept per call at a tenth.
    measured = TOKENS - TOKENS // 5
    kept = growth(one_token, measured)
    assert kept < 1 * MiB + 32 * measured, kept
    # The campaign reached every answer, each many times.
    assert set(seen) == MESSAGES | {ENCODE_ERROR, "plaintext"}, seen
    assert min(seen.values()) >= LEAST_SEEN, seen
