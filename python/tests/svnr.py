"""Writes small record containers for the tests: a preamble, frames of
protobuf payloads and a trailer, every field settable, every CRC computed
unless given."""

import struct
import zlib


def varint(n):
    out = bytearray()
    n &= (1 << 64) - 1
    while True:
        if n < 0x80:
            out.append(n)
            return bytes(out)
        out.append((n & 0x7F) | 0x80)
        n >>= 7


def field_varint(number, value):
    return varint(number << 3) + varint(value) if value else b""


def field_bytes(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data


def zigzag(v):
    return (v << 1) ^ (v >> 31)


def descriptor(type_, encoding, denominator=10):
    return (field_varint(1, type_) + field_bytes(2, b"u") + field_varint(3, zigzag(1))
            + field_varint(4, zigzag(denominator)) + field_varint(6, encoding))


def header(record_id, descriptors, serial=b"SN-1", firmware=b"1.2.3"):
    body = (field_varint(1, 1) + field_varint(2, record_id)
            + field_bytes(3, field_varint(2, 20))  # session_config.duration_minutes
            + field_varint(4, 1) + field_bytes(5, serial) + field_bytes(6, firmware)
            + b"".join(field_bytes(7, d) for d in descriptors))
    return field_bytes(1, body)


def series(type_, count, width, start=0, bitmap=b""):
    values = bytes(i % 256 for i in range(count * width))
    body = (field_varint(1, type_) + field_varint(2, start) + field_varint(3, 1000)
            + field_varint(4, count) + field_bytes(5, values))
    return body + (field_bytes(6, bitmap) if bitmap else b"")


def metric_block(*series_bodies):
    return field_bytes(2, b"".join(field_bytes(1, s) for s in series_bodies))


def fault_event(elapsed_ms):
    fault = field_varint(1, 2) + field_varint(2, zigzag(-7))
    return field_varint(1, elapsed_ms) + field_bytes(11, fault)


def event_block(*events):
    return field_bytes(3, b"".join(field_bytes(1, e) for e in events))


def summary(fault_message=b"ok", data_complete=True):
    body = (field_varint(1, 1700000600000) + field_varint(2, 600) + field_varint(4, 2)
            + field_bytes(11, fault_message) + field_varint(13, int(data_complete)))
    return field_bytes(4, body)


def frame(type_, payload, index, sequence=None, header_crc=None, payload_crc=None):
    head = b"BLK2" + struct.pack("<BBHIHH", type_, 0, 20,
                                 index if sequence is None else sequence, len(payload), 0)
    head += struct.pack("<I", zlib.crc32(head) if header_crc is None else header_crc)
    crc = zlib.crc32(payload) if payload_crc is None else payload_crc
    return head + payload + struct.pack("<I", crc)


def container(record_id, frames, start_time_ms=1700000000000, content_crc=None):
    """`frames` is a list of (type, payload) pairs."""
    pre = b"SVNR" + struct.pack("<HHIIQI", 2, 32, record_id, 0, start_time_ms, 0)
    out = bytearray(pre + struct.pack("<I", zlib.crc32(pre)))
    summary_offset = 0
    for i, (type_, payload) in enumerate(frames):
        if type_ == 4:
            summary_offset = len(out)
        out += frame(type_, payload, i)
    crc = zlib.crc32(out) if content_crc is None else content_crc
    trailer = b"END2" + struct.pack("<HHIIII", 2, 32, summary_offset, len(frames),
                                    len(out) + 32, crc)
    return bytes(out + trailer + struct.pack("<II", zlib.crc32(trailer), 0))


def valid_record(record_id=9, **kwargs):
    """Header (HR 16-bit, SpO2 8-bit), one metric block, one event block,
    the summary."""
    return container(record_id, [
        (1, header(record_id, [descriptor(1, 2), descriptor(2, 1)])),
        (2, metric_block(series(1, 10, 2), series(2, 10, 1))),
        (3, event_block(fault_event(5), fault_event(9))),
        (4, summary()),
    ], **kwargs)
