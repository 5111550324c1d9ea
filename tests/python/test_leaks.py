"""Repeated successes and failures, each checked, leave the process's memory and the type's
reference count flat."""

import gc
import sys

import pytest

from velmors import Velmor

from campaign import scaled
from memlib import MiB, growth
from tokenlib import DATA_MODIFIED

KEY_ENV = "VELMORS_LEAK_KEY"


def expect(outcome, call):
    """A call that must return an instance of `outcome`, or raise exactly `outcome`."""
    def run():
        try:
            result = call()
        except BaseException as error:
            if type(error) is not outcome:
                raise AssertionError(f"{type(error).__name__} instead of {outcome.__name__}") from error
        else:
            if not isinstance(result, outcome):
                raise AssertionError(f"{result!r} instead of {outcome.__name__}")
    return run


CONSTRUCTOR_CALLS = [
    expect(Velmor, lambda: Velmor(7, key=42)),
    expect(Velmor, lambda: Velmor(7, key_env=KEY_ENV)),
    expect(OverflowError, lambda: Velmor(300, key=1)),
    expect(OverflowError, lambda: Velmor(1, key=-1)),
    expect(TypeError, lambda: Velmor(1, key=1, key_env=5)),
    expect(UnicodeEncodeError, lambda: Velmor(1, key=1, key_env="\udc80")),
    expect(ValueError, lambda: Velmor(1)),
    expect(ValueError, lambda: Velmor(1, key_env="VELMORS_LEAK_UNSET")),
    expect(TypeError, lambda: Velmor(1, 2, 3, 4)),
    expect(TypeError, lambda: Velmor(1, seed=2)),
    expect(TypeError, lambda: Velmor(1, **{"\udc80": 2})),
    expect(TypeError, lambda: Velmor(1, step=2)),
    expect(TypeError, lambda: Velmor()),
]

V = Velmor(7, key=42)
LARGE = "\u00e9t\u00e9 \u20ac ".encode() * 300  # 3000 bytes
LARGE_TOKEN = V.encrypt(LARGE)


def decrypts_large():
    if V.decrypt(LARGE_TOKEN) != LARGE:
        raise AssertionError("the large token did not decrypt to its text")


def modified(token):
    def run():
        try:
            V.decrypt(token)
        except ValueError as error:
            if error.args != (DATA_MODIFIED,):
                raise AssertionError(error.args) from error
        else:
            raise AssertionError(f"{token!r} accepted")
    return run


METHOD_CALLS = [
    expect(str, lambda: V.encrypt(LARGE)),
    decrypts_large,
    expect(TypeError, lambda: V.encrypt()),
    expect(TypeError, lambda: V.encrypt(b"x", b"y")),
    expect(TypeError, lambda: V.encrypt("text")),
    expect(TypeError, lambda: V.encrypt(data=None)),
    expect(ValueError, lambda: V.encrypt(b"\xff\xfe" * 100)),
    expect(ValueError, lambda: V.encrypt(LARGE + b"\xff")),
    expect(TypeError, lambda: V.decrypt(None)),
    expect(UnicodeEncodeError, lambda: V.decrypt("1.\udc80.x")),
    expect(TypeError, lambda: V.decrypt(token=b"x")),
    expect(TypeError, lambda: V.decrypt(tok="x")),
    expect(ValueError, lambda: V.decrypt("x" * 1000)),
    modified("1..AAAA"),
    modified(LARGE_TOKEN[:-1] + ("A" if LARGE_TOKEN[-1] != "A" else "E")),
]


def calling(calls):
    def one_round():
        for call in calls:
            call()
    return one_round


@pytest.fixture
def leak_key(monkeypatch):
    monkeypatch.setenv(KEY_ENV, "12345")


# Each bound is a floor for the allocator's own steps plus a budget per round that neither
# a plain interpreter, AddressSanitizer's allocator nor the free-threaded interpreter's
# comes near; a fault that keeps memory on every round crosses it at every scale.


def test_constructions_and_failures_do_not_leak(leak_key):
    # Measured: resident memory added by the rounds after a warm-up quarter, every call's
    # outcome checked. A lost row set alone is 51200 bytes and two constructions per round
    # succeed, so one would add 100 KB per round, 30 MB over the fewest rounds run.
    rounds = scaled(3000, 300)
    # Garbage left by earlier tests may still hold instances; collect it before counting.
    gc.collect()
    refs_before = sys.getrefcount(Velmor)
    added = growth(calling(CONSTRUCTOR_CALLS), rounds)
    assert added < 1 * MiB + 512 * rounds, added
    assert sys.getrefcount(Velmor) == refs_before


def test_method_calls_do_not_leak():
    # Measured: resident memory added by the rounds after a warm-up quarter, every call's
    # outcome checked. The successes carry 3000 bytes each way, so keeping a buffer would
    # add at least 3 KB per round; the failures raise 13 exceptions per round.
    rounds = scaled(20000, 2000)
    gc.collect()
    refs_before = sys.getrefcount(Velmor)
    added = growth(calling(METHOD_CALLS), rounds)
    assert added < 1 * MiB + 128 * rounds, added
    assert sys.getrefcount(Velmor) == refs_before
