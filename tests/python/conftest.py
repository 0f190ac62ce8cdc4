import pytest

import _solvane_testsupport
import solvane_sdk


@pytest.fixture
def sdk():
    return solvane_sdk


@pytest.fixture
def ts():
    return _solvane_testsupport
