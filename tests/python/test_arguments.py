"""Binding positional and keyword arguments: every message the three callables produce,
in both of the interpreter's calling forms."""

import pytest

from velmors import Velmor

V = Velmor(7, key=42)
NEW = "Velmor.__new__()"


def bind_error(call):
    with pytest.raises(TypeError) as excinfo:
        call()
    error = excinfo.value
    assert type(error) is TypeError
    assert len(error.args) == 1
    assert not hasattr(error, "__notes__"), "binding errors carry no note"
    return error.args[0]


# Each case is bound both by a call of the type (the vector form) and by __new__ (the
# tuple-and-dict form).
CONSTRUCTOR_FORMS = {
    "call": lambda args, kwargs: Velmor(*args, **kwargs),
    "__new__": lambda args, kwargs: Velmor.__new__(Velmor, *args, **kwargs),
}


@pytest.mark.parametrize("form", CONSTRUCTOR_FORMS)
@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, f"{NEW} missing 1 required positional argument: 'step'"),
    ((), {"key": 1}, f"{NEW} missing 1 required positional argument: 'step'"),
    ((), {"key_env": "X", "key": 1}, f"{NEW} missing 1 required positional argument: 'step'"),
    ((1, 2, 3, 4), {}, f"{NEW} takes from 1 to 3 positional arguments but 4 were given"),
    ((1, 2, 3, 4, 5), {}, f"{NEW} takes from 1 to 3 positional arguments but 5 were given"),
    # The positional count is checked before any keyword.
    ((1, 2, 3, 4), {"seed": 1}, f"{NEW} takes from 1 to 3 positional arguments but 4 were given"),
    ((), {"seed": 1}, f"{NEW} got an unexpected keyword argument 'seed'"),
    ((1,), {"key": 1, "Step": 2}, f"{NEW} got an unexpected keyword argument 'Step'"),
    ((1,), {"step": 2}, f"{NEW} got multiple values for argument 'step'"),
    ((1, 2), {"key": 1}, f"{NEW} got multiple values for argument 'key'"),
    ((1, 2, None), {"key_env": "X"}, f"{NEW} got multiple values for argument 'key_env'"),
])
def test_constructor_binding_errors(form, args, kwargs, message):
    assert bind_error(lambda: CONSTRUCTOR_FORMS[form](args, kwargs)) == message


@pytest.mark.parametrize("args, kwargs", [((7,), {"key": 42}), ((), {"key": 42, "step": 7}), ((7, 42), {})])
def test_constructor_forms_build_the_same_object(args, kwargs):
    made = [make(args, kwargs) for make in CONSTRUCTOR_FORMS.values()]
    assert all(type(velmor) is Velmor for velmor in made)
    for velmor in made:
        assert velmor.decrypt(V.encrypt(b"both forms")) == b"both forms"
        assert V.decrypt(velmor.encrypt(b"both forms")) == b"both forms"


@pytest.mark.parametrize("name, parameter", [("encrypt", "data"), ("decrypt", "token")])
def test_method_binding_errors(name, parameter):
    method = getattr(V, name)
    display = f"Velmor.{name}()"
    assert bind_error(lambda: method()) == f"{display} missing 1 required positional argument: '{parameter}'"
    assert bind_error(lambda: method(1, 2)) == f"{display} takes 1 positional arguments but 2 were given"
    assert bind_error(lambda: method(1, 2, 3)) == f"{display} takes 1 positional arguments but 3 were given"
    assert bind_error(lambda: method(1, **{parameter: 1})) == \
        f"{display} got multiple values for argument '{parameter}'"
    assert bind_error(lambda: method(text=1)) == f"{display} got an unexpected keyword argument 'text'"
    # An unexpected keyword wins over the missing argument.
    assert bind_error(lambda: method(**{parameter.upper(): 1})) == \
        f"{display} got an unexpected keyword argument '{parameter.upper()}'"
    # Called through the class, the instance is not counted.
    assert bind_error(lambda: getattr(Velmor, name)(V)) == \
        f"{display} missing 1 required positional argument: '{parameter}'"


def test_surrogate_keyword_name_is_shown_with_replacement_characters():
    name = "k\udc80y"
    expected = "got an unexpected keyword argument 'k\ufffd\ufffd\ufffdy'"
    assert bind_error(lambda: Velmor(1, **{name: 1})) == f"{NEW} {expected}"
    assert bind_error(lambda: V.encrypt(**{name: 1})) == f"Velmor.encrypt() {expected}"


def test_keyword_name_whose_str_raises(monkeypatch):
    class Name(str):
        def __str__(self):
            raise RuntimeError("no text")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda info: seen.append(info))
    assert bind_error(lambda: V.decrypt(**{Name("odd"): 1})) == \
        "Velmor.decrypt() got an unexpected keyword argument '<unprintable Name object>'"
    assert len(seen) == 1 and isinstance(seen[0].exc_value, RuntimeError)


def test_keyword_names_match_exactly_by_their_text():
    class Name(str):
        pass

    # A str subclass with the right text binds like the plain name.
    assert isinstance(Velmor(**{Name("step"): 1, "key": 2}), Velmor)
    with pytest.raises(TypeError):
        Velmor(**{"step\0": 1, "key": 2})


@pytest.mark.parametrize("args, kwargs", [
    ((1,), {"key": 2}),
    ((), {"step": 1, "key": 2}),
    ((), {"key": 2, "step": 1}),
    ((1, 2), {}),
    ((1, 2, None), {}),
    ((1, 2), {"key_env": None}),
])
def test_constructor_binds(args, kwargs):
    assert isinstance(Velmor(*args, **kwargs), Velmor)


@pytest.mark.parametrize("name, parameter, value, message", [
    ("encrypt", "data", "text", "'str' object is not an instance of 'bytes'"),
    ("encrypt", "data", bytearray(b"x"), "'bytearray' object is not an instance of 'bytes'"),
    ("encrypt", "data", memoryview(b"x"), "'memoryview' object is not an instance of 'bytes'"),
    ("encrypt", "data", None, "'None' is not an instance of 'bytes'"),
    ("decrypt", "token", None, "'None' is not an instance of 'str'"),
    ("decrypt", "token", b"1.AA==.x", "'bytes' object is not an instance of 'str'"),
    ("decrypt", "token", 3, "'int' object is not an instance of 'str'"),
])
def test_method_conversion_errors(name, parameter, value, message):
    for call in (lambda: getattr(V, name)(value), lambda: getattr(V, name)(**{parameter: value})):
        with pytest.raises(TypeError) as excinfo:
            call()
        assert excinfo.value.args == (message,)
        assert excinfo.value.__notes__ == [f"while processing '{parameter}'"]


def test_decrypt_of_a_lone_surrogate_keeps_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError) as excinfo:
        V.decrypt("1.\udc80.x")
    assert excinfo.value.__notes__ == ["while processing 'token'"]


def test_qualified_type_names_in_cast_messages():
    class Outer:
        class Inner:
            pass

    with pytest.raises(TypeError) as excinfo:
        V.encrypt(Outer.Inner())
    assert excinfo.value.args == (
        "'test_qualified_type_names_in_cast_messages.<locals>.Outer.Inner' object is not an instance of 'bytes'",
    )
