import logging

import pytest

import _solvane_testsupport
import solvane_sdk

# The log bridge caches each logger's enabled level at its first record and
# never refreshes it. Device traffic in any test writes packet-log records,
# so the level that the packet-log tests rely on is set before the first.
logging.getLogger("solvane_sdk.proto.packet_log").setLevel(logging.INFO)


@pytest.fixture
def sdk():
    return solvane_sdk


@pytest.fixture
def ts():
    return _solvane_testsupport
