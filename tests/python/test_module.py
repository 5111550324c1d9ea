"""The module object, the Velmor type and the shared object's exports."""

import importlib
import inspect
import shutil
import subprocess
import sys

import pytest

import velmors


def test_module_attributes():
    assert velmors.__all__ == ["Velmor"]
    assert velmors.__doc__ == ""
    assert isinstance(velmors.Velmor, type)


def test_class_identity_and_signatures():
    cls = velmors.Velmor
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == "Velmor"
    assert cls.__name__ == "Velmor"
    assert repr(cls) == "<class 'builtins.Velmor'>"
    assert cls.__doc__ == ""
    assert str(inspect.signature(cls)) == "(step, key=None, key_env=None)"
    assert cls.__text_signature__ == "(step, key=None, key_env=None)"
    assert cls.encrypt.__text_signature__ == "($self, data)"
    assert cls.decrypt.__text_signature__ == "($self, token)"


def test_reimport_gives_a_new_module_with_the_same_type():
    first = sys.modules.pop("velmors")
    try:
        second = importlib.import_module("velmors")
        assert second is not first
        assert second.Velmor is first.Velmor
        assert second.__all__ == ["Velmor"]
    finally:
        sys.modules["velmors"] = first


def test_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (velmors.Velmor,), {})


def test_instances_have_no_attributes_of_their_own(velmor):
    with pytest.raises(AttributeError):
        velmor.anything = 1
    assert not hasattr(velmor, "__dict__")
    assert not hasattr(velmor, "key")
    assert not hasattr(velmor, "rows")


def test_object_new_cannot_bypass_the_constructor():
    with pytest.raises(TypeError):
        object.__new__(velmors.Velmor)


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
def test_module_exports_only_its_init_function():
    out = subprocess.run(
        ["nm", "-D", "--defined-only", velmors.__file__],
        check=True, capture_output=True, text=True,
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_velmors"]
