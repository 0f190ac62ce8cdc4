"""examples/record_sync.py run end to end, as a user runs it: a fresh process
against the installed module, the simulated headband and an object store."""

import io
import json
import os
import re
import zipfile
from pathlib import Path

import pytest

import solvane_sdk
from helpers import run_program, storeless_environment
from oss_store import store_server  # noqa: F401 (fixture)

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "record_sync.py"
INSTALLED = os.path.dirname(os.path.abspath(solvane_sdk.__file__))
PREFIX = "solvane-sdk/records/SN0001/"
GOOD = {1, 2, 3}  # record 4's file is damaged on purpose


def run_example(env, timeout=120, driver=None):
    """Runs the example, or `driver` (Python code that imports it as
    record_sync and runs it); returns its output, which must end well."""
    command = [str(EXAMPLE)] if driver is None else ["-c", driver]
    status, stdout, stderr = run_program(command, env, EXAMPLE.parent, timeout)
    assert status == 0, f"{stdout}\n{stderr}"
    return stdout


def record_blocks(output):
    """{record id: [its lines]} from the lines each record gets."""
    blocks = {}
    current = None
    for line in output.splitlines():
        match = re.match(r"record (\d+)", line)
        if match:
            current = blocks.setdefault(int(match.group(1)), [])
        elif not line.startswith("  "):
            current = None
            continue
        if current is not None:
            current.append(line)
    return blocks


def puts(store):
    return [r["key"] for r in store.requests if r["method"] == "PUT" and "key" in r]


def held_key(keys, record_id):
    """The identity key under which the store holds a record."""
    (key,) = [k for k in keys if re.fullmatch(PREFIX + rf"\d+_{record_id}\.(pb|zip)", k)]
    return key[len(PREFIX):].split(".")[0]


def uploaded_record(data):
    """The upload message's JSON form, out of its archive when zipped."""
    if data[:2] == b"PK":
        archive = zipfile.ZipFile(io.BytesIO(data))
        (info,) = archive.infolist()
        data = archive.read(info)
    return json.loads(solvane_sdk.decode_sleep_record_upload_protobuf(data))


@pytest.fixture
def environment(tmp_path):
    """The example's environment without any store, its temporary files in a
    folder of their own."""
    return storeless_environment(tmp_path, INSTALLED)


def use_store(env, store):
    """Points the example's environment at the tests' store, emptied."""
    store.reset()
    env.update(ALI_OSS_ENDPOINT=store.endpoint, ALI_OSS_BUCKET=store.bucket,
               ALI_OSS_ACCESS_KEY_ID=store.access_key_id, ALI_OSS_ACCESS_KEY_SECRET=store.secret,
               CURL_CA_BUNDLE=store.ca_file)
    return store


def test_second_run_uploads_nothing_and_the_damaged_record_never_goes_up(store_server, environment):
    env, temporary = environment
    store = use_store(env, store_server)

    first = run_example(env)
    assert "started a local one" not in first
    blocks = record_blocks(first)
    assert set(blocks) == GOOD | {4}
    for record_id in GOOD:
        lines = "\n".join(blocks[record_id])
        assert len(re.findall(r"fetched \d+ bytes", lines)) == 1, lines
        assert lines.count("decoded:") == 1 and lines.count("uploaded to https://") == 1, lines
        assert "confirmed to the headband" in lines
    damaged = "\n".join(blocks[4])
    assert "damaged container: SVNR content CRC mismatch; skipped" in damaged
    assert "uploaded" not in damaged
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in first
    assert "headband confirmed: [1, 2, 3]" in first

    # One signed PUT per good record, each holding that record.
    keys = puts(store)
    assert sorted(keys) == sorted(set(keys))
    assert {re.fullmatch(PREFIX + r"(\d+)_(\d+)\.(pb|zip)", k).group(2) for k in keys} == {"1", "2", "3"}
    assert any(k.endswith(".zip") for k in keys), "the large night goes up compressed"
    assert all("verdict" not in r for r in store.requests)
    for key in keys:
        start, record_id = re.fullmatch(PREFIX + r"(\d+)_(\d+)\..*", key).groups()
        record = uploaded_record(store.objects[key])
        assert record["metadata"]["recordId"] == int(record_id)
        assert record["summary"]["startTimeMs"] == start
        assert record["metadata"]["serialNumber"] == "SN0001"
        assert record["dataComplete"] is True

    # A new headband with the same records: what the store holds is confirmed
    # to it without being read or uploaded again; the damaged record never is.
    second = run_example(env)
    blocks = record_blocks(second)
    for record_id in GOOD:
        lines = blocks[record_id]
        assert lines == [f"record {record_id} ({held_key(keys, record_id)}): "
                         "already in the store; confirmed to the headband"], second
    assert "damaged container" in "\n".join(blocks[4])
    assert puts(store) == keys, "the second run uploads nothing"
    assert "sync finished: Error (0 uploaded, 1 failed)" in second
    assert "headband confirmed: [1, 2, 3]" in second
    assert list(temporary.iterdir()) == []


# The example with every write to the headband failing from the moment it
# builds the confirmation of record 2: an upload of that record lands, its
# confirmation never reaches the headband, and the later records cannot be
# read.
LOSE_CONFIRMATION_OF_RECORD_2 = """
import asyncio
import _solvane_testsupport as simulation
import solvane_sdk
import record_sync

bands = []
fill_headband = record_sync.fill_headband
record_sync.fill_headband = lambda band: (fill_headband(band), bands.append(band))

confirm = solvane_sdk.confirm_record_sync_complete
def confirm_then_fail_writes(record_id, file_size, content_crc32):
    if record_id == 2:
        simulation.headband_fail_writes(bands[0])
    return confirm(record_id, file_size, content_crc32)
solvane_sdk.confirm_record_sync_complete = confirm_then_fail_writes

asyncio.run(record_sync.main())
"""


def test_a_record_whose_confirmation_was_lost_is_confirmed_by_the_next_run(store_server, environment):
    """A record that went up but whose confirmation did not get through was
    reported "already in the store" by every later run and never confirmed:
    the headband kept it for good."""
    env, _temporary = environment
    store = use_store(env, store_server)

    first = run_example(env, driver=LOSE_CONFIRMATION_OF_RECORD_2)
    blocks = record_blocks(first)
    lost = "\n".join(blocks[2])
    assert "uploaded to https://" in lost and "not synced: Failed to write request" in lost, first
    assert "headband confirmed: [1]" in first
    keys = puts(store)
    assert len(keys) == 2 and held_key(keys, 2)

    # Lost again, on a record the store holds: reported and counted as failed.
    again = run_example(env, driver=LOSE_CONFIRMATION_OF_RECORD_2)
    (line,) = record_blocks(again)[2]
    assert line.startswith(f"record 2 ({held_key(keys, 2)}): already in the store; "
                           "not confirmed: Failed to write request"), again
    assert "sync finished: Error (0 uploaded, 3 failed)" in again
    assert "headband confirmed: [1]" in again
    assert puts(store) == keys

    last = run_example(env)
    blocks = record_blocks(last)
    assert blocks[2] == [f"record 2 ({held_key(keys, 2)}): "
                         "already in the store; confirmed to the headband"], last
    assert blocks[1] == [f"record 1 ({held_key(keys, 1)}): "
                         "already in the store; confirmed to the headband"], last
    assert "uploaded to https://" in "\n".join(blocks[3])
    new_keys = puts(store)[len(keys):]
    assert len(new_keys) == 1 and held_key(new_keys, 3), "only record 3, unread before, goes up"
    assert "sync finished: PartialSuccess (1 uploaded, 1 failed)" in last
    assert "headband confirmed: [1, 2, 3]" in last


def test_records_behind_the_first_1000_objects_of_the_folder_are_seen(store_server, environment):
    """The store was listed up to its first 1000 objects. Keys sort by start
    time, so once the headband's folder held more, the newest records (those
    still on the headband) were not seen and went up again on every run."""
    env, _temporary = environment
    store = use_store(env, store_server)
    # Older nights, one an hour from November 2023: all sort before the
    # headband's records, and they fill more than one page of the listing.
    older = {f"{PREFIX}{1_700_000_000_000 + n * 3_600_000}_{1000 + n}.pb": b"older night"
             for n in range(1500)}
    with store.lock:
        store.objects.update(older)

    first = run_example(env)
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in first
    keys = puts(store)
    assert len(keys) == 3 and max(older) < min(keys)

    second = run_example(env)
    assert puts(store) == keys, "the second run uploads nothing"
    assert any("marker=" in r["query"] for r in store.requests if r["method"] == "GET")
    blocks = record_blocks(second)
    for record_id in GOOD:
        assert blocks[record_id] == [f"record {record_id} ({held_key(keys, record_id)}): "
                                     "already in the store; confirmed to the headband"], second
    assert "sync finished: Error (0 uploaded, 1 failed)" in second
    assert "headband confirmed: [1, 2, 3]" in second
    assert len(store.objects) == len(older) + 3


def test_without_a_store_in_the_environment_it_starts_its_own(environment):
    env, temporary = environment
    output = run_example(env)
    assert re.search(r"no store in the environment: started a local one at localhost:\d+", output)
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in output
    assert len(re.findall(r"uploaded to https://solvane-test\.localhost:\d+/" + PREFIX, output)) == 3
    assert list(temporary.iterdir()) == []
