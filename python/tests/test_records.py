"""Record files at the Python boundary: the container decoder and the upload
message between protobuf bytes and JSON. The decoder's every defect is
covered by the C++ tests; here the boundary: arguments, errors, results."""

import json
import zlib

import pytest

import svnr


def test_decoded_record_reads_back_as_json(sdk):
    upload = sdk.decode_svnb_record(svnr.valid_record(9), 9, None)
    assert type(upload) is bytes
    text = sdk.decode_sleep_record_upload_protobuf(upload)
    doc = json.loads(text)
    assert list(doc) == ["metadata", "sessionConfig", "summary", "metricSeries", "events",
                         "dataComplete"]
    assert doc["metadata"] == {"recordId": 9, "recordSchemaVersion": 1, "serialNumber": "SN-1",
                               "firmwareVersion": "1.2.3"}
    assert doc["summary"]["startTimeMs"] == "1700000000000"
    assert doc["summary"]["endTimeMs"] == "1700000600000"
    assert doc["summary"]["type"] == "SESSION_TYPE_FORMAL"
    assert [s["descriptor"]["type"] for s in doc["metricSeries"]] == [
        "SLEEP_METRIC_HR_X10", "SLEEP_METRIC_SPO2_PERCENT"]
    assert [e["elapsedMs"] for e in doc["events"]] == [5, 9]
    assert doc["events"][0]["sensorFault"] == {"sensor": 2, "errorCode": -7}
    # JSON back to the same bytes.
    assert sdk.encode_sleep_record_upload_protobuf(text) == upload


def test_expected_crc_is_compared_only_when_given(sdk):
    file = svnr.valid_record(9)
    content_crc = zlib.crc32(file[:-32])
    assert sdk.decode_svnb_record(file, 9, content_crc) == sdk.decode_svnb_record(file, 9, None)
    # The content CRC leaves out the 32-byte trailer, which holds it.
    for wrong in (content_crc ^ 1, zlib.crc32(file)):
        with pytest.raises(ValueError, match="^SVNR content CRC mismatch$"):
            sdk.decode_svnb_record(file, 9, wrong)
    lying = svnr.valid_record(9, content_crc=123)
    assert sdk.decode_svnb_record(lying, 9, None)
    with pytest.raises(ValueError, match="^SVNR content CRC mismatch$"):
        sdk.decode_svnb_record(lying, 9, 123)


@pytest.mark.parametrize("data, record_id, message", [
    (b"", 0, "invalid record ID"),
    (svnr.valid_record(9), 0, "invalid record ID"),
    (svnr.valid_record(9)[:63], 9, "SVNR file is too short"),
    (svnr.container(9, []), 9, "incomplete SVNR record"),
    (svnr.valid_record(7), 9, "unexpected record ID 7, expected 9"),
    (svnr.container(9, [(1, svnr.header(9, [svnr.descriptor(1, 2)])),
                        (2, svnr.metric_block(svnr.series(3, 1, 1))), (4, svnr.summary())]),
     9, "missing or invalid metric descriptor: 3"),
    (svnr.container(9, [(1, svnr.header(9, [])), (4, svnr.summary(b"\xc3\xa9" * 49))]),
     9, "invalid fault message"),
    (svnr.container(9, [(1, svnr.header(9, [])), (4, svnr.summary(b"\xc3\xa9" * 48))]),
     9, None),
])
def test_container_errors_are_value_errors(sdk, data, record_id, message):
    if message is None:
        assert sdk.decode_svnb_record(data, record_id, None)
        return
    with pytest.raises(ValueError) as raised:
        sdk.decode_svnb_record(data, record_id, None)
    assert str(raised.value) == message


def test_decoder_arguments(sdk):
    file = svnr.valid_record(9)
    assert sdk.decode_svnb_record(bytes=file, expected_record_id=9, expected_file_crc32=None)

    class Blob(bytes):
        pass

    assert sdk.decode_svnb_record(Blob(file), 9, None)
    for wrong in (bytearray(file), memoryview(file), list(file), "SVNR"):
        with pytest.raises(TypeError, match="^argument 'bytes': "):
            sdk.decode_svnb_record(wrong, 9, None)
    for out_of_range in (-1, 2**32):
        with pytest.raises(OverflowError) as raised:
            sdk.decode_svnb_record(file, out_of_range, None)
        assert "argument" not in str(raised.value)
        with pytest.raises(OverflowError):
            sdk.decode_svnb_record(file, 9, out_of_range)
    with pytest.raises(TypeError, match="^argument 'expected_file_crc32': "):
        sdk.decode_svnb_record(file, 9, 1.0)
    with pytest.raises(TypeError):  # required although it accepts None
        sdk.decode_svnb_record(file, 9)
    # Conversion comes before any check: a wrong type wins over record ID 0.
    with pytest.raises(TypeError, match="^argument 'expected_file_crc32': "):
        sdk.decode_svnb_record(b"", 0, "x")


@pytest.mark.parametrize("data, text", [
    (b"", "{}"),
    (b"\x30\x01", '{"dataComplete":true}'),
    (b"\x0a\x02\x08\x05", '{"metadata":{"recordId":5}}'),
    (b"\x0a\x00", '{"metadata":{}}'),
])
def test_upload_conversions_both_ways(sdk, data, text):
    assert sdk.decode_sleep_record_upload_protobuf(data) == text
    assert sdk.encode_sleep_record_upload_protobuf(text) == data


def test_upload_conversion_errors(sdk):
    with pytest.raises(ValueError, match="^EOF while parsing a value at line 1 column 0$"):
        sdk.encode_sleep_record_upload_protobuf("")
    with pytest.raises(ValueError, match="^trailing characters at line 2 column 1$"):
        sdk.encode_sleep_record_upload_protobuf('{"dataComplete":true}\nx')
    with pytest.raises(ValueError, match=" at line 1 column "):
        sdk.encode_sleep_record_upload_protobuf('{"recordId":5}')
    assert sdk.encode_sleep_record_upload_protobuf(' {"data_complete": true} \n') == b"\x30\x01"

    with pytest.raises(ValueError, match="^failed to decode Protobuf message: "):
        sdk.decode_sleep_record_upload_protobuf(b"\x0a\x05\x08")
    # summary.end_reason 99 has no name.
    with pytest.raises(ValueError, match="^Invalid variant 99$"):
        sdk.decode_sleep_record_upload_protobuf(b"\x1a\x02\x38\x63")

    with pytest.raises(TypeError, match="^argument 'json': "):
        sdk.encode_sleep_record_upload_protobuf(b"{}")
    with pytest.raises(TypeError, match="^argument 'bytes': "):
        sdk.decode_sleep_record_upload_protobuf("{}")
    with pytest.raises(UnicodeEncodeError):
        sdk.encode_sleep_record_upload_protobuf("{\udc80}")
