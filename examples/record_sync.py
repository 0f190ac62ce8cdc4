"""Example application: sleep records from the headband to the object store.

Lists the records the headband keeps, works out which of them the store does
not hold yet, reads each of those from the headband in chunks, checks it with
the record decoder, uploads the decoded record, marks it stored with an empty
object named by its full key and tells the headband that the record is safe.
A record that does not check is reported and skipped; the others still go
up. Run it twice against one store and the second run uploads nothing: it
confirms again the records whose markers the store holds, in case a
confirmation was lost.

The store is the one the environment names (ALI_OSS_ENDPOINT or OSS_ENDPOINT,
with the bucket and access keys; see init_oss_uploader). Without one, a local
HTTPS store is started on loopback for this run and its CA is trusted; those
lines are marked LOCAL STORE.

No radio here: the headband is the simulated one of the test-support module,
filled with three nights and one damaged record file. Those lines are marked
SIMULATION; with a real headband they go away.
"""

from __future__ import annotations

import asyncio
import base64
import datetime
import json
import logging
import os
import re
import tempfile
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Optional

import solvane_sdk as sdk
import _solvane_testsupport as simulation  # SIMULATION: the simulated headband

if TYPE_CHECKING:
    from _solvane_oss_store import ObjectStore  # LOCAL STORE

# The most one chunk request may ask for.
CHUNK_SIZE = 1024
TIMEOUT_SECONDS = 5.0
# The largest max_keys: every object under the prefix, fetched page by page
# (None stops at 1000 objects).
EVERY_OBJECT = 4294967295

# Where each uploaded record gets its marker: an empty object named
# "<identity key>.<size>.<crc>" in the headband's folder.
MARKER_ROOT = "solvane-sdk/synced"
MARKER_NAME = re.compile(r"(\d+)_(\d+)\.(\d+)\.(\d+)", re.ASCII)

# (record_id, start_time_ms, file_size, content_crc32): the four members the
# record-sync functions take. The third and fourth members are the record
# file's size and the CRC-32 of its content as the headband lists them; they
# make the full key, so a record that changed under the same id and start
# time is not taken for the one uploaded before. Record objects are named by
# identity key alone: only the marker names carry the full key.
Summary = tuple[int, int, int, int]


@dataclass
class Record:
    """One entry of the headband's record list."""

    record_id: int
    start_time_ms: int
    file_size: int
    content_crc32: int
    state: str

    @property
    def summary(self) -> Summary:
        return (self.record_id, self.start_time_ms, self.file_size, self.content_crc32)

    @property
    def identity_key(self) -> str:
        return sdk.record_identity_key(self.start_time_ms, self.record_id)

    @property
    def marker_name(self) -> str:
        return f"{self.identity_key}.{self.file_size}.{self.content_crc32}"


class Link:
    """Finds the headband and follows its connection. Callbacks run on the
    SDK's threads; they hand events to the loop."""

    def __init__(self) -> None:
        self.loop = asyncio.get_running_loop()
        self.found = asyncio.Event()
        self.connected = asyncio.Event()
        self.disconnected = asyncio.Event()
        self.device_id: Optional[str] = None

    def on_found(self, result: sdk.ScanResult) -> None:
        if sdk.SOLVANE_SERVICE_UUID in result.service_uuids and self.device_id is None:
            self.device_id = result.id
            self.loop.call_soon_threadsafe(self.found.set)

    def on_state(self, device_id: str, state: str) -> None:
        if state == "Connected":
            self.loop.call_soon_threadsafe(self.connected.set)
        elif state == "Disconnected":
            self.loop.call_soon_threadsafe(self.disconnected.set)

    async def connect(self, band: int) -> str:
        sdk.set_device_discovered_callback(self.on_found)
        sdk.set_connection_state_callback(self.on_state)
        await sdk.initialize_central_adapter()
        await sdk.start_scan_with_uuids([sdk.SOLVANE_SERVICE_UUID])
        simulation.headband_advertise(band)  # SIMULATION
        await asyncio.wait_for(self.found.wait(), 10)
        await sdk.stop_scan()
        assert self.device_id is not None
        await sdk.connect_ble(self.device_id)
        await asyncio.wait_for(self.connected.wait(), 10)
        return self.device_id


def fill_headband(band: int) -> None:
    """SIMULATION: four nights; the third is sampled every 5 s, so its upload
    is large enough to go compressed, and the fourth's file is damaged."""
    def start(day: int) -> int:
        night = datetime.datetime(2026, 12, day, 22, 30, tzinfo=datetime.timezone.utc)
        return int(night.timestamp() * 1000)

    simulation.headband_store_record(band, 1, start(10), minutes=450)
    simulation.headband_store_record(band, 2, start(11), minutes=390)
    simulation.headband_store_record(band, 3, start(12), minutes=480, period_s=5)
    simulation.headband_store_record(band, 4, start(13), minutes=420)
    damaged = bytearray(simulation.headband_record_file(band, 4) or b"")
    damaged[len(damaged) // 2] ^= 0xFF
    simulation.headband_store_record_file(band, 4, start(13), bytes(damaged))


def use_store() -> Optional[ObjectStore]:
    """Configures the uploader; returns the local store when one was started."""
    if os.environ.get("ALI_OSS_ENDPOINT") or os.environ.get("OSS_ENDPOINT"):
        sdk.init_oss_uploader(None)  # endpoint, bucket and keys from the environment
        return None
    # LOCAL STORE: the tests' object store, installed with the test-support
    # module (it needs the cryptography package, which the extra "store" installs).
    from _solvane_oss_store import ObjectStore

    store = ObjectStore()  # LOCAL STORE
    # Its certificate comes from a CA made at its start; trust that CA alone.
    os.environ["CURL_CA_BUNDLE"] = store.ca_file  # LOCAL STORE
    sdk.init_oss_uploader(json.dumps(store.config()))  # LOCAL STORE
    print(f"no store in the environment: started a local one at {store.endpoint}")
    return store


async def mcu_request(device: str, command: tuple[int, bytes]) -> dict[str, Any]:
    """Sends a command to the MCU and gives its answer's body."""
    msg_id, frame = command
    answer: dict[str, Any] = json.loads(
        await sdk.request_mcu_json(device, msg_id, frame, TIMEOUT_SECONDS))
    body: dict[str, Any] = answer["Mcu2App"]
    return body


async def list_records(device: str) -> list[Record]:
    body = await mcu_request(device, sdk.get_record_ids())
    entries: list[dict[str, Any]] = body.get("sleepRecord", {}).get("list", {}).get("records", [])
    # The JSON form leaves out fields at 0 and writes 64-bit numbers as text.
    return [Record(record_id=e.get("recordId", 0), start_time_ms=int(e.get("startTimeMs", "0")),
                   file_size=e.get("fileSize", 0), content_crc32=e.get("contentCrc32", 0),
                   state=e.get("state", "")) for e in entries]


async def fetch(device: str, record: Record) -> bytes:
    """Reads a record file in chunks; each chunk is checked against the CRC
    the headband sends with it."""
    data = bytearray()
    chunks = 0
    while len(data) < record.file_size:
        size = min(CHUNK_SIZE, record.file_size - len(data))
        body = await mcu_request(device, sdk.get_record_chunk(record.record_id, len(data), size))
        chunk: dict[str, Any] = body["sleepRecord"]["read"]
        piece = base64.b64decode(chunk.get("data", ""))
        if chunk.get("offset", 0) != len(data) or not piece:
            raise RuntimeError(f"the headband answered offset {chunk.get('offset', 0)} with "
                               f"{len(piece)} bytes where {len(data)} was asked for")
        if zlib.crc32(piece) != chunk.get("dataCrc32", 0):
            raise RuntimeError(f"chunk at offset {len(data)} arrived damaged")
        data += piece
        chunks += 1
    print(f"  fetched {len(data)} bytes in {chunks} chunks")
    return bytes(data)


def describe(upload: bytes) -> str:
    record: dict[str, Any] = json.loads(sdk.decode_sleep_record_upload_protobuf(upload))
    summary: dict[str, Any] = record.get("summary", {})
    minutes = summary.get("totalSeconds", 0) // 60
    samples = sum(series.get("sampleCount", 0) for series in record.get("metricSeries", []))
    return (f"{minutes // 60} h {minutes % 60:02} min, {samples} samples, "
            f"{len(record.get('events', []))} events, "
            f"recovery score {summary.get('recoveryScore', {}).get('score', 0)}")


async def confirm(device: str, record: Record) -> None:
    """Tells the headband that the record is safe in the store."""
    await mcu_request(device, sdk.confirm_record_sync_complete(
        record.record_id, record.file_size, record.content_crc32))


async def confirm_stored(device: str, record: Record) -> bool:
    """Confirms a record the store already holds; False when that failed."""
    # The run that uploaded it may have lost its confirmation (a failed write,
    # a dropped link, a crash after the upload), and the headband's list does
    # not say which records were confirmed: confirm each time it is found.
    heading = f"record {record.record_id} ({record.identity_key}): already in the store"
    try:
        await confirm(device, record)
    except RuntimeError as error:
        print(f"{heading}; not confirmed: {error}")
        return False
    print(f"{heading}; confirmed to the headband")
    return True


async def sync_record(device: str, record: Record, serial: str, folder: Path) -> bool:
    """Fetches, checks, uploads and confirms one record; False when it failed."""
    print(f"record {record.record_id} ({record.identity_key}):")
    try:
        container = await fetch(device, record)
        # Checks every frame and CRC and gives the record as a SleepRecordUpload
        # message, the form in which records are uploaded.
        upload = sdk.decode_svnb_record(container, record.record_id, record.content_crc32 or None)
    except ValueError as error:
        print(f"  damaged container: {error}; skipped")
        return False
    except RuntimeError as error:
        print(f"  could not be read: {error}; skipped")
        return False
    print(f"  decoded: {describe(upload)}")

    # The object lands under the folder of the record's file key, named by
    # the record's identity key (compressed as .zip when large).
    target = sdk.record_file_key(serial, record.start_time_ms, record.record_id, False)
    path = folder / f"{record.identity_key}.pb"
    path.write_bytes(upload)
    marker = folder / record.marker_name
    marker.write_bytes(b"")
    try:
        url = await sdk.upload_sleep_record_to_oss(str(path), target.rsplit("/", 1)[0], None)
        print(f"  uploaded to {url}")
        # Without its marker no later run can tell this upload from an older
        # one under the same identity key: confirm only once it is stored.
        await sdk.upload_file_to_oss(str(marker), marker_folder(serial), None)
        await confirm(device, record)
    except RuntimeError as error:
        print(f"  not synced: {error}")
        return False
    print("  confirmed to the headband")
    return True


def marker_folder(serial: str) -> str:
    """The folder of one headband's markers, beside its records' folder."""
    return f"{MARKER_ROOT}/{sdk.sanitize_record_sn(serial)}"


async def listed_names(folder: str) -> list[str]:
    """Names of the objects in a folder of the store."""
    folder += "/"
    # Keys sort by start time, so the records still on the headband come
    # last: a listing cut short misses them, and they would go up again.
    objects = await sdk.list_oss_objects(folder, None, EVERY_OBJECT)
    return [key[len(folder):] for key, _size, _modified in objects]


async def stored_identity_keys(serial: str) -> list[str]:
    """Identity keys of the records the store holds for this headband."""
    # Every record file key of one headband lies in one folder.
    folder = sdk.record_file_key(serial, 0, 1, False).rsplit("/", 1)[0]
    # "<identity key>.pb" or ".zip"
    return [name.split(".", 1)[0] for name in await listed_names(folder)]


async def marked_summaries(serial: str) -> list[Summary]:
    """The summaries this headband's markers carry."""
    summaries: list[Summary] = []
    for name in await listed_names(marker_folder(serial)):
        # Any other name, or numbers no record can have, vouch for nothing.
        match = MARKER_NAME.fullmatch(name)
        if match:
            start, record_id, size, crc = map(int, match.groups())
            if start < 2**64 and max(record_id, size, crc) < 2**32:
                summaries.append((record_id, start, size, crc))
    return summaries


async def split_by_store(records: list[Record], serial: str) -> tuple[list[Record], list[Record]]:
    """The records the store holds, and those it does not hold yet."""
    summaries = [r.summary for r in records]
    stored = await stored_identity_keys(serial)
    marked = await marked_summaries(serial)
    # First level: a record counts as uploaded when its full key is known, or,
    # for a record that carries neither size nor CRC, its identity key. The
    # store names objects by identity key only, so records with a digest
    # stay candidates here.
    candidates = sdk.record_filter_l1_pending(summaries, stored, None)
    # Second level: a marker vouches for the full key of the record uploaded
    # before it, as long as the store still holds that record; a candidate
    # whose full key no marker carries (changed since, or uploaded before
    # markers were put) goes up again.
    held = [s for s in marked if sdk.record_identity_key(s[1], s[0]) in stored]
    uploaded_keys = sdk.record_resolve_l2_uploaded_keys(candidates, held)
    pending = {s[0] for s in sdk.record_filter_l1_pending(candidates, uploaded_keys, None)}
    return ([r for r in records if r.record_id not in pending],
            [r for r in records if r.record_id in pending])


async def main() -> None:
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    print(f"solvane_sdk {sdk.__version__}: record sync")
    store = use_store()
    simulation.install_platform()  # SIMULATION
    band = simulation.add_headband()  # SIMULATION
    fill_headband(band)  # SIMULATION

    link = Link()
    device = await link.connect(band)
    info = await mcu_request(device, sdk.get_device_info())
    serial: str = info.get("deviceInfo", {}).get("serialNumber", "")
    records = await list_records(device)
    print(f"headband {serial}: {len(records)} records")

    # A record still being written, or one the headband marked bad, waits.
    ready = [r for r in records if r.state == "RECORD_FILE_STATE_READY"]
    for r in records:
        if r not in ready:
            print(f"record {r.record_id}: {r.state or 'no state'}; left on the headband")

    synced = failed = 0
    skipped_for_network = aborted = False
    try:
        stored, pending = await split_by_store(ready, serial)
    except RuntimeError as error:
        print(f"the store cannot be reached: {error}")
        stored, pending, failed, skipped_for_network = [], [], len(ready), True
    with tempfile.TemporaryDirectory(prefix="record-sync-") as folder:
        for record in stored + pending:
            if link.disconnected.is_set():
                aborted = True
                break
            if record in stored:
                # A confirmation is not an upload: only its failure counts.
                if not await confirm_stored(device, record):
                    failed += 1
            elif await sync_record(device, record, serial, Path(folder)):
                synced += 1
            else:
                failed += 1

    state = sdk.record_final_state(synced, failed, skipped_for_network, aborted)
    print(f"sync finished: {state} ({synced} uploaded, {failed} failed)")
    print(f"headband confirmed: {simulation.headband_confirmed_records(band)}")  # SIMULATION

    await sdk.disconnect_ble(device)
    await asyncio.wait_for(link.disconnected.wait(), 10)
    if store is not None:
        store.close()  # LOCAL STORE


if __name__ == "__main__":
    asyncio.run(main())
