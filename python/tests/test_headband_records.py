"""The record commands against the simulated headband's sleep records, and
the test-support controls that fill it."""

import base64
import json
import re
import zlib

import pytest

from helpers import next_address, stub_doc

START = 1_796_941_800_000


async def mcu(sdk, device_id, command):
    msg_id, frame = command
    return json.loads(await sdk.request_mcu_json(device_id, msg_id, frame, 5.0))["Mcu2App"]


@pytest.mark.asyncio
async def test_list_read_confirm_and_delete_through_the_module(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_store_record(handle, 2, START, minutes=60)
    ts.headband_store_record(handle, 1, START - 86_400_000)
    files = {i: ts.headband_record_file(handle, i) for i in (1, 2)}

    listed = (await mcu(sdk, device_id, sdk.get_record_ids()))["sleepRecord"]["list"]["records"]
    assert [e["recordId"] for e in listed] == [1, 2]
    entry = listed[1]
    assert int(entry["startTimeMs"]) == START
    assert entry["fileSize"] == len(files[2])
    assert entry["contentCrc32"] == zlib.crc32(files[2][:-32])
    assert entry["state"] == "RECORD_FILE_STATE_READY"

    opened = (await mcu(sdk, device_id, sdk.get_record(2)))["sleepRecord"]["open"]
    assert (opened["fileSize"], opened["contentCrc32"]) == (entry["fileSize"], entry["contentCrc32"])

    data = b""
    while len(data) < entry["fileSize"]:
        chunk = (await mcu(sdk, device_id, sdk.get_record_chunk(2, len(data), 1024)))["sleepRecord"]["read"]
        assert chunk.get("offset", 0) == len(data)
        piece = base64.b64decode(chunk["data"])
        assert zlib.crc32(piece) == chunk["dataCrc32"]
        data += piece
    assert data == files[2]
    upload = sdk.decode_svnb_record(data, 2, entry["contentCrc32"])
    assert json.loads(sdk.decode_sleep_record_upload_protobuf(upload))["metadata"]["serialNumber"] == "SN0001"

    # A confirmation or removal naming another file is refused and changes nothing.
    for command in (sdk.confirm_record_sync_complete(2, entry["fileSize"], 0),
                    sdk.delete_record(2, entry["fileSize"] + 1, entry["contentCrc32"])):
        with pytest.raises(RuntimeError, match="MCU response error PARAM_ERROR"):
            await mcu(sdk, device_id, command)
    assert ts.headband_confirmed_records(handle) == []
    assert ts.headband_deleted_records(handle) == []

    confirmed = await mcu(sdk, device_id, sdk.confirm_record_sync_complete(2, entry["fileSize"], entry["contentCrc32"]))
    assert confirmed["sleepRecord"]["syncComplete"]["recordId"] == 2
    removed = await mcu(sdk, device_id, sdk.delete_record(2, entry["fileSize"], entry["contentCrc32"]))
    assert removed["sleepRecord"]["remove"] == {}
    again = await mcu(sdk, device_id, sdk.delete_record(2, entry["fileSize"], entry["contentCrc32"]))
    assert again["sleepRecord"]["remove"] == {"alreadyAbsent": True}
    assert ts.headband_confirmed_records(handle) == [2]
    assert ts.headband_deleted_records(handle) == [2]
    assert ts.headband_record_file(handle, 2) is None
    listed = (await mcu(sdk, device_id, sdk.get_record_ids()))["sleepRecord"]["list"]["records"]
    assert [e["recordId"] for e in listed] == [1]


@pytest.mark.asyncio
async def test_chunk_answer_has_the_fields_its_doc_names(sdk, ts, band):
    # The doc once promised a "recordId" that the read answer never carries.
    handle, device_id, _ = band
    ts.headband_store_record(handle, 2, START, minutes=60)
    named = re.findall(r'"(\w+)"', re.search(r'"read": \{(.*?)\}', stub_doc("get_record_chunk")).group(1))
    later = (await mcu(sdk, device_id, sdk.get_record_chunk(2, 100, 64)))["sleepRecord"]["read"]
    assert list(later) == named
    # At offset 0 the offset is left out, as every field at 0 is.
    first = (await mcu(sdk, device_id, sdk.get_record_chunk(2, 0, 64)))["sleepRecord"]["read"]
    assert list(first) == [k for k in named if k != "offset"]


def test_any_bytes_are_kept_as_a_record_file(ts, adapter):
    handle = ts.add_headband(address=next_address())
    try:
        ts.headband_store_record_file(handle, 5, START, b"not a container")
        assert ts.headband_record_file(handle, 5) == b"not a container"
        ts.headband_store_record_file(handle, 5, START, b"replaced")
        assert ts.headband_record_file(handle, 5) == b"replaced"
    finally:
        ts.remove_headband(handle)


def test_nights_of_one_layout_list_one_size_and_crc(ts, adapter):
    """Every span before the trailer ends in its own CRC-32, so the content
    CRC follows the spans' sizes, not their bytes: a sync by size and CRC
    cannot tell such nights apart (the README says so)."""
    handle = ts.add_headband(address=next_address())
    try:
        for record_id in (1, 2, 3):
            ts.headband_store_record(handle, record_id, START + record_id * 86_400_000, minutes=420)
        ts.headband_store_record(handle, 4, START, minutes=421)
        files = [ts.headband_record_file(handle, i) for i in (1, 2, 3, 4)]
    finally:
        ts.remove_headband(handle)
    assert len(set(files)) == 4
    listed = [(len(f), zlib.crc32(f[:-32])) for f in files]
    assert listed[0] == listed[1] == listed[2] != listed[3]


@pytest.mark.parametrize("call,error,text", [
    (lambda ts, h: ts.headband_store_record(h, 0, START), ValueError, "record ids start at 1"),
    (lambda ts, h: ts.headband_store_record(h, 1, START, minutes=0), ValueError, "minutes must be from 1 to 1440"),
    (lambda ts, h: ts.headband_store_record(h, 1, START, period_s=3601), ValueError, "period_s must be from 1 to 3600"),
    (lambda ts, h: ts.headband_store_record(h, 1, -1), OverflowError, None),
    (lambda ts, h: ts.headband_store_record_file(h, 0, START, b"x"), ValueError, "record ids start at 1"),
    (lambda ts, h: ts.headband_store_record_file(h, 1, START, "text"), TypeError, "argument 'file'"),
    (lambda ts, h: ts.headband_store_record_file(h, 1, START, bytearray(b"x")), TypeError, "argument 'file'"),
    (lambda ts, h: ts.headband_store_record(h + 1000, 1, START), KeyError, "no headband"),
    (lambda ts, h: ts.headband_confirmed_records(h + 1000), KeyError, "no headband"),
])
def test_bad_controls_are_refused_clearly(ts, adapter, call, error, text):
    handle = ts.add_headband(address=next_address())
    try:
        with pytest.raises(error, match=text):
            call(ts, handle)
        assert ts.headband_deleted_records(handle) == []
        assert ts.headband_record_file(handle, 1) is None
    finally:
        ts.remove_headband(handle)
