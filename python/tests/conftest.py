import asyncio
import logging

import pytest
import pytest_asyncio

import _solvane_testsupport
import solvane_sdk
from helpers import Recorder, connect, next_address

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


@pytest.fixture(scope="module")
def adapter():
    _solvane_testsupport.install_platform()
    asyncio.run(_initialize(solvane_sdk))


async def _initialize(sdk):
    assert await sdk.initialize_central_adapter() == ()


@pytest_asyncio.fixture
async def band(sdk, ts, adapter):
    """A connected headband: (handle, device id, recorder)."""
    recorder = Recorder(sdk)
    handle = ts.add_headband(address=next_address())
    device_id = await connect(sdk, ts, handle, recorder)
    yield handle, device_id, recorder
    await sdk.disconnect_ble(device_id)
    ts.remove_headband(handle)
    for setter in ("set_eeg_data_callback", "set_eeg_band_power_callback",
                   "set_imu_data_callback", "set_ppg_data_callback",
                   "set_message_json_callback"):
        getattr(sdk, setter)(None)
