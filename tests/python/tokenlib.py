"""What a test knows about tokens from the outside: the format and the tag, computed with
the standard library, and an object's rows as its encrypt shows them."""

import base64
import hashlib
import hmac

# The four ways decrypt refuses a token.
INVALID_TOKEN = "Invalid token"
DATA_MODIFIED = "The data has been modified."
BASE64_INVALID = "base64 is invalid"
UTF8_INVALID = "UTF-8 invalid"


def tag_of(key, offset, body):
    mac_key = key.to_bytes(8, "big") + offset.to_bytes(8, "big")
    digest = hmac.new(mac_key, body.encode("ascii"), hashlib.sha256).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def forge(key, offset_text, body, offset=None):
    """A token whose tag is right for `key`, with any offset text and body."""
    value = int(offset_text) if offset is None else offset
    return f"{offset_text}.{body}.{tag_of(key, value, body)}"


def parts(token):
    offset, body, tag = token.split(".")
    return int(offset), body, tag


def body_bytes(token):
    return base64.urlsafe_b64decode(parts(token)[1])


def encrypt_at_row(velmor, data, row, attempts=20000):
    """Encrypts until the start row drawn is `row`."""
    for _ in range(attempts):
        token = velmor.encrypt(data)
        if parts(token)[0] == row:
            return token
    raise AssertionError(f"row {row} never drawn in {attempts} attempts")


ROWS = 100

# Characters whose UTF-8 forms hold, between them, every byte that can occur in UTF-8:
# every ASCII character; U+0080..U+00BF for C2 and every continuation byte; one
# character for each other lead byte.
CARRIERS = ([chr(b) for b in range(0x80)] + [chr(c) for c in range(0x80, 0xC0)]
                   + [chr((lead - 0xC0) << 6) for lead in range(0xC3, 0xE0)]
                   + ["\u0800"] + [chr((lead - 0xE0) << 12) for lead in range(0xE1, 0xF0)]
                   + ["\U00010000", "\U00040000", "\U00080000", "\U000C0000", "\U00100000"])
NEVER_UTF8 = bytes([0xC0, 0xC1, *range(0xF5, 0x100)])


class RowModel:
    """An object's rows as its encrypt shows them from the outside: byte i of a text that
    starts at row r goes through row (r + i) mod 100, each row a permutation of the 256
    byte values.

    One text carries every byte that can occur in UTF-8 through every row: each
    character's UTF-8 form, padded with "a" to 1, 3 or 7 bytes (lengths prime to 100),
    repeated 100 times. What the rows do with the 13 bytes that never occur in UTF-8 is
    not seen, only which 13 coded bytes are left for them in each row."""

    def __init__(self, velmor):
        units = []
        for character in CARRIERS:
            unit = character.encode("utf-8")
            unit += b"a" * ({1: 1, 2: 3, 3: 3, 4: 7}[len(unit)] - len(unit))
            units.append(unit * ROWS)
        data = b"".join(units)
        start, body, _ = parts(velmor.encrypt(data))
        coded = base64.urlsafe_b64decode(body)
        self.forward = [{} for _ in range(ROWS)]
        for i, (plain, out) in enumerate(zip(data, coded)):
            seen = self.forward[(start + i) % ROWS].setdefault(plain, out)
            assert seen == out, f"row {(start + i) % ROWS} maps byte {plain} two ways"
        self.inverse = [{out: plain for plain, out in row.items()} for row in self.forward]
        for row, inverse in zip(self.forward, self.inverse):
            assert len(row) == 256 - len(NEVER_UTF8) == len(inverse), "a row is not a permutation"
        # For each row, a coded byte that reads as one of the bytes never in UTF-8.
        self.unseen = [min(set(range(256)) - set(inverse)) for inverse in self.inverse]

    def encode(self, start, plain):
        """The coded bytes of `plain` from row `start`; a byte never in UTF-8 becomes a
        coded byte that reads back as one (not necessarily the same one)."""
        rows = [(start + i) % ROWS for i in range(len(plain))]
        return bytes(self.forward[r].get(b, self.unseen[r]) for r, b in zip(rows, plain))

    def read(self, start, coded):
        """What this object's rows make of `coded` from row `start`, with 0xFF standing
        for any byte never in UTF-8."""
        rows = [(start + i) % ROWS for i in range(len(coded))]
        return bytes(self.inverse[r].get(c, 0xFF) for r, c in zip(rows, coded))


def decrypt_answer(velmor, token):
    """What decrypt returns, or the message of the ValueError it raises."""
    try:
        return velmor.decrypt(token)
    except ValueError as error:
        assert type(error) is ValueError, error
        (message,) = error.args
        return message


def utf8_answer(plain):
    """The answer to a token whose tag verifies and whose body reads as `plain`: the bytes
    if CPython's decoder takes them as UTF-8, otherwise the UTF-8 refusal."""
    try:
        plain.decode("utf-8")
    except UnicodeDecodeError:
        return UTF8_INVALID
    return plain
