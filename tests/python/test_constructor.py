"""Velmor(step, key=None, key_env=None): conversions, key resolution and their errors."""

import pytest

import velmors
from velmors import Velmor

from callers import Index

OUT_OF_RANGE = "out of range integral type conversion attempted"
KEY_MISSING = "The key or key_env must be passed"
KEY_ENV_INVALID = "The value of key_env is invalid."
ENV = "VELMORS_TEST_KEY"


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


@pytest.mark.parametrize("step", [0, 1, 128, 255, True, False, Index(200)])
def test_accepted_steps(step):
    assert isinstance(Velmor(step, key=1), Velmor)


@pytest.mark.parametrize("step", [256, -1, -5, 2**40, Index(256), Index(-1)])
def test_steps_out_of_range(step):
    with pytest.raises(OverflowError) as excinfo:
        Velmor(step, key=1)
    assert str(excinfo.value) == OUT_OF_RANGE
    assert excinfo.value.args == (OUT_OF_RANGE,)
    assert notes(excinfo) == ["while processing 'step'"]


@pytest.mark.parametrize(
    "step, error",
    [(1.0, TypeError), (None, TypeError), ("1", TypeError), (b"1", TypeError), (2**64, OverflowError)],
)
def test_steps_the_interpreter_rejects(step, error):
    with pytest.raises(error) as excinfo:
        Velmor(step, key=1)
    assert type(excinfo.value) is error
    assert notes(excinfo) == ["while processing 'step'"]


def test_step_is_converted_before_the_key_is_resolved():
    with pytest.raises(OverflowError) as excinfo:
        Velmor(-1)
    assert notes(excinfo) == ["while processing 'step'"]
    # A bad step is reported even when key and key_env are bad as well.
    with pytest.raises(OverflowError):
        Velmor(300, "not a key", 5)


@pytest.mark.parametrize("key", [0, 1, 2**64 - 1, True, Index(7), Index(2**64 - 1)])
def test_accepted_keys(key):
    assert isinstance(Velmor(1, key=key), Velmor)


@pytest.mark.parametrize(
    "key, error",
    [(-1, OverflowError), (2**64, OverflowError), (Index(-1), OverflowError), ("5", TypeError),
     (5.0, TypeError), (b"5", TypeError)],
)
def test_rejected_keys(key, error):
    with pytest.raises(error) as excinfo:
        Velmor(1, key=key)
    assert type(excinfo.value) is error
    assert notes(excinfo) == ["while processing 'key'"]


def test_index_returning_a_non_int_fails_in_the_interpreter():
    class Bad:
        def __index__(self):
            return 1.5

    with pytest.raises(TypeError) as excinfo:
        Velmor(1, key=Bad())
    assert notes(excinfo) == ["while processing 'key'"]


@pytest.mark.parametrize("key_env, message", [
    (5, "'int' object is not an instance of 'str'"),
    (b"NAME", "'bytes' object is not an instance of 'str'"),
    (["NAME"], "'list' object is not an instance of 'str'"),
])
def test_key_env_must_be_a_str_even_when_key_wins(key_env, message):
    for kwargs in ({"key": 5}, {}):
        with pytest.raises(TypeError) as excinfo:
            Velmor(1, key_env=key_env, **kwargs)
        assert str(excinfo.value) == message
        assert notes(excinfo) == ["while processing 'key_env'"]


def test_key_env_with_a_lone_surrogate():
    with pytest.raises(UnicodeEncodeError) as excinfo:
        Velmor(1, key=5, key_env="A\udc80")
    assert notes(excinfo) == ["while processing 'key_env'"]


def test_key_env_may_be_a_str_subclass(monkeypatch):
    class Name(str):
        pass

    monkeypatch.setenv(ENV, "9")
    assert isinstance(Velmor(1, key_env=Name(ENV)), Velmor)


@pytest.mark.parametrize("kwargs", [{}, {"key": None}, {"key_env": None}, {"key": None, "key_env": None}])
def test_no_key_at_all(kwargs):
    with pytest.raises(ValueError) as excinfo:
        Velmor(1, **kwargs)
    assert excinfo.value.args == (KEY_MISSING,)
    assert notes(excinfo) == []
    assert excinfo.value.__cause__ is None and excinfo.value.__context__ is None


def tokens_agree(a, b):
    """Objects with the same key make tags that verify for each other."""
    return a.decrypt(b.encrypt(b"x")) == b"x"


@pytest.mark.parametrize("value, key", [
    ("0", 0), ("42", 42), ("+42", 42), ("000042", 42), ("+000000000000000000000042", 42),
    ("18446744073709551615", 2**64 - 1), ("12345678901234567", 12345678901234567),
])
def test_key_from_the_environment(monkeypatch, value, key):
    monkeypatch.setenv(ENV, value)
    assert tokens_agree(Velmor(3, key_env=ENV), Velmor(3, key=key))


@pytest.mark.parametrize("value", [
    "", "+", "-", "-0", "-1", "++1", " 1", "1 ", "1\n", "1_000", "0x10", "1e3", "1.0",
    "18446744073709551616", "99999999999999999999999", "\u0663",
])
def test_invalid_environment_values(monkeypatch, value):
    monkeypatch.setenv(ENV, value)
    with pytest.raises(ValueError) as excinfo:
        Velmor(3, key_env=ENV)
    assert excinfo.value.args == (KEY_ENV_INVALID,)


def test_non_utf8_environment_value(monkeypatch):
    import os
    monkeypatch.setitem(os.environb, ENV.encode(), b"12\xff")
    with pytest.raises(ValueError, match="^The value of key_env is invalid.$"):
        Velmor(3, key_env=ENV)


@pytest.mark.parametrize("name", ["VELMORS_TEST_KEY_NOT_SET", "", "VELMORS\0TEST"])
def test_unusable_variable_names(monkeypatch, name):
    monkeypatch.delenv("VELMORS_TEST_KEY_NOT_SET", raising=False)
    monkeypatch.setenv(ENV, "5")
    with pytest.raises(ValueError) as excinfo:
        Velmor(3, key_env=name)
    assert excinfo.value.args == (KEY_ENV_INVALID,)


def test_explicit_key_wins_over_an_unset_variable(monkeypatch):
    monkeypatch.delenv(ENV, raising=False)
    assert isinstance(Velmor(3, key=0, key_env=ENV), Velmor)
    assert isinstance(Velmor(3, 0, ENV), Velmor)


def test_environment_is_read_at_construction(monkeypatch):
    monkeypatch.setenv(ENV, "5")
    v = Velmor(3, key_env=ENV)
    monkeypatch.setenv(ENV, "6")
    assert tokens_agree(v, Velmor(3, key=5))
    assert tokens_agree(Velmor(3, key_env=ENV), Velmor(3, key=6))
    monkeypatch.delenv(ENV)
    with pytest.raises(ValueError):
        Velmor(3, key_env=ENV)
    assert tokens_agree(v, Velmor(3, key=5))
