"""The velmors token layout written in Python on the standard library's C primitives: what a
user would write instead of the extension module.

    token = <start row 0..99> "." <body> "." <tag>

- body: the substituted bytes as padded URL-safe Base64 (empty for empty data);
- tag: HMAC-SHA-256 of the body text, keyed with the 8-byte big-endian key followed by the
  8-byte big-endian start row, as unpadded URL-safe Base64 (43 characters);
- byte i of the data goes through row (start + i) mod 100.

The 100 rows here are shuffles from `random.Random`, not the extension's rows, so tokens are not
interchangeable with velmors' (tags are computed the same way); the point is the cost of the
same work done with `bytes.translate`, `base64`, `hmac` and `hashlib`.

Substitution is 100 `bytes.translate` calls, one per row, each on the strided slice
`data[j::100]` (all bytes that go through the same row), written back into one `bytearray` by
slice assignment.
"""

import base64
import binascii
import hmac
import random
import secrets

ROWS = 100


class PyScheme:
    """Same constructor shape and methods as `velmors.Velmor`."""

    def __init__(self, step, key):
        if not 0 <= key < 1 << 64:
            raise OverflowError("key out of range")
        self._key_bytes = key.to_bytes(8, "big")
        rng = random.Random(key * 256 + (step & 0xFF))
        forward, inverse = [], []
        for _ in range(ROWS):
            row = list(range(256))
            rng.shuffle(row)
            back = [0] * 256
            for plain, coded in enumerate(row):
                back[coded] = plain
            forward.append(bytes(row))
            inverse.append(bytes(back))
        self._forward = tuple(forward)
        self._inverse = tuple(inverse)

    def _mac_key(self, start):
        return self._key_bytes + start.to_bytes(8, "big")

    @staticmethod
    def _substitute(data, tables, start):
        out = bytearray(len(data))
        for j in range(min(ROWS, len(data))):
            out[j::ROWS] = data[j::ROWS].translate(tables[(start + j) % ROWS])
        return out

    def encrypt(self, data):
        data = bytes(data)
        try:
            data.decode("utf-8")
        except UnicodeDecodeError as error:
            raise ValueError(str(error)) from None
        start = secrets.randbelow(ROWS)
        body = base64.urlsafe_b64encode(self._substitute(data, self._forward, start))
        tag = hmac.digest(self._mac_key(start), body, "sha256")
        tag_text = base64.urlsafe_b64encode(tag).rstrip(b"=")
        return f"{start}.{body.decode('ascii')}.{tag_text.decode('ascii')}"

    def decrypt(self, token):
        parts = token.split(".")
        if len(parts) != 3 or not parts[0].isdigit() or not parts[0].isascii():
            raise ValueError("Invalid token")
        start = int(parts[0])
        if start >= 1 << 64:
            raise ValueError("Invalid token")
        try:
            body = parts[1].encode("ascii")
            tag_text = parts[2].encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("The data has been modified.") from None
        expected = base64.urlsafe_b64encode(hmac.digest(self._mac_key(start), body, "sha256")).rstrip(b"=")
        if not hmac.compare_digest(expected, tag_text):
            raise ValueError("The data has been modified.")
        if start >= ROWS and body:
            raise ValueError("Invalid token")
        try:
            coded = base64.b64decode(body, altchars=b"-_", validate=True)
        except binascii.Error:
            raise ValueError("base64 is invalid") from None
        plain = self._substitute(coded, self._inverse, start)
        try:
            plain.decode("utf-8")
        except UnicodeDecodeError:
            raise ValueError("UTF-8 invalid") from None
        return bytes(plain)
