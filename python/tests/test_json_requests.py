"""Device requests built from JSON: factory_bt_request and audio_resource_request."""

import pytest

from frames import BT, MCU, decode_frame, fields
from helpers import TOO_LARGE_TEXT

RF_TX = '{"op":"START_RF_TEST","rfMode":"RF_MODE_TX","txPowerLevel":-3}'
# op 5, rf_mode 1, tx_power_level -3 as a ten-byte varint
RF_TX_BODY = b"\x08\x05\x18\x01\x20" + b"\xfd" + b"\xff" * 8 + b"\x01"


def build(fn, *args, **kwargs):
    msg_id, frame = fn(*args, **kwargs)
    assert type(msg_id) is int and type(frame) is bytes
    destination, payload = decode_frame(frame)
    return msg_id, destination, fields(payload)


def test_factory_bt_request_goes_to_the_bt_chip(sdk):
    msg_id, destination, got = build(sdk.factory_bt_request, RF_TX)
    assert destination == BT
    assert got == [(1, msg_id), (6, RF_TX_BODY)]


def test_factory_bt_request_through_the_mcu_sits_in_factory_test(sdk):
    for call in (
        lambda: sdk.factory_bt_request(RF_TX, True),
        lambda: sdk.factory_bt_request(json=RF_TX, through_mcu=True),
    ):
        msg_id, frame = call()
        destination, payload = decode_frame(frame)
        assert destination == MCU
        got = fields(payload)
        assert [number for number, _ in got] == [1, 80] and got[0] == (1, msg_id)
        assert fields(got[1][1]) == [(6, RF_TX_BODY)]


@pytest.mark.parametrize(
    "text",
    [
        '{"op":"START_RF_TEST","rfMode":"RF_MODE_RX","txPowerLevel":4}',
        '{"op":5,"rf_mode":2,"tx_power_level":"4"}',
        ' {\n "txPowerLevel": 4, "op": 5, "rfMode": 2 }\n',
    ],
)
def test_factory_bt_request_spellings_build_the_same_body(sdk, text):
    _, _, got = build(sdk.factory_bt_request, text)
    assert got[1] == (6, b"\x08\x05\x18\x02\x20\x04")


def test_factory_bt_request_sends_what_it_read_unchecked(sdk):
    # An empty body is still present; an idle RF mode for an RF test passes.
    assert build(sdk.factory_bt_request, "{}")[2][1] == (6, b"")
    got = build(sdk.factory_bt_request, '{"op":"START_RF_TEST","rfMode":"RF_MODE_IDLE"}')[2]
    assert got[1] == (6, b"\x08\x05")


def test_audio_resource_request_frames_the_body_for_the_bt_chip(sdk):
    msg_id, destination, got = build(sdk.audio_resource_request, "{}")
    assert destination == BT
    assert got == [(1, msg_id), (60, b"")]

    text = (
        '{"cmd":"UPLOAD_WINDOW_COMMIT","type":2,"resourceId":9,"sessionId":"4",'
        '"window":{"windowId":1,"packetLengths":[480]},"data":null,'
        '"displayName":"Rain","wakeupSeconds":30,"fileSha256":"ab"}'
    )
    _, _, got = build(sdk.audio_resource_request, json=text)
    body = fields(got[1][1])
    assert body == [
        (1, 5),
        (2, 2),
        (3, 9),
        (6, 4),
        (10, b"Rain"),
        (14, 30),
        (15, b"\x08\x01\x1a\x02\xe0\x03"),
        (17, b"ab"),
    ]

    got = build(sdk.audio_resource_request, '{"data":{"offset":480,"data":"AAEC","finished":true}}')[2]
    assert fields(got[1][1]) == [(9, b"\x08\xe0\x03\x12\x03\x00\x01\x02\x18\x01")]


# (function, json, exact ValueError text)
REFUSED = [
    ("factory_bt_request", "", "EOF while parsing a value at line 1 column 0"),
    ("factory_bt_request", "[]",
     "invalid type: sequence, expected struct tech.quorvex.solvane.FactoryBtReq at line 1 column 2"),
    ("factory_bt_request", '{"op":"START"}',
     "unknown variant `START`, expected one of `PROBE`, `GET_STATUS`, `ENTER_DUT_MODE`, "
     "`EXIT_DUT_MODE`, `SET_DUT_FREQUENCY`, `START_RF_TEST`, `STOP_RF_TEST` at line 1 column 13"),
    ("factory_bt_request", '{"rfMode":3}',
     'invalid value: integer `3`, expected expected one of: ["RF_MODE_IDLE", "RF_MODE_TX", '
     '"RF_MODE_RX"] at line 1 column 11'),
    ("factory_bt_request", '{"txPowerLevel":null}',
     "data did not match any variant of untagged enum Content at line 1 column 20"),
    ("factory_bt_request", '{\n"op": 1,\n"rf_mode": 1, "rfMode": 1}',
     "duplicate field `rfMode` at line 3 column 22"),
    ("factory_bt_request", '{"op":1} x', "trailing characters at line 1 column 10"),
    ("audio_resource_request", "[]",
     "invalid type: sequence, expected struct tech.quorvex.solvane.AudioResourceReq at line 1 column 2"),
    ("audio_resource_request", '{"window":{"packetLengths":[1,-1]}}',
     "data did not match any variant of untagged enum Content at line 1 column 32"),
    ("audio_resource_request", '{"data":{"data":"AB"}}',
     "Invalid last symbol 66, offset 1. at line 1 column 20"),
    ("audio_resource_request", '{"size":1}',
     "unknown field `size`, expected one of `cmd`, `type`, `resource_id`, `resourceId`, "
     "`file_size`, `fileSize`, `file_md5`, `fileMd5`, `session_id`, `sessionId`, `data`, "
     "`display_name`, `displayName`, `relaxation_seconds`, `relaxationSeconds`, "
     "`entrainment_seconds`, `entrainmentSeconds`, `stabilization_seconds`, "
     "`stabilizationSeconds`, `wakeup_seconds`, `wakeupSeconds`, `window`, `packet`, "
     "`file_sha256`, `fileSha256` at line 1 column 7"),
    ("audio_resource_request", '{"a\\u0000b":1}',
     "unknown field `a\x00b`, expected one of `cmd`"),
    ("audio_resource_request", '{"fileMd5":"\\ud800"}',
     "lone leading surrogate in hex escape at line 1 column 18"),
]


@pytest.mark.parametrize("name,text,expected", REFUSED)
def test_refused_text_raises_the_readers_error_and_takes_no_id(sdk, name, text, expected):
    before, _ = sdk.audio_resource_request("{}")
    with pytest.raises(ValueError) as raised:
        getattr(sdk, name)(text)
    assert str(raised.value).startswith(expected)
    after, _ = sdk.audio_resource_request("{}")
    assert after == before + 1


def test_too_large_a_body_is_refused_without_an_id(sdk):
    before, _ = sdk.factory_bt_request("{}")
    lengths = ",".join(["4294967295"] * 14000)  # five bytes each on the wire
    with pytest.raises(ValueError) as raised:
        sdk.audio_resource_request('{"window":{"packetLengths":[%s]}}' % lengths)
    m = TOO_LARGE_TEXT.fullmatch(str(raised.value))
    assert m and int(m.group(1)) > 65535
    after, _ = sdk.factory_bt_request("{}")
    assert after == before + 1


def test_successive_requests_take_consecutive_ids(sdk):
    first, _ = sdk.audio_resource_request("{}")
    with pytest.raises(ValueError):
        sdk.audio_resource_request("{")
    second, _ = sdk.factory_bt_request("{}", through_mcu=False)
    assert second == first + 1


@pytest.mark.parametrize(
    "call,argument",
    [
        (lambda sdk: sdk.factory_bt_request(b"{}"), "json"),
        (lambda sdk: sdk.factory_bt_request(None), "json"),
        (lambda sdk: sdk.factory_bt_request("{}", 1), "through_mcu"),
        (lambda sdk: sdk.factory_bt_request("{}", through_mcu=None), "through_mcu"),
        # The first argument is converted first, even when both are wrong.
        (lambda sdk: sdk.factory_bt_request(5, 1), "json"),
        (lambda sdk: sdk.audio_resource_request(["{}"]), "json"),
    ],
)
def test_wrong_argument_types_name_the_argument(sdk, call, argument):
    with pytest.raises(TypeError) as raised:
        call(sdk)
    assert str(raised.value).startswith(f"argument '{argument}': ")


def test_argument_count_and_keywords(sdk):
    with pytest.raises(TypeError):
        sdk.factory_bt_request()
    with pytest.raises(TypeError):
        sdk.audio_resource_request("{}", "{}")
    with pytest.raises(TypeError):
        sdk.audio_resource_request(text="{}")
    with pytest.raises(UnicodeEncodeError):
        sdk.audio_resource_request('{"fileMd5":"\ud800"}')
