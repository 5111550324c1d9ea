"""Checked with `mypy --strict` against the installed stub; never run.

Every `type: ignore[code]` below marks a call the stub must reject: under --strict an
ignore that suppresses nothing is itself an error, so a stub that grew too permissive
fails the check as surely as one that rejects the good calls.
"""

from typing import assert_type

import velmors
from velmors import Velmor


class Step:
    def __index__(self) -> int:
        return 7


def good_calls() -> None:
    assert_type(velmors.__all__, list[str])
    v = Velmor(7, key_env="VELMORS_KEY")
    assert_type(v, Velmor)
    assert_type(Velmor(step=Step(), key=2**64 - 1), Velmor)
    assert_type(Velmor(True, 5, None), Velmor)
    token = v.encrypt(b"hello")
    assert_type(token, str)
    assert_type(v.decrypt(token), bytes)
    assert_type(v.encrypt(data=b""), str)
    assert_type(v.decrypt(token=token), bytes)


def calls_the_stub_rejects(v: Velmor) -> None:
    v.encrypt("text")  # type: ignore[arg-type]
    v.encrypt(bytearray(b"x"))  # type: ignore[arg-type]
    v.decrypt(b"1.AA==.tag")  # type: ignore[arg-type]
    v.encrypt(text=b"x")  # type: ignore[call-arg]
    v.decrypt(v.encrypt(b"x"), 1)  # type: ignore[call-arg]
    Velmor()  # type: ignore[call-arg]
    Velmor(1.5, key=1)  # type: ignore[arg-type]
    Velmor(1, key="5")  # type: ignore[arg-type]
    Velmor(1, key_env=b"NAME")  # type: ignore[arg-type]
    Velmor(1, seed=5)  # type: ignore[call-arg]
    v.key  # type: ignore[attr-defined]


class Sub(Velmor):  # type: ignore[misc]
    pass
