"""examples/record_sync.py run end to end, as a user runs it: a fresh process
against the installed module, the simulated headband and an object store."""

import datetime
import io
import json
import os
import re
import zipfile
from pathlib import Path
from typing import NamedTuple, Optional

import pytest

import solvane_sdk
from helpers import run_program, storeless_environment
from oss_store import store_server  # noqa: F401 (fixture)

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "record_sync.py"
INSTALLED = os.path.dirname(os.path.abspath(solvane_sdk.__file__))
PREFIX = "solvane-sdk/records/SN0001/"
# Where the example marks each record it uploaded, by full key.
SYNCED = "solvane-sdk/synced/SN0001/"
GOOD = {1, 2, 3}  # record 4's file is damaged on purpose


def run_example(env, timeout=120, driver=None, args=()):
    """Runs the example, or `driver` (Python code that imports it as
    record_sync and runs it, given `args`); returns its output, which must
    end well."""
    command = [str(EXAMPLE)] if driver is None else ["-c", driver, *map(str, args)]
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


def puts(store, folder=PREFIX):
    """Keys of the objects put under `folder` (the records'), in order."""
    return [r["key"] for r in store.requests
            if r["method"] == "PUT" and r.get("key", "").startswith(folder)]


class Marker(NamedTuple):
    record_id: int
    start: int
    size: int
    crc: int
    number: int
    object: Optional[str]  # None: vouches for nothing
    object_size: int


def marker(key):
    """The parts of a marker's key: the identity key, ".n" and its number,
    the record's size and CRC, and for one that vouches for an object, that
    object's name and stored size."""
    match = re.fullmatch(SYNCED + r"(\d+)_(\d+)\.n(\d+)\.(\d+)\.(\d+)"
                         r"(?:\.(\1_\2\.(?:pb|zip))\.(\d+))?", key)
    assert match, key
    start, record_id, number, size, crc = map(int, match.groups()[:5])
    return Marker(record_id, start, size, crc, number, match.group(6), int(match.group(7) or 0))


def marks(store):
    """{(record id, start time, size, CRC)} of the markers the example put
    that the store holds and that vouch for an object; every marker is
    empty."""
    vouched = set()
    for key in set(puts(store, SYNCED)) & store.objects.keys():
        assert store.objects[key] == b"", key
        if marker(key).object:
            vouched.add(marker(key)[:4])
    return vouched


def fetched_size(lines):
    return int(re.search(r"fetched (\d+) bytes", "\n".join(lines)).group(1))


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

    # Around each record, empty markers that carry its full key: before it
    # one that vouches for nothing, after it one numbered above that vouches
    # for the object as the store holds it.
    assert {(m[0], m[2]) for m in marks(store)} == {(i, fetched_size(blocks[i])) for i in GOOD}
    order = puts(store, "solvane-sdk/")
    assert order[1::3] == keys
    for before, key, after in zip(order[0::3], keys, order[2::3]):
        name = key[len(PREFIX):]
        before, after = marker(before), marker(after)
        assert f"{after.start}_{after.record_id}" == name.split(".")[0] and before[:4] == after[:4]
        assert (before.number, before.object) == (1, None)
        assert (after.number, after.object, after.object_size) == (2, name, len(store.objects[key]))

    # A new headband with the same records: what the store holds is confirmed
    # to it without being read or uploaded again; the damaged record never is.
    second = run_example(env)
    blocks = record_blocks(second)
    for record_id in GOOD:
        lines = blocks[record_id]
        assert lines == [f"record {record_id} ({held_key(keys, record_id)}): "
                         "already in the store; confirmed to the headband"], second
    assert "damaged container" in "\n".join(blocks[4])
    assert puts(store, "solvane-sdk/") == order, "the second run uploads nothing"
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


# The example with record 2 stored again under its id and start time
# (arguments: the start time, then the minutes and sampling period of the
# changed night).
CHANGE_RECORD_2 = """
import asyncio
import sys
import _solvane_testsupport as simulation
import record_sync

start, minutes, period_s = map(int, sys.argv[1:])
fill_headband = record_sync.fill_headband
def fill_with_record_2_changed(band):
    fill_headband(band)
    simulation.headband_store_record(band, 2, start, minutes=minutes, period_s=period_s)
record_sync.fill_headband = fill_with_record_2_changed

asyncio.run(record_sync.main())
"""


@pytest.mark.parametrize("minutes, period_s, extension", [
    (400, 30, "pb"),  # replaces the object uploaded before
    (390, 5, "zip"),  # now large enough to go compressed: the older object stays
], ids=["same-extension", "crosses-compression-threshold"])
def test_a_record_changed_under_the_same_identity_is_uploaded_before_it_is_confirmed(
        store_server, environment, minutes, period_s, extension):
    """The store names records by identity key alone, so a record that
    changed under the same id and start time was taken for the one uploaded
    before: confirmed, never uploaded, and lost once the headband freed it."""
    env, _temporary = environment
    store = use_store(env, store_server)
    first = run_example(env)
    keys = puts(store)
    identity = held_key(keys, 2)
    (old,) = [k for k in keys if k.startswith(PREFIX + identity + ".")]
    old_data = store.objects[old]
    old_size = fetched_size(record_blocks(first)[2])
    start = int(identity.split("_")[0])

    second = run_example(env, driver=CHANGE_RECORD_2, args=(start, minutes, period_s))
    blocks = record_blocks(second)
    changed = "\n".join(blocks[2])
    assert "uploaded to https://" in changed and "  confirmed to the headband" in changed, second
    assert "already in the store" not in changed
    for record_id in (1, 3):
        assert blocks[record_id] == [f"record {record_id} ({held_key(keys, record_id)}): "
                                     "already in the store; confirmed to the headband"], second
    assert "sync finished: PartialSuccess (1 uploaded, 1 failed)" in second
    assert "headband confirmed: [1, 3, 2]" in second
    (new,) = puts(store)[len(keys):]
    assert new == f"{PREFIX}{identity}.{extension}"
    assert uploaded_record(store.objects[new])["summary"]["totalSeconds"] == minutes * 60
    if new != old:
        assert store.objects[old] == old_data
    new_size = fetched_size(blocks[2])
    assert new_size != old_size
    assert {m[2] for m in marks(store) if m[0] == 2} == {old_size, new_size}

    third = run_example(env, driver=CHANGE_RECORD_2, args=(start, minutes, period_s))
    for record_id in GOOD:
        assert record_blocks(third)[record_id] == [
            f"record {record_id} ({held_key(keys, record_id)}): "
            "already in the store; confirmed to the headband"], third
    assert puts(store) == keys + [new], "the third run uploads nothing"
    assert len(puts(store, SYNCED)) == 2 * 4
    assert "sync finished: Error (0 uploaded, 1 failed)" in third


# The example with the upload of record 2's marker that vouches for its
# object (put after the record) failing as it does when the store refuses it.
REFUSE_MARKER_OF_RECORD_2 = """
import asyncio
import os
import re
import solvane_sdk
import record_sync

upload = solvane_sdk.upload_file_to_oss
def refuse_record_2(local_file_path, oss_path, compress_threshold):
    name = os.path.basename(local_file_path)
    if name.split(".")[0].endswith("_2") and not re.fullmatch(r"\\d+_2\\.n\\d+\\.\\d+\\.\\d+", name):
        async def refused():
            raise RuntimeError("OSS upload failed: 503 Service Unavailable - ")
        return refused()
    return upload(local_file_path, oss_path, compress_threshold)
solvane_sdk.upload_file_to_oss = refuse_record_2

asyncio.run(record_sync.main())
"""


def test_a_record_whose_marker_did_not_go_up_is_not_confirmed_and_goes_up_again(
        store_server, environment):
    env, _temporary = environment
    store = use_store(env, store_server)

    first = run_example(env, driver=REFUSE_MARKER_OF_RECORD_2)
    lines = record_blocks(first)[2]
    assert "uploaded to https://" in "\n".join(lines), first
    assert lines[-1] == "  not synced: OSS upload failed: 503 Service Unavailable - ", first
    assert "sync finished: PartialSuccess (2 uploaded, 2 failed)" in first
    assert "headband confirmed: [1, 3]" in first
    keys = puts(store)
    assert {m[0] for m in marks(store)} == {1, 3}

    second = run_example(env)
    blocks = record_blocks(second)
    assert "uploaded to https://" in "\n".join(blocks[2]), second
    assert blocks[2][-1] == "  confirmed to the headband", second
    assert "sync finished: PartialSuccess (1 uploaded, 1 failed)" in second
    assert "headband confirmed: [1, 3, 2]" in second
    assert puts(store)[len(keys):] == [f"{PREFIX}{held_key(keys, 2)}.pb"]
    assert {m[0] for m in marks(store)} == GOOD

    third = run_example(env)
    assert puts(store) == keys + [f"{PREFIX}{held_key(keys, 2)}.pb"], "the third run uploads nothing"
    assert "sync finished: Error (0 uploaded, 1 failed)" in third


# The example with record 2 stored as the night given by its start time,
# minutes and sampling period, and the upload of one of record 2's markers
# failing as it does when the store refuses it: "before" (the one put before
# the upload, which vouches for nothing), "after" (the other) or "none".
RECORD_2_AS_GIVEN = """
import asyncio
import os
import re
import sys
import _solvane_testsupport as simulation
import solvane_sdk
import record_sync

start, minutes, period_s = map(int, sys.argv[1:4])
refused = sys.argv[4]
fill_headband = record_sync.fill_headband
def fill_with_record_2_as_given(band):
    fill_headband(band)
    simulation.headband_store_record(band, 2, start, minutes=minutes, period_s=period_s)
record_sync.fill_headband = fill_with_record_2_as_given

upload = solvane_sdk.upload_file_to_oss
def refuse_a_marker_of_record_2(local_file_path, oss_path, compress_threshold):
    name = os.path.basename(local_file_path)
    before = re.fullmatch(r"\\d+_2\\.n\\d+\\.\\d+\\.\\d+", name) is not None
    if name.split(".")[0].endswith("_2") and refused == ("before" if before else "after"):
        async def refuse():
            raise RuntimeError("OSS upload failed: 503 Service Unavailable - ")
        return refuse()
    return upload(local_file_path, oss_path, compress_threshold)
solvane_sdk.upload_file_to_oss = refuse_a_marker_of_record_2

asyncio.run(record_sync.main())
"""

START_2 = int(datetime.datetime(2026, 12, 11, 22, 30, tzinfo=datetime.timezone.utc).timestamp() * 1000)
# Versions of record 2, as (minutes, sampling period): A is the night the
# example fills in, B another small one, L one large enough to go up as .zip.
NIGHTS = {"A": (390, 30), "B": (400, 30), "L": (450, 5)}


def lose_pb(store):
    """The store loses record 2's .pb object."""
    del store.objects[f"{PREFIX}{START_2}_2.pb"]


def twin_newest_marker(store):
    """A second marker with the number of record 2's newest, as two runs
    that raced would put: it vouches for the same object."""
    key = max((k for k in store.objects if k.startswith(f"{SYNCED}{START_2}_2.")),
              key=lambda k: marker(k).number)
    number = marker(key).number
    store.objects[key.replace(f".n{number}.", f".n0{number}.", 1)] = b""


# Each run of a history: the night record 2 holds, which of its markers the
# store refuses, what happens to the store before the run, and what becomes
# of record 2: "uploaded" (and confirmed), "held" (confirmed without
# upload), "not uploaded" or "unconfirmed" (uploaded, not confirmed).
HISTORIES = {
    # B went up over A's object: A's marker must not vouch again.
    "changed-and-back": [("A", "none", None, "uploaded"), ("B", "none", None, "uploaded"),
                         ("A", "none", None, "uploaded"), ("A", "none", None, "held")],
    # The small night lands beside the large one's .zip, then is lost.
    "large-to-small-then-lost": [("L", "none", None, "uploaded"), ("A", "none", None, "uploaded"),
                                 ("A", "none", lose_pb, "uploaded"), ("A", "none", None, "held")],
    # B went up over A's object, but its marker did not.
    "marker-failed-then-back": [("A", "none", None, "uploaded"), ("B", "after", None, "unconfirmed"),
                                ("A", "none", None, "uploaded"), ("A", "none", None, "held")],
    # Back under the older extension, whose object and marker still match.
    "small-to-large-and-back": [("A", "none", None, "uploaded"), ("L", "none", None, "uploaded"),
                                ("A", "none", None, "uploaded"), ("A", "none", None, "held")],
    "marker-before-refused": [("A", "before", None, "not uploaded"), ("A", "none", None, "uploaded"),
                              ("A", "none", None, "held")],
    "newest-number-twice": [("A", "none", None, "uploaded"), ("A", "none", twin_newest_marker, "uploaded"),
                            ("A", "none", None, "held")],
}


@pytest.mark.parametrize("history", HISTORIES.values(), ids=HISTORIES.keys())
def test_a_record_is_held_only_by_its_newest_marker_and_the_object_it_names(
        store_server, environment, history):
    """A marker vouched for a full key as long as any object of that identity
    key was stored: a record changed and changed back, or one whose newer
    object was lost beside an older one, was confirmed against content the
    store no longer held, and the headband freed it."""
    env, _temporary = environment
    store = use_store(env, store_server)
    for run, (night, refused, before_run, expected) in enumerate(history, 1):
        if before_run:
            with store.lock:
                before_run(store)
        uploads = len(puts(store, f"{PREFIX}{START_2}_2."))
        minutes, period_s = NIGHTS[night]
        output = run_example(env, driver=RECORD_2_AS_GIVEN, args=(START_2, minutes, period_s, refused))
        lines = record_blocks(output)[2]
        confirmed = re.search(r"headband confirmed: \[(.*)\]", output).group(1).split(", ")
        held = sorted(uploaded_record(data)["summary"]["totalSeconds"] // 60
                      for key, data in store.objects.items() if key.startswith(f"{PREFIX}{START_2}_2."))
        if "2" in confirmed:
            assert minutes in held, (
                f"run {run} confirmed record 2 ({minutes} min) while the store holds {held} min")
        outcome = {
            "uploaded": "  confirmed to the headband",
            "held": f"record 2 ({START_2}_2): already in the store; confirmed to the headband",
            "not uploaded": "  not synced: OSS upload failed: 503 Service Unavailable - ",
            "unconfirmed": "  not synced: OSS upload failed: 503 Service Unavailable - ",
        }[expected]
        assert lines[-1] == outcome, f"run {run}:\n{output}"
        went_up = expected in ("uploaded", "unconfirmed")
        assert ("uploaded to https://" in "\n".join(lines)) == went_up, f"run {run}:\n{output}"
        assert len(puts(store, f"{PREFIX}{START_2}_2.")) == uploads + went_up, f"run {run}"
        assert ("2" in confirmed) == (expected in ("uploaded", "held")), f"run {run}:\n{output}"


# The example with a fifth record whose file is empty: listed with size and
# CRC both 0.
ADD_EMPTY_RECORD_5 = """
import asyncio
import sys
import _solvane_testsupport as simulation
import record_sync

fill_headband = record_sync.fill_headband
def fill_with_empty_record_5(band):
    fill_headband(band)
    simulation.headband_store_record_file(band, 5, int(sys.argv[1]), b"")
record_sync.fill_headband = fill_with_empty_record_5

asyncio.run(record_sync.main())
"""


@pytest.mark.parametrize("old_form", [False, True], ids=["no-markers", "markers-of-the-old-form"])
def test_a_store_filled_without_markers_gets_each_record_once_more(
        store_server, environment, old_form):
    """Objects without markers vouch for nothing, except for a record listed
    without size and CRC: its identity key is all there is to compare. Other
    objects among the markers vouch for nothing either: names of the form
    put before markers were numbered ("<identity key>.<size>.<crc>", which
    had the record confirmed while its object had changed), and names that
    vouch for what no record of theirs can be."""
    env, _temporary = environment
    store = use_store(env, store_server)
    run_example(env)
    keys = puts(store)
    # (start time, record id, size, CRC) of each marker: the full keys.
    carried = {tuple(map(int, re.match(SYNCED + r"(\d+)_(\d+)\.(?:n\d+\.)?(\d+)\.(\d+)", k).groups()))
               for k in puts(store, SYNCED)}
    start_5 = 1_797_300_000_000
    (size_3, crc_3) = [(size, crc) for _start, record_id, size, crc in carried if record_id == 3][0]
    identity_3 = held_key(keys, 3)
    with store.lock:
        for key in [k for k in store.objects if k.startswith(SYNCED)]:
            del store.objects[key]
        store.objects[f"{PREFIX}{start_5}_5.pb"] = b"uploaded by an older version"
        junk = ["notes.txt", f"{held_key(keys, 1)}.0.0.old", f"{start_5}_{2**32 + 5}.0.0",
                f"{held_key(keys, 2)}.{2**32}.{2**64}", f"{held_key(keys, 3)}.-1.+2",
                # Vouches for another record's object; a number longer than
                # Python reads from text by default.
                f"{identity_3}.n5.{size_3}.{crc_3}.{start_5}_5.pb.28",
                f"{held_key(keys, 1)}.n{'9' * 5000}.0.0"]
        if old_form:
            junk += [f"{start}_{record_id}.{size}.{crc}" for start, record_id, size, crc in carried]
        for name in junk:
            store.objects[SYNCED + name] = b""

    again = run_example(env, driver=ADD_EMPTY_RECORD_5, args=(start_5,))
    blocks = record_blocks(again)
    for record_id in GOOD:
        assert "uploaded to https://" in "\n".join(blocks[record_id]), again
    assert blocks[5] == [f"record 5 ({start_5}_5): "
                         "already in the store; confirmed to the headband"], again
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in again
    assert "headband confirmed: [5, 1, 2, 3]" in again
    assert sorted(puts(store)[len(keys):]) == sorted(keys)
    assert {m[0] for m in marks(store)} == GOOD

    uploaded = puts(store, "solvane-sdk/")
    last = run_example(env, driver=ADD_EMPTY_RECORD_5, args=(start_5,))
    assert puts(store, "solvane-sdk/") == uploaded, "the last run uploads nothing"
    assert "sync finished: Error (0 uploaded, 1 failed)" in last
    assert "headband confirmed: [1, 2, 3, 5]" in last


def test_records_behind_the_first_1000_objects_of_the_folder_are_seen(store_server, environment):
    """The store was listed up to its first 1000 objects. Keys sort by start
    time, so once the headband's folder held more, the newest records (those
    still on the headband) were not seen and went up again on every run."""
    env, _temporary = environment
    store = use_store(env, store_server)
    # Older nights, one an hour from November 2023, with their markers: all
    # sort before the headband's, and they fill more than one page of the
    # listing.
    starts = [1_700_000_000_000 + n * 3_600_000 for n in range(1500)]
    older = {f"{PREFIX}{start}_{1000 + n}.pb": b"older night" for n, start in enumerate(starts)}
    with store.lock:
        store.objects.update(older)
        store.objects.update({f"{SYNCED}{start}_{1000 + n}.n2.11.0.{start}_{1000 + n}.pb.11": b""
                              for n, start in enumerate(starts)})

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
    assert len([k for k in store.objects if k.startswith(PREFIX)]) == len(older) + 3
    assert len(marks(store)) == 3


def test_without_a_store_in_the_environment_it_starts_its_own(environment):
    env, temporary = environment
    output = run_example(env)
    assert re.search(r"no store in the environment: started a local one at localhost:\d+", output)
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in output
    assert len(re.findall(r"uploaded to https://solvane-test\.localhost:\d+/" + PREFIX, output)) == 3
    assert list(temporary.iterdir()) == []


def renumbered(vouching, number, object_size=None):
    """The name of a marker like `vouching` (record 2's, which vouches for
    its object) with another number; with `object_size`, one that vouches
    for that stored size, without, one that vouches for nothing."""
    name = f"{vouching.start}_{vouching.record_id}.n{number}.{vouching.size}.{vouching.crc}"
    if object_size is not None:
        name += f".{vouching.object}.{object_size}"
    return name


TOP = 10**20 - 1  # the highest number of 20 digits
# A marker put beside record 2's after a first run, and what becomes of
# record 2 on each of the next three runs: "blocked" (neither read, marked,
# uploaded nor confirmed), "uploaded" or "held".
HIGH_MARKERS = {
    "vouches-for-nothing-at-the-top": (lambda m: renumbered(m, TOP), ["blocked"] * 3),
    "one-below-the-top": (lambda m: renumbered(m, TOP - 1), ["blocked"] * 3),
    "vouches-for-a-size-not-stored": (lambda m: renumbered(m, TOP, m.object_size + 1),
                                      ["blocked"] * 3),
    # Room for the two markers of one more upload, then held by the last.
    "room-for-one-upload": (lambda m: renumbered(m, TOP - 2), ["uploaded", "held", "held"]),
    # Every marker counts as before: this one vouches for the object.
    "vouches-at-the-top": (lambda m: renumbered(m, TOP, m.object_size), ["held"] * 3),
}


@pytest.mark.parametrize("make_name, outcomes", HIGH_MARKERS.values(), ids=HIGH_MARKERS.keys())
def test_a_marker_numbered_too_high_to_follow_holds_the_record_on_the_headband(
        store_server, environment, make_name, outcomes):
    """Markers are read with at most 20 digits but numbered one above the
    highest: after a marker numbered 99999999999999999999 every run put
    markers of 21 digits, which no run reads back, and the record went up
    again on every run with nothing changed."""
    env, _temporary = environment
    store = use_store(env, store_server)
    run_example(env)
    keys = puts(store)
    (vouching,) = [m for m in map(marker, puts(store, SYNCED)) if m.record_id == 2 and m.object]
    name = make_name(vouching)
    with store.lock:
        store.objects[SYNCED + name] = b""
    identity = held_key(keys, 2)
    held = {record_id: [f"record {record_id} ({held_key(keys, record_id)}): "
                        "already in the store; confirmed to the headband"] for record_id in GOOD}

    for run, expected in enumerate(outcomes, 1):
        before = puts(store, "solvane-sdk/")
        output = run_example(env)
        blocks = record_blocks(output)
        # Records 1 and 3 are held and 4 is damaged: any PUT is record 2's.
        put_now = puts(store, "solvane-sdk/")[len(before):]
        for record_id in (1, 3):
            assert blocks[record_id] == held[record_id], f"run {run}:\n{output}"
        if expected == "blocked":
            assert blocks[2] == [f"record 2 ({identity}):",
                                 f"  not synced: no marker can be numbered above {SYNCED}{name}; "
                                 "left on the headband"], f"run {run}:\n{output}"
            assert put_now == [], f"run {run}"
            assert "sync finished: Error (0 uploaded, 2 failed)" in output
            assert "headband confirmed: [1, 3]" in output
        elif expected == "uploaded":
            assert "uploaded to https://" in "\n".join(blocks[2]), f"run {run}:\n{output}"
            assert [marker(k).number if k.startswith(SYNCED) else k for k in put_now] == [
                TOP - 1, f"{PREFIX}{identity}.pb", TOP], f"run {run}"
            assert "headband confirmed: [1, 3, 2]" in output
        else:
            assert blocks[2] == held[2], f"run {run}:\n{output}"
            assert put_now == [], f"run {run}"
            assert "headband confirmed: [1, 2, 3]" in output
