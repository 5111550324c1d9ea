"""What a test knows about tokens from the outside: the format and the tag, computed with
the standard library."""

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
