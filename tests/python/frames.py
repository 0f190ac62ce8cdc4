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
