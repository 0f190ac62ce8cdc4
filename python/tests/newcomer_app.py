"""A session with the simulated headband, written from the README and the stub.

Scans and connects; streams 2 s of EEG and checks that no packet was lost;
streams PPG with RR intervals until the heart-rate variability is known;
uploads an audio resource; syncs the headband's sleep records to a local
object store twice (the second run uploads nothing and confirms again what
the store holds); disconnects.

The lines marked SIMULATION play the headband (a real one advertises and
streams by itself); those marked LOCAL STORE start the object store on
loopback. Exits non-zero with a message on stderr when anything goes wrong.

    python newcomer_app.py [--nights N]
"""

from __future__ import annotations

import argparse
import asyncio
import base64
import json
import logging
import os
import sys
import tempfile
import zlib
from collections.abc import Awaitable, Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Generic, TypeVar

import _solvane_testsupport as simulation  # SIMULATION
import solvane_sdk as sdk
from _solvane_oss_store import ObjectStore  # LOCAL STORE

T = TypeVar("T")

EEG_SECONDS = 2
STEP_MS = 200  # device time per step: well under the 16 frames the channel holds
STEP_TIMEOUT = 10.0
REQUEST_TIMEOUT = 5.0
# RMSSD needs 40 accepted intervals; at rest a beat comes about once a second.
RR_NEEDED = 40
PPG_MAX_SECONDS = 120
PPG_HRV = 4  # subscribe_ppg's mode bit of the RR intervals
CHUNK_SIZE = 1024  # the most get_record_chunk reads at once
EVERY_OBJECT = 4294967295  # max_keys: None would stop at 1000 objects
READY = "RECORD_FILE_STATE_READY"
MAX_NIGHTS = 366  # the most the simulated headband stores


class Failure(Exception):
    """Something the session could not do; its text says what."""


async def within(step: Awaitable[T], seconds: float, what: str) -> T:
    try:
        return await asyncio.wait_for(step, seconds)
    except asyncio.TimeoutError:
        raise Failure(f"no {what} within {seconds:g} s") from None


class Arrivals(Generic[T]):
    """Items that SDK threads hand to the loop, in arrival order."""

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self.items: list[T] = []
        self._loop = loop
        self._changed = asyncio.Event()

    def hand_over(self, item: T) -> None:
        """Called on an SDK thread: only queues the item for the loop."""
        self._loop.call_soon_threadsafe(self._add, item)

    def _add(self, item: T) -> None:
        self.items.append(item)
        self._changed.set()

    async def until(self, done: Callable[[list[T]], bool], seconds: float, what: str) -> None:
        async def reached() -> None:
            # Items are added on the loop only, so nothing comes between the
            # check and the clear.
            while not done(self.items):
                self._changed.clear()
                await self._changed.wait()

        await within(reached(), seconds, what)

    async def count(self, count: int, what: str) -> None:
        await self.until(lambda items: len(items) >= count, STEP_TIMEOUT, f"{count} {what}")


class Link:
    """The headband's connection as the connection-state callback reports it."""

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self.states: Arrivals[str] = Arrivals(loop)
        self.found: Arrivals[sdk.ScanResult] = Arrivals(loop)

    def on_found(self, result: sdk.ScanResult) -> None:
        self.found.hand_over(result)

    def on_state(self, device_id: str, state: str) -> None:
        self.states.hand_over(state)

    async def reaches(self, state: str, since: int) -> None:
        """Waits for `state` among the reports from the `since`-th on."""
        await self.states.until(lambda states: state in states[since:], 10, f'"{state}"')
        print(f"connection: {state}")


async def stream(band: int, seconds: float, arrivals: Arrivals[Any], what: str,
                 enough: Callable[[], bool] = lambda: False) -> int:
    """SIMULATION: lets the headband's clock run in steps, each once the
    packets of the step before have arrived; stops early when `enough`.
    Returns the number of frames the headband sent."""
    before = len(arrivals.items)
    sent = 0
    for _ in range(int(seconds * 1000) // STEP_MS):
        sent += simulation.headband_stream_for(band, STEP_MS)
        await arrivals.count(before + sent, what)
        if enough():
            break
    return sent


async def connect(link: Link, band: int) -> str:
    sdk.set_device_discovered_callback(link.on_found)
    sdk.set_connection_state_callback(link.on_state)
    await within(sdk.initialize_central_adapter(), 10, "central adapter")
    await within(sdk.start_scan_with_uuids([sdk.SOLVANE_SERVICE_UUID]), 10, "scan start")
    simulation.headband_advertise(band)  # SIMULATION
    await link.found.until(
        lambda found: any(sdk.SOLVANE_SERVICE_UUID in r.service_uuids for r in found), 10,
        "headband found by the scan")
    device_id = next(r.id for r in link.found.items if sdk.SOLVANE_SERVICE_UUID in r.service_uuids)
    await within(sdk.stop_scan(), 10, "end of the scan")
    print(f"found {device_id}")
    # The outcome may come before connect_ble resolves.
    since = len(link.states.items)
    await within(sdk.connect_ble(device_id), 10, "end of connect_ble")
    await link.reaches("Connected", since)
    return device_id


async def check_eeg(device_id: str, band: int, loop: asyncio.AbstractEventLoop) -> None:
    eeg: Arrivals[sdk.EEGData] = Arrivals(loop)
    sdk.set_eeg_data_callback(lambda _device, data: eeg.hand_over(data))
    await within(sdk.subscribe_eeg(device_id), 10, "EEG subscription")
    sent = await stream(band, EEG_SECONDS, eeg, "EEG packets")
    await within(sdk.unsubscribe_eeg(device_id), 10, "end of the EEG subscription")
    sdk.set_eeg_data_callback(None)

    numbers = [packet.seq_num for packet in eeg.items]
    if not numbers:
        raise Failure("no EEG packet arrived")
    for before, after in zip(numbers, numbers[1:]):
        if after != before + 1:
            raise Failure(f"EEG gap: packet {after} followed packet {before}")
    if len(numbers) != sent:
        raise Failure(f"EEG: {len(numbers)} packets arrived for the {sent} the headband sent")
    samples = sum(len(packet.eeg_voltages) for packet in eeg.items)
    print(f"EEG: {len(numbers)} packets without a gap, seq_num {numbers[0]} to {numbers[-1]}, "
          f"{samples} samples")


async def check_hrv(device_id: str, band: int, loop: asyncio.AbstractEventLoop) -> None:
    ppg: Arrivals[sdk.PPGData] = Arrivals(loop)
    hrv = sdk.HrvCalculator()
    rmssd: float | None = None
    fed = 0  # packets handed to the calculator
    intervals = 0

    def feed() -> bool:
        nonlocal rmssd, fed, intervals
        for packet in ppg.items[fed:]:
            intervals += len(packet.rr_intervals)
            # None until 40 intervals are held, and for a packet without a beat.
            if (latest := hrv.update(packet.rr_intervals, packet.hrv_confidence)) is not None:
                rmssd = latest
        fed = len(ppg.items)
        return intervals >= RR_NEEDED and rmssd is not None

    sdk.set_ppg_data_callback(lambda _device, data: ppg.hand_over(data))
    await within(sdk.subscribe_ppg(device_id, mode=PPG_HRV, report_rate=5), 10, "PPG subscription")
    await stream(band, PPG_MAX_SECONDS, ppg, "PPG packets", feed)
    await within(sdk.unsubscribe_ppg(device_id), 10, "end of the PPG subscription")
    sdk.set_ppg_data_callback(None)
    if rmssd is None:
        raise Failure(f"no RMSSD after {PPG_MAX_SECONDS} s of PPG: {intervals} RR intervals, "
                      f"{hrv.valid_sample_count} accepted")
    print(f"HRV: {intervals} RR intervals, RMSSD {rmssd:.1f} ms")


async def upload_audio(device_id: str, loop: asyncio.AbstractEventLoop) -> None:
    reports: Arrivals[tuple[str, float]] = Arrivals(loop)
    tone = bytes(range(256)) * 40  # the device checks only the bytes it is given

    def on_progress(_device: str, fraction: float, state: str, _message: str) -> None:
        reports.hand_over((state, fraction))

    answer = await within(sdk.upload_audio_resource(
        device_id, 0, 2, tone, "Test tone",  # 2: WAKE_MUSIC; 0: the device assigns the id
        progress_callback=on_progress), 60, "end of the audio upload")
    # Reports come on an SDK thread: wait for the last one to reach the loop.
    await reports.until(lambda items: any(s in ("completed", "failed") for s, _ in items),
                        STEP_TIMEOUT, "final upload report")
    last = reports.items[-1][0]
    if last != "completed":
        raise Failure(f"the audio upload's last report was {last!r}, not \"completed\"")
    result: dict[str, Any] = json.loads(answer)
    print(f"audio upload: {len(reports.items)} reports, the last {last}; "
          f"resource id {result['response'].get('resourceId', 0)}")


@dataclass(frozen=True)
class Record:
    """One ready entry of the headband's record list."""

    record_id: int
    start_time_ms: int
    file_size: int
    content_crc32: int

    @property
    def summary(self) -> tuple[int, int, int, int]:
        return (self.record_id, self.start_time_ms, self.file_size, self.content_crc32)

    @property
    def identity_key(self) -> str:
        return sdk.record_identity_key(self.start_time_ms, self.record_id)


async def mcu(device_id: str, command: tuple[int, bytes]) -> dict[str, Any]:
    """Sends a command to the MCU; its answer's body."""
    msg_id, frame = command
    text = await within(sdk.request_mcu_json(device_id, msg_id, frame, REQUEST_TIMEOUT),
                        REQUEST_TIMEOUT + 5, f"answer to message {msg_id}")
    answer: dict[str, Any] = json.loads(text)["Mcu2App"]
    return answer


async def ready_records(device_id: str) -> list[Record]:
    body = await mcu(device_id, sdk.get_record_ids())
    # Fields at 0 are left out; 64-bit numbers are text.
    entries: list[dict[str, Any]] = body.get("sleepRecord", {}).get("list", {}).get("records", [])
    return [Record(e.get("recordId", 0), int(e.get("startTimeMs", "0")), e.get("fileSize", 0),
                   e.get("contentCrc32", 0)) for e in entries if e.get("state") == READY]


async def fetch(device_id: str, record: Record) -> bytes:
    data = bytearray()
    while len(data) < record.file_size:
        size = min(CHUNK_SIZE, record.file_size - len(data))
        body = await mcu(device_id, sdk.get_record_chunk(record.record_id, len(data), size))
        chunk: dict[str, Any] = body.get("sleepRecord", {}).get("read", {})
        piece = base64.b64decode(chunk.get("data", ""))
        if chunk.get("offset", 0) != len(data) or not piece:
            raise Failure(f"record {record.record_id}: asked for offset {len(data)}, the headband "
                          f"answered offset {chunk.get('offset', 0)} with {len(piece)} bytes")
        if zlib.crc32(piece) != chunk.get("dataCrc32", 0):
            raise Failure(f"record {record.record_id}: chunk at offset {len(data)} arrived damaged")
        data += piece
    return bytes(data)


def record_folder(serial: str) -> str:
    """The store folder of one headband's record files."""
    return sdk.record_file_key(serial, 0, 1, False).rsplit("/", 1)[0]


async def split_by_store(records: list[Record], serial: str) -> tuple[list[Record], list[Record]]:
    """The records the store holds, and those it does not hold yet."""
    folder = record_folder(serial) + "/"
    objects = await within(sdk.list_oss_objects(folder, None, EVERY_OBJECT), 30, "store listing")
    # Objects are named "<identity key>.pb", or ".zip" when compressed.
    stored = {key[len(folder):].split(".", 1)[0] for key, _size, _modified in objects}
    summaries = [r.summary for r in records]
    candidates = sdk.record_filter_l1_pending(summaries, sorted(stored), None)
    held = [s for s in candidates if sdk.record_identity_key(s[1], s[0]) in stored]
    uploaded_keys = sdk.record_resolve_l2_uploaded_keys(candidates, held)
    pending = {s[0] for s in sdk.record_filter_l1_pending(candidates, uploaded_keys, None)}
    return ([r for r in records if r.record_id not in pending],
            [r for r in records if r.record_id in pending])


async def confirm(device_id: str, record: Record) -> None:
    body = await mcu(device_id, sdk.confirm_record_sync_complete(
        record.record_id, record.file_size, record.content_crc32))
    named = body.get("sleepRecord", {}).get("syncComplete", {}).get("recordId", 0)
    if named != record.record_id:
        raise Failure(f"record {record.record_id}: the headband answered its confirmation "
                      f"for record {named}")


async def sync_records(run: int, device_id: str, serial: str, folder: Path) -> None:
    records = await ready_records(device_id)
    held, pending = await split_by_store(records, serial)
    uploaded = confirmed = 0
    # The run that uploaded a record may have lost its confirmation: confirm
    # again what the store holds.
    for record in held:
        await confirm(device_id, record)
        confirmed += 1
    for record in pending:
        container = await fetch(device_id, record)
        try:
            # None: a record listed without a CRC is checked without one.
            upload = sdk.decode_svnb_record(container, record.record_id,
                                            record.content_crc32 or None)
        except ValueError as error:
            raise Failure(f"record {record.record_id}: damaged container: {error}") from None
        path = folder / f"{record.identity_key}.pb"
        path.write_bytes(upload)
        try:
            url = await within(
                sdk.upload_sleep_record_to_oss(str(path), record_folder(serial), None), 30,
                f"upload of record {record.record_id}")
        except RuntimeError as error:
            raise Failure(f"record {record.record_id}: upload failed: {error}") from None
        uploaded += 1
        print(f"run {run}: record {record.record_id} uploaded to {url}")
        await confirm(device_id, record)
        confirmed += 1
    print(f"run {run}: {len(records)} ready records; uploaded {uploaded}, confirmed {confirmed}")


async def session(nights: int) -> None:
    loop = asyncio.get_running_loop()
    store = ObjectStore()  # LOCAL STORE
    try:
        # LOCAL STORE: its certificate comes from a CA made at its start.
        os.environ["CURL_CA_BUNDLE"] = store.ca_file
        sdk.init_oss_uploader(json.dumps(store.config()))

        simulation.install_platform()  # SIMULATION
        band = simulation.add_headband(nights=nights)  # SIMULATION
        link = Link(loop)
        device_id = await connect(link, band)
        try:
            await check_eeg(device_id, band, loop)
            await check_hrv(device_id, band, loop)
            await upload_audio(device_id, loop)

            info = await mcu(device_id, sdk.get_device_info())
            serial: str = info.get("deviceInfo", {}).get("serialNumber", "")
            if not serial:
                raise Failure("the headband reported no serial number")
            with tempfile.TemporaryDirectory(prefix="newcomer-records-") as folder:
                for run in (1, 2):
                    await sync_records(run, device_id, serial, Path(folder))
        finally:
            since = len(link.states.items)
            await within(sdk.disconnect_ble(device_id), 10, "end of disconnect_ble")
            await link.reaches("Disconnected", since)
    finally:
        store.close()  # LOCAL STORE


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0] if __doc__ else None)
    parser.add_argument("--nights", type=int, default=3, help="sleep records on the headband")
    nights: int = parser.parse_args().nights
    if not 0 <= nights <= MAX_NIGHTS:
        parser.error(f"--nights must be from 0 to {MAX_NIGHTS}")
    # Each SDK logger reads its level once, at its first record.
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    try:
        asyncio.run(session(nights))
    except (Failure, RuntimeError, ValueError) as error:
        print(f"newcomer_app: {error}", file=sys.stderr)
        return 1
    print("session done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
