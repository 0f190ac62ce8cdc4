"""Reads back the device frames the module builds, independently of it."""

import struct

MAGIC = b"QRVX"
APP, BT, MCU = 1, 2, 3


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def decode_frame(frame):
    """Checks the frame's header and checksum; returns (destination, payload)."""
    assert frame[:4] == MAGIC
    assert frame[4:6] == b"\x02\x01", "header version and project"
    (length,) = struct.unpack_from("<H", frame, 6)
    source, destination, reserved = frame[8], frame[9], frame[10]
    assert (source, reserved) == (APP, 0)
    payload = frame[11 : 11 + length]
    assert len(frame) == 11 + length + 2, "length field covers exactly the payload"
    (crc,) = struct.unpack_from("<H", frame, 11 + length)
    assert crc == crc16_modbus(frame[: 11 + length])
    return destination, payload


def read_varint(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def fields(payload):
    """Protobuf fields as a list of (number, value): int or bytes."""
    out = []
    pos = 0
    while pos < len(payload):
        key, pos = read_varint(payload, pos)
        number, wire_type = key >> 3, key & 7
        if wire_type == 0:
            value, pos = read_varint(payload, pos)
        elif wire_type == 2:
            size, pos = read_varint(payload, pos)
            value = bytes(payload[pos : pos + size])
            pos += size
        else:
            raise AssertionError(f"unexpected wire type {wire_type}")
        out.append((number, value))
    return out


PACKED = "packed"  # a schema mark: packed repeated varints


def packed(data):
    values, pos = [], 0
    while pos < len(data):
        value, pos = read_varint(data, pos)
        values.append(value)
    return values


def message(payload, schema=None):
    """A message as {field number: value}. `schema` maps a field number to the
    schema of its sub-message (decoded the same way) or to PACKED; any other
    length-delimited field stays bytes. Requests repeat no field, so a field
    seen twice fails; an absent field is simply not in the dict."""
    schema = schema or {}
    out = {}
    for number, value in fields(payload):
        assert number not in out, f"field {number} written twice"
        sub = schema.get(number)
        if sub == PACKED:
            value = packed(value)
        elif sub is not None:
            value = message(value, sub)
        out[number] = value
    return out


def varint64(value):
    """How a negative enum or int32 value reads back: its 64-bit two's complement."""
    return value & 0xFFFFFFFFFFFFFFFF


# Request schemas, as far as the command builders fill them.
OTA_WINDOW = {3: PACKED}
OTA_REQ = {9: {}, 10: OTA_WINDOW, 11: {}}
UI_RESOURCE_REQ = {9: {}, 15: OTA_WINDOW, 16: {}}
AUDIO_RESOURCE_REQ = {9: {}, 15: OTA_WINDOW, 16: {}}
SLEEP_RECORD_REQ = {1: {}, 2: {}, 3: {}, 5: {}, 6: {}}
APP_MCU = {
    11: {3: {3: {}}, 4: {}, 6: {}, 9: {}},  # session_config
    21: {1: {}, 2: {}, 3: {}},  # sensor_config
    24: {}, 25: {}, 26: {}, 27: {}, 29: {},
    30: SLEEP_RECORD_REQ,
    40: OTA_REQ,
    41: {},
    80: {6: {}},  # factory_test { factory_bt_req }
    90: {},
}
APP_BT = {
    3: OTA_REQ, 5: {}, 6: {}, 60: AUDIO_RESOURCE_REQ, 62: UI_RESOURCE_REQ,
    64: {}, 65: {}, 66: {},
}


def command(result):
    """Reads back a command result: (msg_id, destination, envelope as a dict)."""
    msg_id, frame = result
    assert type(msg_id) is int and type(frame) is bytes
    destination, payload = decode_frame(frame)
    envelope = message(payload, APP_MCU if destination == MCU else APP_BT)
    assert envelope.get(1) == msg_id, "the id returned is the one in the frame"
    return msg_id, destination, envelope
