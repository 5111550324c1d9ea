"""Short, URL-safe, tamper-evident text tokens for UTF-8 bytes.

A token is ``offset.body.tag``: the start row (0..99), the substituted bytes in padded
URL-safe Base64, and an HMAC-SHA-256 tag over the body keyed by the key and the offset.
"""

from typing import Self, SupportsIndex, final

__all__ = ["Velmor"]

@final
class Velmor:
    """Encrypts UTF-8 bytes to tokens and decrypts them, under one 64-bit key.

    Immutable once made; one instance may be shared by any number of threads.
    The class cannot be subclassed.
    """

    def __new__(cls, step: SupportsIndex, key: SupportsIndex | None = None, key_env: str | None = None) -> Self:
        """Derives the substitution rows from the key and ``step``.

        ``step`` is 0..255. ``key`` is 0..2**64-1 and wins over ``key_env``, the name of
        an environment variable holding the key in decimal, read once, here.

        Raises:
            ValueError: "The key or key_env must be passed" (both are None);
                "The value of key_env is invalid." (variable unset, empty, or not a
                decimal 0..2**64-1).
            OverflowError: ``step`` or ``key`` out of range (note "while processing 'step'").
            TypeError: an argument of the wrong type (``key_env`` must be a str even when
                ``key`` is given).
        """

    def encrypt(self, data: bytes) -> str:
        """Returns an ASCII token for ``data``, which must be valid UTF-8.

        Raises:
            ValueError: ``data`` is not UTF-8, e.g. "invalid utf-8 sequence of 1 bytes
                from index 0" or "incomplete utf-8 byte sequence from index 3".
            TypeError: ``data`` is not bytes (bytearray and memoryview are refused).
        """

    def decrypt(self, token: str) -> bytes:
        """Returns the bytes that ``token`` carries, after checking its tag.

        Raises:
            ValueError: "Invalid token" (not offset.body.tag, or a bad offset);
                "The data has been modified." (the tag does not verify: any change,
                or another key); "base64 is invalid" / "UTF-8 invalid" (only for
                tokens made with this key by something other than ``encrypt``).
            TypeError: ``token`` is not a str.
        """
