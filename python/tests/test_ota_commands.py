"""Firmware-update commands: the MCU builders and their BT-chip twins."""

import array

import pytest

from frames import BT, MCU, command, decode_frame, fields
from helpers import TOO_LARGE_TEXT, refused

OTA_START, OTA_REBOOT, OTA_CANCEL, OTA_WINDOW_BEGIN, OTA_WINDOW_COMMIT, OTA_STATUS = range(1, 7)

# (MCU function, args, expected OtaReq fields). Defaults are not on the wire:
# cmd 0, target 0, empty texts, absent sub-messages.
CASES = [
    ("ota_start", (1, 1000, "5d41402a", "2cf24dba"), {1: OTA_START, 2: 1, 3: 1000, 4: b"5d41402a", 5: b"2cf24dba"}),
    ("ota_start", (0, 0, "", ""), {1: OTA_START}),
    ("ota_start", (1, 7, "é", "x" * 200), {1: OTA_START, 2: 1, 3: 7, 4: "é".encode(), 5: b"x" * 200}),
    ("ota_reboot", (1,), {1: OTA_REBOOT, 2: 1}),
    # The one named target is 1; anything else is sent as 0.
    ("ota_reboot", (2,), {1: OTA_REBOOT}),
    ("ota_reboot", (255,), {1: OTA_REBOOT}),
    ("ota_reboot", (-1,), {1: OTA_REBOOT}),
    ("ota_reboot", (2**31 - 1,), {1: OTA_REBOOT}),
    ("ota_reboot", (-(2**31),), {1: OTA_REBOOT}),
    # Abort and cancel both send OTA_CANCEL; only cancel names a session.
    ("ota_abort", (1,), {1: OTA_CANCEL, 2: 1}),
    ("ota_cancel", (1, 77), {1: OTA_CANCEL, 2: 1, 6: 77}),
    ("ota_status", (7, 4294967295), {1: OTA_STATUS, 6: 4294967295}),
    # Data chunks and packets carry no cmd.
    ("ota_data", (1, 480, b"\x00\x01\xff", True), {2: 1, 9: {1: 480, 2: b"\x00\x01\xff", 3: 1}}),
    ("ota_data", (1, 0, b"", False), {2: 1, 9: {}}),
    ("ota_window_begin", (1, 3, 4, 960, [480, 480, 100], 0xCAFEBABE, False),
     {1: OTA_WINDOW_BEGIN, 2: 1, 6: 3, 10: {1: 4, 2: 960, 3: [480, 480, 100], 4: 0xCAFEBABE}}),
    ("ota_window_begin", (1, 0, 0, 0, [], 0, True), {1: OTA_WINDOW_BEGIN, 2: 1, 10: {5: 1}}),
    ("ota_packet", (1, 3, 4, 2, 960, b"abc"), {2: 1, 6: 3, 11: {1: 4, 2: 2, 3: 960, 4: b"abc"}}),
    ("ota_packet", (0, 0, 0, 0, 0, b""), {11: {}}),
    # A firmware commit always names start offset 0.
    ("ota_window_commit", (1, 3, 4, [480, 17], 7, True),
     {1: OTA_WINDOW_COMMIT, 2: 1, 6: 3, 10: {1: 4, 3: [480, 17], 4: 7, 5: 1}}),
    ("ota_window_commit", (1, 3, 0, [4294967295], 0, False),
     {1: OTA_WINDOW_COMMIT, 2: 1, 6: 3, 10: {3: [4294967295]}}),
]


def ota_req_bytes(frame):
    """The raw OtaReq bytes inside either envelope."""
    _, payload = decode_frame(frame)
    (body,) = [value for number, value in fields(payload) if number in (3, 40)]
    return body


@pytest.mark.parametrize("name,args,ota_req", CASES)
def test_mcu_and_bt_chip_get_the_same_request(sdk, name, args, ota_req):
    mcu = getattr(sdk, name)(*args)
    msg_id, destination, envelope = command(mcu)
    assert destination == MCU
    assert envelope == {1: msg_id, 40: ota_req}

    bt = getattr(sdk, "bt_" + name)(*args)
    bt_id, destination, envelope = command(bt)
    assert destination == BT
    assert envelope == {1: bt_id, 3: ota_req}  # no get_device_info, no other body
    assert bt_id == msg_id + 1, "both chips draw from one counter"
    assert ota_req_bytes(bt[1]) == ota_req_bytes(mcu[1])


@pytest.mark.parametrize("prefix", ["", "bt_"])
def test_keywords_and_byte_and_list_kinds(sdk, prefix):
    def fn(name):
        return getattr(sdk, prefix + name)

    def body(result):
        return ota_req_bytes(result[1])

    data_forms = [b"\x01\xff", bytearray(b"\x01\xff"), [1, 255], (1, 255), memoryview(b"\x01\xff")]
    frames = {body(fn("ota_data")(1, 5, data, True)) for data in data_forms}
    frames.add(body(fn("ota_data")(finished=True, data=[1, 255], offset=5, target=1)))
    assert len(frames) == 1
    frames = {body(fn("ota_packet")(1, 2, 3, 4, 5, data)) for data in data_forms}
    assert len(frames) == 1

    length_forms = [[480, 480], (480, 480), array.array("I", [480, 480])]
    frames = {body(fn("ota_window_begin")(1, 2, 3, 4, lengths, 5, False)) for lengths in length_forms}
    frames.add(body(fn("ota_window_begin")(
        target=1, session_id=2, window_id=3, start_offset=4, packet_lengths=[480, 480],
        window_crc32=5, final_window=False)))
    assert len(frames) == 1
    # bytes is a sequence of small ints, so it is a list of lengths too.
    assert body(fn("ota_window_commit")(1, 2, 3, b"\x07\x08", 5, False)) == body(
        fn("ota_window_commit")(1, 2, 3, [7, 8], 5, False))


def test_negative_target_is_not_sent_as_a_ten_byte_varint(sdk):
    # -1 as an enum would be ten bytes on the wire; the target rule sends 0.
    assert ota_req_bytes(sdk.ota_abort(-1)[1]) == b"\x08\x03"


# (function, args, exception, argument a TypeError names)
REFUSED = [
    ("ota_reboot", (2**31,), OverflowError, None),
    ("ota_reboot", (-(2**31) - 1,), OverflowError, None),
    ("ota_reboot", ("1",), TypeError, "target"),
    ("ota_reboot", (1.0,), TypeError, "target"),
    ("ota_start", (1, 1, b"md5", ""), TypeError, "file_md5"),
    ("ota_start", (1, 1, "", None), TypeError, "file_sha256"),
    ("ota_start", (1, -1, "", ""), OverflowError, None),
    ("ota_data", (1, 0, [256], True), OverflowError, None),
    ("ota_data", (1, 0, [-1], True), OverflowError, None),
    ("ota_data", (1, 0, "abc", True), TypeError, "data"),
    ("ota_data", (1, 0, 5, True), TypeError, "data"),
    ("ota_data", (1, 0, [1, "x"], True), TypeError, "data"),
    ("ota_data", (1, 0, b"", 0), TypeError, "finished"),
    ("ota_window_begin", (1, 0, 0, 0, "480", 0, True), TypeError, "packet_lengths"),
    ("ota_window_begin", (1, 0, 0, 0, None, 0, True), TypeError, "packet_lengths"),
    ("ota_window_begin", (1, 0, 0, 0, [2**32], 0, True), OverflowError, None),
    ("ota_window_begin", (1, 0, 0, 0, [1, -1], 0, True), OverflowError, None),
    ("ota_window_begin", (1, 0, 0, 0, [1.5], 0, True), TypeError, "packet_lengths"),
    ("ota_window_commit", (1, 0, 0, [], 0, 1), TypeError, "final_window"),
    # Conversion stops at the first bad argument in signature order.
    ("ota_packet", ("x", 0, 0, 0, 0, "not bytes"), TypeError, "target"),
    ("ota_packet", (1, 0, 0, 0, -5, "not bytes"), OverflowError, None),
    ("ota_cancel", (1,), TypeError, None),
    ("ota_status", (1, 2, 3), TypeError, None),
]


@pytest.mark.parametrize("prefix", ["", "bt_"])
@pytest.mark.parametrize("name,args,error,argument", REFUSED)
def test_refused_calls_take_no_id(sdk, prefix, name, args, error, argument):
    text = refused(sdk, lambda: getattr(sdk, prefix + name)(*args), error)
    if argument:
        assert text.startswith(f"argument '{argument}': ")
    else:
        assert not text.startswith("argument")


@pytest.mark.parametrize("prefix", ["", "bt_"])
def test_a_body_larger_than_one_frame_is_refused(sdk, prefix):
    def fn(name):
        return getattr(sdk, prefix + name)

    # A 16-bit length that wrapped would frame a corrupt message.
    for call in (
        lambda: fn("ota_data")(1, 0, bytes(70000), True),
        lambda: fn("ota_packet")(1, 0, 0, 0, 0, bytes(65530)),
        lambda: fn("ota_window_begin")(1, 0, 0, 0, [4294967295] * 14000, 0, False),
        lambda: fn("ota_start")(1, 0, "m" * 40000, "s" * 40000),
    ):
        text = refused(sdk, call, ValueError)
        m = TOO_LARGE_TEXT.fullmatch(text)
        assert m and int(m.group(1)) > 65535

    # Large but within one frame: built, and the length field covers it all.
    msg_id, _, envelope = command(fn("ota_data")(1, 0, bytes(60000), False))
    assert envelope[3 if prefix else 40][9] == {2: bytes(60000)}
