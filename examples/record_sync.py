"""Example application: sleep records from the headband to the object store.

Lists the records the headband keeps, works out which of them the store does
not hold yet, reads each of those from the headband in chunks, checks it with
the record decoder, uploads the decoded record, marks it stored and tells the
headband that the record is safe. A record that does not check is reported
and skipped; the others still go up. A second run against the same store
uploads nothing: it confirms again the records the store holds, in case a
confirmation was lost.

The store is the one the environment names: ALI_OSS_ENDPOINT (or
OSS_ENDPOINT) with ALI_OSS_BUCKET, ALI_OSS_ACCESS_KEY_ID and
ALI_OSS_ACCESS_KEY_SECRET (see init_oss_uploader), and CURL_CA_BUNDLE when
its certificate comes from a CA of its own. Without one, a local HTTPS store
is started on loopback for this run alone and its CA is trusted; those lines
are marked LOCAL STORE. That store ends with the run, so to run twice
against one store, name one in the environment: a store of your own, or the
local one kept running by a wrapper, for example

    from _solvane_oss_store import ObjectStore
    store = ObjectStore()
    os.environ.update(ALI_OSS_ENDPOINT=store.endpoint, ALI_OSS_BUCKET=store.bucket,
                      ALI_OSS_ACCESS_KEY_ID=store.access_key_id,
                      ALI_OSS_ACCESS_KEY_SECRET=store.secret, CURL_CA_BUNDLE=store.ca_file)
    subprocess.run([sys.executable, "record_sync.py"])  # as often as you like
    store.close()

Markers. The store names a record's object by its identity key alone, and
a record may change under the same id and start time, so each upload is
marked by empty objects in the headband's marker folder
(solvane-sdk/synced/<serial>/), named

    <identity key>.n<number>.<size>.<crc>                          vouches for nothing
    <identity key>.n<number>.<size>.<crc>.<object>.<stored size>   vouches for <object>

where <size> and <crc> are the record's as the headband lists them (with
the identity key: its full key), <object> the name the upload gave it (the
end of its URL, "<identity key>.pb", or ".zip" when it went up compressed)
and <stored size> that object's size as the store listed it right after the
upload. <number> orders a record's markers: each is one above the highest
any marker of that identity key carries in the listing, so the order never
depends on a clock. Before an upload the example puts a marker that vouches
for nothing (when that fails, the record waits for the next run); after it,
the one that vouches for the object, with the next number. A record is held
without upload only when its newest marker, alone with its number, vouches
for the record's size and CRC, and the store lists the named object with the
named size: an upload whose marker failed, an object overwritten since or
lost, and markers of any other form all vouch for nothing, and the record
goes up again. Numbers have at most 20 digits: a record that must go up
while its highest number leaves no room for an upload's two markers (it is
above 99999999999999999997) waits on the headband, and the run names the
marker that holds it.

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

# Where each upload gets its markers (see the module's text for their names).
MARKER_ROOT = "solvane-sdk/synced"
# Any name that starts so is a marker of that identity key and holds its
# number, whatever follows; only names of the full form can vouch. Numbers
# longer than any a record or store can have (20 digits) make no marker.
MARKER_NUMBER = re.compile(r"(\d{1,20}_\d{1,20})\.n(\d{1,20})(?:\..*)?", re.ASCII | re.DOTALL)
# The highest number a marker can carry: an upload needs two numbers above
# the highest listed.
MARKER_NUMBER_LIMIT = 10**20 - 1
MARKER_NAME = re.compile(r"(\d{1,20})_(\d{1,20})\.n(\d{1,20})\.(\d{1,20})\.(\d{1,20})"
                         r"(?:\.(\1_\2\.[A-Za-z0-9]+)\.(\d{1,20}))?", re.ASCII)

# (record_id, start_time_ms, file_size, content_crc32): the four members the
# record-sync functions take. The third and fourth members are the record
# file's size and the CRC-32 of its content as the headband lists them; they
# make the full key, so a record that changed under the same id and start
# time is not taken for the one uploaded before. Record objects are named by
# identity key alone: only the marker names carry the full key.
Summary = tuple[int, int, int, int]


@dataclass(frozen=True)
class Marker:
    """One marker as the store lists it."""

    name: str
    number: int
    # None when the name carries no full key this example can read.
    summary: Optional[Summary]
    # The object it vouches for and that object's stored size; None for a
    # marker that vouches for nothing.
    object_name: Optional[str]
    object_size: int

    @staticmethod
    def parse(name: str) -> Optional[tuple[str, Marker]]:
        """(identity key, marker) of a marker's name; None for any other name."""
        numbered = MARKER_NUMBER.fullmatch(name)
        if not numbered:
            return None
        identity_key, number = numbered.group(1), int(numbered.group(2))
        match = MARKER_NAME.fullmatch(name)
        if not match:
            return identity_key, Marker(name, number, None, None, 0)
        start, record_id, _, size, crc = map(int, match.groups()[:5])
        # Numbers no record can have, or written otherwise than a record's
        # key writes them, vouch for nothing.
        summary: Optional[Summary] = None
        if start < 2**64 and max(record_id, size, crc) < 2**32 and identity_key == (
                sdk.record_identity_key(start, record_id)):
            summary = (record_id, start, size, crc)
        object_size = int(match.group(7) or 0)
        return identity_key, Marker(name, number, summary, match.group(6), object_size)


@dataclass
class StoreView:
    """What one listing of the store says about this headband's records."""

    # Name -> size of the objects in the records' folder.
    objects: dict[str, int]
    # Identity key -> its markers.
    markers: dict[str, list[Marker]]

    def identity_keys(self) -> list[str]:
        # "<identity key>.pb" or ".zip"
        return [name.split(".", 1)[0] for name in self.objects]

    def next_number(self, identity_key: str) -> int:
        return max((m.number for m in self.markers.get(identity_key, [])), default=0) + 1

    def blocking(self, identity_key: str) -> list[str]:
        """The names of the markers whose number leaves none for an upload's
        two markers; empty when there is room."""
        markers = self.markers.get(identity_key, [])
        top = max((m.number for m in markers), default=0)
        # Ignoring them is no way out: an older marker would vouch again,
        # for an object that may have been overwritten since.
        if top <= MARKER_NUMBER_LIMIT - 2:
            return []
        return sorted(m.name for m in markers if m.number == top)

    def held(self, identity_key: str) -> Optional[Summary]:
        """The full key the store holds under an identity key, by its newest
        marker; None when that marker vouches for nothing."""
        markers = self.markers.get(identity_key, [])
        if not markers:
            return None
        top = max(m.number for m in markers)
        newest = [m for m in markers if m.number == top]
        # Two markers with one number come from runs that raced: neither can
        # tell which upload came last.
        if len(newest) != 1:
            return None
        (marker,) = newest
        if marker.summary is None or marker.object_name is None:
            return None
        # Lost or overwritten since, and the marker vouches for nothing.
        if self.objects.get(marker.object_name) != marker.object_size:
            return None
        return marker.summary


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

    def marker_name(self, number: int, object_name: Optional[str] = None,
                    object_size: int = 0) -> str:
        name = f"{self.identity_key}.n{number}.{self.file_size}.{self.content_crc32}"
        if object_name is not None:
            name += f".{object_name}.{object_size}"
        return name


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


async def sync_record(device: str, record: Record, serial: str, folder: Path,
                      number: int) -> bool:
    """Fetches, checks, uploads and confirms one record, its markers numbered
    from `number`; False when it failed."""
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
    target = records_folder(serial)
    path = folder / f"{record.identity_key}.pb"
    path.write_bytes(upload)
    try:
        # The upload may overwrite the object an older marker vouches for,
        # and its own marker may then fail: this one, newer than any, keeps
        # every older marker from vouching. Without it, no upload.
        await put_marker(folder, serial, record.marker_name(number))
        url = await sdk.upload_sleep_record_to_oss(str(path), target, None)
        print(f"  uploaded to {url}")
        object_name = url.rsplit("/", 1)[1]
        # A large record went up as an archive whose size only the store knows.
        size = await stored_size(f"{target}/{object_name}")
        # Without this marker no later run can tell this upload from another
        # under the same identity key: confirm only once it is stored.
        await put_marker(folder, serial, record.marker_name(number + 1, object_name, size))
        await confirm(device, record)
    except RuntimeError as error:
        print(f"  not synced: {error}")
        return False
    print("  confirmed to the headband")
    return True


def records_folder(serial: str) -> str:
    """The folder of one headband's records: every record file key of it
    lies there."""
    return sdk.record_file_key(serial, 0, 1, False).rsplit("/", 1)[0]


def marker_folder(serial: str) -> str:
    """The folder of one headband's markers, beside its records' folder."""
    return f"{MARKER_ROOT}/{sdk.sanitize_record_sn(serial)}"


async def put_marker(folder: Path, serial: str, name: str) -> None:
    marker = folder / name
    marker.write_bytes(b"")
    await sdk.upload_file_to_oss(str(marker), marker_folder(serial), None)


async def stored_size(key: str) -> int:
    """The size the store lists for one object."""
    for listed, size, _modified in await sdk.list_oss_objects(key, None, EVERY_OBJECT):
        if listed == key:
            return size
    raise RuntimeError(f"the store does not list {key}")


async def listed_sizes(folder: str) -> dict[str, int]:
    """Name -> size of the objects in a folder of the store."""
    folder += "/"
    # Keys sort by start time, so the records still on the headband come
    # last: a listing cut short misses them, and they would go up again.
    objects = await sdk.list_oss_objects(folder, None, EVERY_OBJECT)
    return {key[len(folder):]: size for key, size, _modified in objects}


async def read_store(serial: str) -> StoreView:
    markers: dict[str, list[Marker]] = {}
    for name in await listed_sizes(marker_folder(serial)):
        parsed = Marker.parse(name)
        if parsed:
            markers.setdefault(parsed[0], []).append(parsed[1])
    return StoreView(await listed_sizes(records_folder(serial)), markers)


async def split_by_store(records: list[Record],
                         view: StoreView) -> tuple[list[Record], list[Record]]:
    """The records the store holds, and those it does not hold yet."""
    summaries = [r.summary for r in records]
    # First level: a record counts as uploaded when its full key is known, or,
    # for a record that carries neither size nor CRC, its identity key. The
    # store names objects by identity key only, so records with a digest
    # stay candidates here.
    candidates = sdk.record_filter_l1_pending(summaries, view.identity_keys(), None)
    # Second level: the full keys that the newest marker of each identity
    # key vouches for; a candidate with another full key (changed since, its
    # object lost, or uploaded before such markers were put) goes up again.
    held = [s for s in map(view.held, view.markers) if s is not None]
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
    view = StoreView({}, {})
    try:
        view = await read_store(serial)
        stored, pending = await split_by_store(ready, view)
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
            elif blocking := view.blocking(record.identity_key):
                # Markers numbered past the limit would never be read back,
                # and the record would go up on every run.
                names = ", ".join(f"{marker_folder(serial)}/{name}" for name in blocking)
                print(f"record {record.record_id} ({record.identity_key}):\n"
                      f"  not synced: no marker can be numbered above {names}; "
                      "left on the headband")
                failed += 1
            elif await sync_record(device, record, serial, Path(folder),
                                   view.next_number(record.identity_key)):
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
