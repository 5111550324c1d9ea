import pytest

import velmors


@pytest.fixture
def velmor():
    return velmors.Velmor(7, key=42)


class Index:
    """An object that is integer-like only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"
