"""What the benchmarks run: the implementations compared, all under one key, the texts they
encrypt, and the two hashing floors they are held against."""

import base64
import functools
import hashlib
import hmac

from pyscheme import PyScheme

KEY = 0x0123456789ABCDEF
STEP = 7

IMPLS = ("velmors", "fernet", "pyscheme")

TEXT_KINDS = ("ascii", "multibyte")
TEXT_LABELS = {"ascii": "ASCII", "multibyte": "multi-byte UTF-8"}

ASCII_UNIT = "The quick brown fox jumps over the lazy dog; 0123456789 pack my box.\n"
MULTIBYTE_UNIT = (
    "Crème brûlée à la façon de Ærøskøbing, naïve. "
    "Съешь же ещё этих мягких французских булок. "
    "東京の天気は晴れ、春眠不觉晓。 "
    "🙂🚀🌍✨ "
)


def make_text(kind, size):
    """`size` bytes of valid UTF-8: ASCII prose, or the multi-byte mix cut at a character
    boundary and topped up with spaces."""
    unit = (ASCII_UNIT if kind == "ascii" else MULTIBYTE_UNIT).encode("utf-8")
    data = unit * (size // len(unit) + 1)
    cut = size
    while cut > 0 and cut < len(data) and data[cut] & 0xC0 == 0x80:
        cut -= 1
    data = data[:cut] + b" " * (size - cut)
    assert len(data) == size
    return data


def make_impl(name):
    """An instance of one of IMPLS with encrypt(bytes) and decrypt(token) under KEY. velmors
    and cryptography are imported only here, so that a run that does not need one works
    without it."""
    if name == "velmors":
        import velmors

        return velmors.Velmor(STEP, key=KEY)
    if name == "fernet":
        from cryptography.fernet import Fernet

        return Fernet(base64.urlsafe_b64encode(KEY.to_bytes(8, "big") * 4))
    if name == "pyscheme":
        return PyScheme(STEP, key=KEY)
    raise ValueError(name)


def sha256_digest(body):
    """The floor for large data: every token hashes its whole body."""
    return hashlib.sha256(body).digest()


# The floor for small data: one HMAC-SHA-256 call.
HMAC_KEY16 = bytes(range(16))
hmac_digest16 = functools.partial(hmac.digest, HMAC_KEY16, digest="sha256")
