"""Factory Bluetooth test commands, to the BT chip or relayed by the MCU."""

import pytest

from frames import BT, MCU, command, decode_frame, fields, varint64
from helpers import refused

PROBE, GET_STATUS, ENTER_DUT_MODE, EXIT_DUT_MODE, SET_DUT_FREQUENCY, START_RF_TEST, STOP_RF_TEST = range(7)

# (function, args, kwargs, expected FactoryBtReq fields); zeros are not written.
BUILT = [
    # The probe is a present, empty request.
    ("probe_factory_bt", (), {}, {}),
    ("get_factory_bt_status", (), {}, {1: GET_STATUS}),
    ("enter_factory_bt_dut_mode", (), {}, {1: ENTER_DUT_MODE}),
    ("exit_factory_bt_dut_mode", (), {}, {1: EXIT_DUT_MODE}),
    ("stop_factory_bt_rf_test", (), {}, {1: STOP_RF_TEST}),
    ("set_factory_bt_frequency", (1,), {}, {1: SET_DUT_FREQUENCY, 2: 1}),
    ("set_factory_bt_frequency", (2,), {}, {1: SET_DUT_FREQUENCY, 2: 2}),
    ("set_factory_bt_frequency", (), {"frequency_point": 3}, {1: SET_DUT_FREQUENCY, 2: 3}),
    ("start_factory_bt_rf_test", (1,), {}, {1: START_RF_TEST, 3: 1}),
    ("start_factory_bt_rf_test", (2, 7), {}, {1: START_RF_TEST, 3: 2, 4: 7}),
    ("start_factory_bt_rf_test", (1, -20), {}, {1: START_RF_TEST, 3: 1, 4: varint64(-20)}),
    ("start_factory_bt_rf_test", (), {"tx_power_level": -(2**31), "rf_mode": 2},
     {1: START_RF_TEST, 3: 2, 4: varint64(-(2**31))}),
]


def factory_bt_req(result):
    """(destination, FactoryBtReq fields) of either route."""
    msg_id, destination, envelope = command(result)
    if destination == BT:
        assert envelope.keys() == {1, 6}
        return destination, envelope[6]
    assert envelope.keys() == {1, 80}
    assert envelope[80].keys() == {6}, "the relay carries only the Bluetooth request"
    return destination, envelope[80][6]


@pytest.mark.parametrize("name,args,kwargs,request_fields", BUILT)
def test_both_routes_carry_the_same_request(sdk, name, args, kwargs, request_fields):
    fn = getattr(sdk, name)
    assert factory_bt_req(fn(*args, **kwargs)) == (BT, request_fields)
    assert factory_bt_req(fn(*args, through_mcu=False, **kwargs)) == (BT, request_fields)
    assert factory_bt_req(fn(*args, through_mcu=True, **kwargs)) == (MCU, request_fields)


def test_through_mcu_by_position(sdk):
    assert factory_bt_req(sdk.probe_factory_bt(True)) == (MCU, {})
    assert factory_bt_req(sdk.set_factory_bt_frequency(2, True)) == (MCU, {1: SET_DUT_FREQUENCY, 2: 2})
    assert factory_bt_req(sdk.start_factory_bt_rf_test(1, 5, True)) == (MCU, {1: START_RF_TEST, 3: 1, 4: 5})


def test_negative_power_level_is_a_ten_byte_varint(sdk):
    _, frame = sdk.start_factory_bt_rf_test(1, -20)
    _, payload = decode_frame(frame)
    body = dict(fields(payload))[6]
    assert body == b"\x08\x05\x18\x01\x20" + b"\xec" + b"\xff" * 8 + b"\x01"


# (call, exception, exact ValueError text or the argument a TypeError names)
FREQUENCY = "frequency_point must be LOW(1), MID(2), or HIGH(3)"
RF_MODE = "rf_mode must be TX(1) or RX(2)"
REFUSED = [
    (lambda sdk: sdk.set_factory_bt_frequency(0), ValueError, FREQUENCY),
    (lambda sdk: sdk.set_factory_bt_frequency(4), ValueError, FREQUENCY),
    (lambda sdk: sdk.set_factory_bt_frequency(-1, True), ValueError, FREQUENCY),
    (lambda sdk: sdk.start_factory_bt_rf_test(0), ValueError, RF_MODE),
    (lambda sdk: sdk.start_factory_bt_rf_test(3, through_mcu=True), ValueError, RF_MODE),
    (lambda sdk: sdk.start_factory_bt_rf_test(-1, -20), ValueError, RF_MODE),
    # A bad through_mcu is reported before a bad value.
    (lambda sdk: sdk.set_factory_bt_frequency(0, through_mcu=1), TypeError, "through_mcu"),
    (lambda sdk: sdk.start_factory_bt_rf_test(0, 0, 0), TypeError, "through_mcu"),
    (lambda sdk: sdk.start_factory_bt_rf_test(0, "x"), TypeError, "tx_power_level"),
    (lambda sdk: sdk.start_factory_bt_rf_test(1, 2**31), OverflowError, None),
    (lambda sdk: sdk.set_factory_bt_frequency(2**31), OverflowError, None),
    (lambda sdk: sdk.set_factory_bt_frequency(None), TypeError, "frequency_point"),
    (lambda sdk: sdk.probe_factory_bt(1), TypeError, "through_mcu"),
    (lambda sdk: sdk.stop_factory_bt_rf_test(through_mcu=None), TypeError, "through_mcu"),
    (lambda sdk: sdk.get_factory_bt_status(False, False), TypeError, None),
    (lambda sdk: sdk.set_factory_bt_frequency(), TypeError, None),
]


@pytest.mark.parametrize("call,error,expected", REFUSED)
def test_refused_calls_take_no_id(sdk, call, error, expected):
    text = refused(sdk, lambda: call(sdk), error)
    if error is ValueError:
        assert text == expected
    elif expected:
        assert text.startswith(f"argument '{expected}': ")
    else:
        assert not text.startswith("argument '")


def test_builders_match_the_json_request(sdk):
    # The argument builders and factory_bt_request build the same body.
    pairs = [
        (sdk.probe_factory_bt(), '{}'),
        (sdk.start_factory_bt_rf_test(2, -3, True), '{"op":"START_RF_TEST","rfMode":2,"txPowerLevel":-3}'),
        (sdk.set_factory_bt_frequency(3), '{"op":4,"frequency_point":"BT_DUT_FREQUENCY_HIGH"}'),
    ]
    for built, text in pairs:
        destination, _ = factory_bt_req(built)
        assert factory_bt_req(sdk.factory_bt_request(text, destination == MCU)) == factory_bt_req(built)
