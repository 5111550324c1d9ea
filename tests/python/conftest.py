import pytest

import velmors


@pytest.fixture
def velmor():
    return velmors.Velmor(7, key=42)
