"""Reference leaks, measured on a debug CPython (--with-pydebug) the way CPython's own
`-R` option measures them: every success and failure path of every entry point runs in
rounds; after warm-up rounds, further rounds must leave sys.gettotalrefcount() where it
was (zero references added on average), the interpreter's allocated blocks must not grow
in every round, and the process's memory must stay flat."""

import gc
import importlib
import importlib.util
import sys

import pytest

import velmors
from velmors import Velmor

from callers import Index
from campaign import scaled
from memlib import MiB, rss_bytes
from tokenlib import forge

pytestmark = pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"),
                                reason="needs a debug CPython (--with-pydebug)")

WARMUP_ROUNDS = 3
MEASURED_ROUNDS = 6
CALLS_PER_ROUND = scaled(20, 4)  # each call of a scenario, per round

KEY = 42
V = Velmor(7, key=KEY)
GENUINE = V.encrypt(b"genuine token")
ENV = "VELMORS_REFCOUNT_KEY"
SUB_BYTES = type("SubBytes", (bytes,), {})(b"subclass")
SUB_STR = type("SubStr", (str,), {})(GENUINE)
# Tokens with a valid tag that only something other than encrypt makes.
FORGED_EMPTY_BEYOND_ROWS = forge(KEY, "100", "")
FORGED_BEYOND_ROWS = forge(KEY, "100", "QUJD")
FORGED_BAD_BASE64 = [forge(KEY, "5", "abc"), forge(KEY, "5", "AF==")]


def forged_invalid_utf8():
    """A forged token whose body this key's rows read as bytes that are not UTF-8."""
    for offset in range(100):
        token = forge(KEY, str(offset), "gMD_" * 4)
        try:
            V.decrypt(token)
        except ValueError as error:
            if error.args == ("UTF-8 invalid",):
                return token
    raise AssertionError("no forged body reads as invalid UTF-8")


FORGED_INVALID_UTF8 = forged_invalid_utf8()


def raises(error_type, call, message=None):
    """A call that must raise error_type (with exactly `message`, if given)."""
    def run():
        try:
            call()
        except error_type as error:
            if message is not None and error.args != (message,):
                raise AssertionError(f"{error.args!r} instead of {message!r}")
        else:
            raise AssertionError(f"no {error_type.__name__} from {call}")
    return run


def returns(expected, call):
    """A call that must return `expected`."""
    def run():
        result = call()
        if result != expected:
            raise AssertionError(f"{result!r} instead of {expected!r}")
    return run


def note(error_type, call, argument):
    """A conversion failure, which must carry the argument's note."""
    def run():
        try:
            call()
        except error_type as error:
            if error.__notes__ != [f"while processing '{argument}'"]:
                raise AssertionError(error.__notes__)
        else:
            raise AssertionError(f"no {error_type.__name__} from {call}")
    return run


class NameWithoutText(str):
    def __str__(self):
        raise RuntimeError("no text")


class BadIndex:
    def __index__(self):
        return 1.5


def reimport():
    saved = sys.modules.pop("velmors")
    try:
        module = importlib.import_module("velmors")
        assert module.Velmor is Velmor and module is not saved
    finally:
        sys.modules["velmors"] = saved


SPEC = importlib.util.find_spec("velmors")


def load_from_spec():
    module = importlib.util.module_from_spec(SPEC)
    SPEC.loader.exec_module(module)
    assert module.Velmor is Velmor


SCENARIOS = {
    "constructor succeeds": [
        lambda: Velmor(7, key=42),
        lambda: Velmor(255, 2**64 - 1),
        lambda: Velmor(True, key=Index(5)),
        lambda: Velmor(Index(3), key=0, key_env=ENV),
        lambda: Velmor(step=1, key_env=ENV),
        lambda: Velmor(1, None, ENV),
        lambda: Velmor.__new__(Velmor, 1, key=2),
    ],
    "constructor conversion errors": [
        note(OverflowError, lambda: Velmor(256, key=1), "step"),
        note(OverflowError, lambda: Velmor(Index(-1), key=1), "step"),
        note(OverflowError, lambda: Velmor(2**64, key=1), "step"),
        note(TypeError, lambda: Velmor(1.0, key=1), "step"),
        note(TypeError, lambda: Velmor(None, key=1), "step"),
        note(OverflowError, lambda: Velmor(1, key=-1), "key"),
        note(OverflowError, lambda: Velmor(1, key=2**64), "key"),
        note(OverflowError, lambda: Velmor(1, key=Index(2**64)), "key"),
        note(TypeError, lambda: Velmor(1, key="5"), "key"),
        note(TypeError, lambda: Velmor(1, key=BadIndex()), "key"),
        note(TypeError, lambda: Velmor(1, key=1, key_env=5), "key_env"),
        note(TypeError, lambda: Velmor(1, key_env=b"NAME"), "key_env"),
        note(UnicodeEncodeError, lambda: Velmor(1, key=1, key_env="A\udc80"), "key_env"),
    ],
    "constructor key errors": [
        raises(ValueError, lambda: Velmor(1), "The key or key_env must be passed"),
        raises(ValueError, lambda: Velmor(1, key=None, key_env=None), "The key or key_env must be passed"),
        raises(ValueError, lambda: Velmor(1, key_env="VELMORS_REFCOUNT_UNSET"), "The value of key_env is invalid."),
        raises(ValueError, lambda: Velmor(1, key_env=""), "The value of key_env is invalid."),
        raises(ValueError, lambda: Velmor(1, key_env="A\0B"), "The value of key_env is invalid."),
        raises(ValueError, lambda: Velmor(1, key_env=ENV + "_BAD"), "The value of key_env is invalid."),
    ],
    "constructor binding errors": [
        raises(TypeError, lambda: Velmor()),
        raises(TypeError, lambda: Velmor(key=1)),
        raises(TypeError, lambda: Velmor(1, 2, 3, 4)),
        raises(TypeError, lambda: Velmor(1, 2, 3, 4, seed=1)),
        raises(TypeError, lambda: Velmor(1, seed=2)),
        raises(TypeError, lambda: Velmor(1, step=2)),
        raises(TypeError, lambda: Velmor(1, 2, key=1)),
        raises(TypeError, lambda: Velmor(1, **{"\udc80": 2})),
        raises(TypeError, lambda: Velmor(1, **{NameWithoutText("odd"): 2})),
        raises(TypeError, lambda: Velmor.__new__(Velmor, 1, step=1)),
        raises(TypeError, lambda: object.__new__(Velmor)),
    ],
    "encrypt succeeds": [
        lambda: V.encrypt(b""),
        lambda: V.encrypt(b"hello"),
        lambda: V.encrypt(data="é日本\U0001F600".encode()),
        lambda: V.encrypt(SUB_BYTES),
        lambda: V.encrypt(b"x" * 5000),
    ],
    "encrypt errors": [
        raises(ValueError, lambda: V.encrypt(b"\xff"), "invalid utf-8 sequence of 1 bytes from index 0"),
        raises(ValueError, lambda: V.encrypt(b"abc\xe2\x82"), "incomplete utf-8 byte sequence from index 3"),
        note(TypeError, lambda: V.encrypt("text"), "data"),
        note(TypeError, lambda: V.encrypt(data=bytearray(b"x")), "data"),
        note(TypeError, lambda: V.encrypt(None), "data"),
        note(TypeError, lambda: V.encrypt(memoryview(b"x")), "data"),
        raises(TypeError, lambda: V.encrypt()),
        raises(TypeError, lambda: V.encrypt(b"x", b"y")),
        raises(TypeError, lambda: V.encrypt(b"x", data=b"y")),
        raises(TypeError, lambda: V.encrypt(text=b"x")),
        raises(TypeError, lambda: V.encrypt(**{"\udc80": b"x"})),
        raises(TypeError, lambda: V.encrypt(**{NameWithoutText("odd"): b"x"})),
        raises(TypeError, lambda: Velmor.encrypt(V)),
    ],
    "decrypt succeeds": [
        returns(b"genuine token", lambda: V.decrypt(GENUINE)),
        returns(b"genuine token", lambda: V.decrypt(token=GENUINE)),
        returns(b"genuine token", lambda: V.decrypt(SUB_STR)),
        returns(b"genuine token", lambda: V.decrypt("0" + GENUINE)),
        returns(b"", lambda: V.decrypt(V.encrypt(b""))),
        returns(b"", lambda: V.decrypt(FORGED_EMPTY_BEYOND_ROWS)),
    ],
    "decrypt errors": [
        raises(ValueError, lambda: V.decrypt(""), "Invalid token"),
        raises(ValueError, lambda: V.decrypt("nothing"), "Invalid token"),
        raises(ValueError, lambda: V.decrypt("x.!!!.bad"), "Invalid token"),
        raises(ValueError, lambda: V.decrypt("18446744073709551616.a.b"), "Invalid token"),
        raises(ValueError, lambda: V.decrypt(GENUINE[:-1]), "The data has been modified."),
        raises(ValueError, lambda: V.decrypt(GENUINE + "A"), "The data has been modified."),
        raises(ValueError, lambda: V.decrypt("5.é.x"), "The data has been modified."),
        raises(ValueError, lambda: V.decrypt(FORGED_BEYOND_ROWS), "Invalid token"),
        raises(ValueError, lambda: V.decrypt(FORGED_BAD_BASE64[0]), "base64 is invalid"),
        raises(ValueError, lambda: V.decrypt(FORGED_BAD_BASE64[1]), "base64 is invalid"),
        raises(ValueError, lambda: V.decrypt(FORGED_INVALID_UTF8), "UTF-8 invalid"),
        note(TypeError, lambda: V.decrypt(None), "token"),
        note(TypeError, lambda: V.decrypt(b"1.AA==.x"), "token"),
        note(TypeError, lambda: V.decrypt(token=3), "token"),
        note(UnicodeEncodeError, lambda: V.decrypt("1.\udc80.x"), "token"),
        raises(TypeError, lambda: V.decrypt()),
        raises(TypeError, lambda: V.decrypt("a", "b")),
        raises(TypeError, lambda: V.decrypt(tok="x")),
        raises(TypeError, lambda: V.decrypt("a", token="b")),
    ],
}


def run_round(calls):
    for _ in range(CALLS_PER_ROUND):
        for call in calls:
            call()


@pytest.fixture
def quiet_unraisable(monkeypatch):
    # A keyword name whose str() raises goes to the unraisable hook.
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: None)


@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_no_reference_leaks(scenario, monkeypatch, quiet_unraisable):
    monkeypatch.setenv(ENV, "+00012345")
    monkeypatch.setenv(ENV + "_BAD", "12345x")
    calls = SCENARIOS[scenario]
    # The deltas are kept as small ints, which are immortal, or are pooled, so that the
    # bookkeeping itself adds no reference from one round to the next.
    pool = {}
    ref_deltas = [0] * MEASURED_ROUNDS
    block_deltas = [0] * MEASURED_ROUNDS
    refs_before = blocks_before = rss_before = 0
    for round_number in range(WARMUP_ROUNDS + MEASURED_ROUNDS):
        run_round(calls)
        gc.collect()
        refs_after = sys.gettotalrefcount()
        blocks_after = sys.getallocatedblocks()
        measured = round_number - WARMUP_ROUNDS
        if measured == -1:
            rss_before = rss_bytes()
        elif measured >= 0:
            ref_deltas[measured] = pool.setdefault(refs_after - refs_before, refs_after - refs_before)
            block_deltas[measured] = pool.setdefault(blocks_after - blocks_before, blocks_after - blocks_before)
        refs_before, blocks_before = refs_after, blocks_after
    rss_growth = rss_bytes() - rss_before
    # A leak of one reference per call adds CALLS_PER_ROUND references in every round.
    assert sum(ref_deltas) < MEASURED_ROUNDS, f"references added per round: {ref_deltas}"
    assert not all(delta > 0 for delta in block_deltas), f"blocks added per round: {block_deltas}"
    # Measured: resident memory added by the measured rounds. A lost row set alone is
    # 51200 bytes, over 8 MB over the measured rounds of constructions at the fewest calls.
    assert rss_growth < 1 * MiB, f"resident memory grew by {rss_growth} bytes"


@pytest.mark.parametrize("load", [reimport, load_from_spec])
def test_module_loads_add_no_reference_per_load(load):
    # Each load makes a new module object and runs the module's exec, through the import
    # system (or the loader), whose own caches settle slowly and move the total by a few
    # references now and then; a reference the module itself lost would add at least one
    # for every load.
    # Not scaled down: the import system's own drift is up to a few tens of references, so
    # the bound of one per load needs this many loads to hold anywhere (about 1.6 s on
    # the debug interpreter).
    loads = 200
    for _ in range(loads // 2):
        load()
    gc.collect()
    refs_before = sys.gettotalrefcount()
    type_refs_before = sys.getrefcount(Velmor)
    for _ in range(loads):
        load()
    gc.collect()
    assert sys.getrefcount(Velmor) == type_refs_before
    added = sys.gettotalrefcount() - refs_before
    assert added < loads, f"{added} references added by {loads} loads"
