"""A cancelled upload_audio_resource awaitable stays cancelled.

Cancelling the awaitable used to set the flag that cancel_audio_upload sets,
and the upload then went on along its failure path until its task was
dropped: a second upload started right after the CancelledError was followed
by the first one's UPLOAD_CANCEL and its "failed" report, or by its finish
and catalog read when it was at its last window. Once the awaitable's cancel
has gone through, the upload sends nothing more to the headband than a write
already under way, calls its progress callback no more, and the device takes
the next upload at once.
"""

import asyncio
import functools
import io
import json
import random
import re
import threading
import time
import weakref

import pytest

from helpers import until

_OLD, _NEW = 6, 7  # resource ids of the cancelled upload and of the next one
_NEXT = random.Random(11).randbytes(3000)
# Packets of 400 bytes keep every frame of an upload within one written value.
_CHUNK = 400


async def _awaited(future):
    return await future


async def _awaiting(future):
    """A task that awaits the upload's future, as an application's does:
    cancelling it cancels the future, whose cancel runs before the task
    raises CancelledError."""
    task = asyncio.ensure_future(_awaited(future))
    # Its first step, in which it starts awaiting the future: cancelled
    # before that, it would raise without cancelling the future at all.
    await asyncio.sleep(0)
    return task


def _sent(ts, handle):
    return [json.loads(frame)["App2Bt"] for frame in ts.headband_received(handle)]


def _kind(message):
    """A frame to the BT chip: a command's name, "packet", or "page" for a
    catalog page request."""
    if "getAudioListPage" in message:
        return "page"
    body = message.get("audioResource", {})
    return "packet" if "packet" in body else body.get("cmd", "other")


def _of(resource_id, frames):
    return [m for m in frames if m.get("audioResource", {}).get("resourceId") == resource_id]


def _callback(reports, gone, hold=None):
    """A progress callback that appends its reports to `reports`; `gone` is
    set once the upload lets go of it, which it does when its operation has
    ended. With `hold`, the callback waits at the first report `hold.at`
    accepts until the test lets it go on."""
    def report(device_id, fraction, state, message):
        reports.append((state, message))
        if hold is not None and not hold.entered.is_set() and hold.at(state, message):
            hold.entered.set()
            hold.gate.wait()

    weakref.finalize(report, gone.set)
    return report


class _CallbackHold:
    """Where the progress callback waits: `entered` once it waits there,
    `gate` to let it go on."""
    def __init__(self, at):
        self.at = at
        self.entered = threading.Event()
        self.gate = threading.Event()


# Where the first upload is held when it is cancelled. Each point arms its
# hold before the upload starts, waits until the upload is there, and lets
# it go on once the next upload has started.

class _Hashing:
    """The digests of a large file wait for a thread of the blocking pool."""
    size = 2_000_000
    hold = None

    def arm(self, ts, handle):
        ts.hold_blocking_pool()

    async def reach(self, ts, handle, reports):
        await until(lambda: reports == [("preparing", "Preparing audio resource")], "the digests")

    def release(self, ts, handle):
        ts.release_blocking_pool()


class _HeldAnswer:
    """The headband holds its answer to the first window's commit."""
    size = 40_000
    hold = None

    def arm(self, ts, handle):
        ts.headband_script(handle, "bt", "audio_resource", hold=True)

    async def reach(self, ts, handle, reports):
        commands = ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN", "UPLOAD_WINDOW_COMMIT"]
        for step, command in enumerate(commands, 1):
            await until(lambda: [k for k in map(_kind, _sent(ts, handle)) if k != "packet"]
                        == commands[:step], command)
            if command != commands[-1]:
                # The frame is logged when it arrives; its answer is held a
                # little later, and a release before that would miss it.
                await until(lambda: ts.headband_held_replies(handle) == 1, f"{command}'s answer held")
                ts.headband_release_held(handle)

    def release(self, ts, handle):
        ts.headband_clear_scripts(handle)
        ts.headband_release_held(handle)


class _SlowWrite:
    """The write of the first packet is under way on a paced link."""
    size = 40_000
    hold = None

    def arm(self, ts, handle):
        ts.headband_pace_link(handle, 200_000, 7.5)
        ts.headband_hold_writes(handle, after=2)  # after the start and the window's begin

    async def reach(self, ts, handle, reports):
        await until(lambda: ts.headband_held_writes(handle) == 1, "the packet's write")

    def release(self, ts, handle):
        ts.headband_release_held(handle)


class _ReportHeld:
    size = 40_000

    def arm(self, ts, handle):
        pass

    async def reach(self, ts, handle, reports):
        await until(self.hold.entered.is_set, "the slow report")

    def release(self, ts, handle):
        self.hold.gate.set()


class _SlowTransferReport(_ReportHeld):
    """The callback takes its time over the first window's report."""
    def __init__(self):
        self.hold = _CallbackHold(lambda state, message: state == "transferring")


class _LastWindowReport(_ReportHeld):
    """The callback takes its time over the last window's report, after
    which the upload would send its finish and read the catalog."""
    def __init__(self):
        done = f"Transferred {self.size}/{self.size} bytes"
        self.hold = _CallbackHold(lambda state, message: message == done)


@pytest.mark.asyncio
@pytest.mark.parametrize("point", [_Hashing, _HeldAnswer, _SlowWrite, _SlowTransferReport,
                                   _LastWindowReport],
                         ids=["hashing", "held answer", "slow write", "slow callback",
                              "last window's report"])
async def test_cancelled_upload_sends_and_reports_nothing_more(sdk, ts, band, point):
    handle, device_id, _ = band
    point = point()
    data = random.Random(3).randbytes(point.size)
    reports, gone = [], threading.Event()
    point.arm(ts, handle)
    try:
        first = await _awaiting(sdk.upload_audio_resource(
            device_id, _OLD, 2, data, "old", chunk_size=_CHUNK,
            progress_callback=_callback(reports, gone, point.hold)))
        await point.reach(ts, handle, reports)
        first.cancel()
        with pytest.raises(asyncio.CancelledError):
            await first
        reported, received = len(reports), len(_sent(ts, handle))
        # The device is free at once.
        second = asyncio.ensure_future(sdk.upload_audio_resource(device_id, _NEW, 2, _NEXT, "new"))
    finally:
        point.release(ts, handle)
    assert json.loads(await second)["response"]["state"] == "COMPLETED"
    assert ts.headband_stored_audio(handle, _NEW) == _NEXT
    await until(gone.is_set, "the end of the cancelled upload")

    assert reports[reported:] == []
    # Only a write that was under way reaches the headband after the cancel.
    under_way = ["packet"] if isinstance(point, _SlowWrite) else []
    await until(lambda: len(_of(_OLD, _sent(ts, handle)[received:])) >= len(under_way),
                "the write under way")
    after = _sent(ts, handle)[received:]
    assert [_kind(m) for m in _of(_OLD, after)] == under_way
    assert [_kind(m) for m in after].count("page") == 1  # the next upload's catalog
    assert "UPLOAD_CANCEL" not in map(_kind, _sent(ts, handle))
    assert ts.headband_stored_audio(handle, _OLD) is None


def _frames_of(ts, handle, resource_id):
    # Only this round's frames are decoded: the headband keeps thousands.
    mark = re.compile(rf'"resourceId":{resource_id}[,}}]')
    return [json.loads(f)["App2Bt"] for f in ts.headband_received(handle) if mark.search(f)]


@pytest.mark.asyncio
@pytest.mark.parametrize("cancelled", ["task", "future"])
async def test_cancels_at_random_points_leave_nothing_behind(sdk, ts, band, cancelled):
    """Each round holds the upload at a random write, lets the write go and
    cancels at once, so that the cancel races the upload's next steps: the
    cancel of a task awaiting the future, or of the future itself."""
    handle, device_id, _ = band
    data = random.Random(5).randbytes(200_000)
    written = len(ts.headband_written(handle))
    await sdk.upload_audio_resource(device_id, 1, 2, data, "whole", chunk_size=_CHUNK)
    values = len(ts.headband_written(handle)) - written  # every one a frame
    choose = random.Random(2024)
    for round_ in range(30):
        old, new = 20 + 2 * round_, 21 + 2 * round_
        ts.headband_hold_writes(handle, after=choose.randrange(values))
        # A callable of C code only: it records a report whole, under the
        # interpreter lock, or not at all.
        buffer = io.StringIO()
        report = functools.partial(print, file=buffer, sep="|")
        gone = threading.Event()
        weakref.finalize(report, gone.set)
        first = sdk.upload_audio_resource(
            device_id, old, 2, data, "old", chunk_size=_CHUNK, progress_callback=report)
        if cancelled == "task":
            first = await _awaiting(first)
        del report
        await until(lambda: ts.headband_held_writes(handle) == 1, "the held write")
        ts.headband_release_held(handle)
        first.cancel()
        with pytest.raises(asyncio.CancelledError):
            await first
        reported, received = buffer.getvalue(), len(_frames_of(ts, handle, old))
        result = json.loads(await sdk.upload_audio_resource(device_id, new, 2, _NEXT, "new"))
        assert result["response"]["state"] == "COMPLETED"
        await until(gone.is_set, "the end of the cancelled upload")

        frames = _frames_of(ts, handle, old)
        assert "UPLOAD_CANCEL" not in map(_kind, frames), f"round {round_}"
        assert len(frames) - received <= 1, f"round {round_}: {frames[received:]}"
        assert buffer.getvalue() == reported, f"round {round_}"


# What the application does on the loop thread right after cancelling the
# upload's future itself, before the loop's next turn: (the situation's
# name, what it does, then how long it keeps the loop thread busy).
_BUSY_AFTER_CANCEL = [
    ("20 ms of work", lambda ts, handle: ts.headband_release_held(handle), 0.02),
    ("the link drops", lambda ts, handle: ts.headband_drop_link(handle), 0.5),
    ("a 1.5 s blocking call", lambda ts, handle: ts.headband_release_held(handle), 1.5),
    ("packets lost on every attempt", lambda ts, handle: ts.headband_release_held(handle), 0.5),
]


@pytest.mark.asyncio
@pytest.mark.parametrize("situation, then, busy", _BUSY_AFTER_CANCEL,
                         ids=[s[0] for s in _BUSY_AFTER_CANCEL])
async def test_cancelled_future_stops_the_upload_before_the_loop_turns(sdk, ts, band, situation,
                                                                       then, busy):
    """The application cancels the future itself, not a task awaiting it,
    and keeps the loop thread busy before awaiting it: the done callback
    that asyncio schedules runs only after that, and the upload must not
    run on until then."""
    handle, device_id, _ = band
    data = random.Random(4).randbytes(40_000)
    if situation == "packets lost on every attempt":
        ts.headband_lose_packets(handle, [1], every_attempt=True)
    # Held at a packet of the first window: the start and the window's
    # begin went out.
    ts.headband_hold_writes(handle, after=4)
    reports, gone = [], threading.Event()
    future = None

    def report(device_id, fraction, state, message):
        reports.append((state, message, future is not None and future.cancelled()))

    weakref.finalize(report, gone.set)
    future = sdk.upload_audio_resource(device_id, _OLD, 2, data, "old", chunk_size=_CHUNK,
                                       progress_callback=report)
    del report
    await until(lambda: ts.headband_held_writes(handle) == 1, "the held packet")
    received = len(_sent(ts, handle))
    assert future.cancel()
    then(ts, handle)
    time.sleep(busy)  # the application's own work, on the loop thread
    with pytest.raises(asyncio.CancelledError):
        await future
    if situation != "the link drops":
        second = await sdk.upload_audio_resource(device_id, _NEW, 2, _NEXT, "new")
        assert json.loads(second)["response"]["state"] == "COMPLETED"
    await until(gone.is_set, "the end of the cancelled upload")

    assert [r for r in reports if r[2]] == [], "reported after the cancel"
    commands = [_kind(m) for m in _of(_OLD, _sent(ts, handle)[received:]) if _kind(m) != "packet"]
    assert len(commands) <= 1, commands
    assert not {"UPLOAD_CANCEL", "UPLOAD_FINISH"} & set(commands), commands
    assert "UPLOAD_CANCEL" not in map(_kind, _sent(ts, handle))
    pages = [_kind(m) for m in _sent(ts, handle)[received:]].count("page")
    assert pages == (0 if situation == "the link drops" else 1)  # the next upload's catalog
    assert ts.headband_stored_audio(handle, _OLD) is None


@pytest.mark.asyncio
async def test_upload_future_behaves_as_any_future(sdk, ts, band):
    """The upload's future is a subclass of asyncio.Future: bound to the
    running loop, its callbacks, result and a cancel after it is done as any
    future's. A cancel that passes the subclass by still stops the upload,
    through the done callback."""
    handle, device_id, _ = band
    loop = asyncio.get_running_loop()
    future = sdk.upload_audio_resource(device_id, _OLD, 2, _NEXT, "old")
    assert isinstance(future, asyncio.Future) and future.get_loop() is loop
    called = loop.create_future()
    future.add_done_callback(called.set_result)
    assert json.loads(await future)["response"]["state"] == "COMPLETED"
    assert await called is future
    assert not future.cancel() and not future.cancelled()

    ts.headband_hold_writes(handle, after=2)
    bypassed = sdk.upload_audio_resource(device_id, _NEW, 2, _NEXT, "new", chunk_size=_CHUNK)
    await until(lambda: ts.headband_held_writes(handle) == 1, "the held packet")
    assert asyncio.Future.cancel(bypassed)
    ts.headband_release_held(handle)
    with pytest.raises(asyncio.CancelledError):
        await bypassed
    again = await sdk.upload_audio_resource(device_id, _NEW, 2, _NEXT, "again")
    assert json.loads(again)["response"]["state"] == "COMPLETED"
    assert "UPLOAD_CANCEL" not in map(_kind, _sent(ts, handle))


# A cancel that comes once the finish is on its way stops nothing on the
# headband: nothing is sent after it, but a finish cannot be unsent, so the
# headband completes the file and lists it. The application learns of it
# from the catalog.

def _commands(ts, handle):
    return [k for k in map(_kind, _sent(ts, handle)) if k not in ("packet", "page")]


class _FinishHeld:
    """The headband holds its answer to the upload's finish: every answer
    to the upload is held, and let go until the finish's is."""
    kind = "audio_resource"

    async def reach(self, ts, handle, reports):
        while True:
            await until(lambda: ts.headband_held_replies(handle) == 1, "a held answer")
            if _commands(ts, handle)[-1] == "UPLOAD_FINISH":
                return
            ts.headband_release_held(handle)


class _CatalogHeld:
    """The headband holds its answer to the catalog read that follows the
    finish: "completed" has been reported, and the loop has not yet set
    the result."""
    kind = "get_audio_list_page"

    async def reach(self, ts, handle, reports):
        await until(lambda: ts.headband_held_replies(handle) == 1, "the catalog page held")
        assert reports[-1][0] == "completed"


_LATE_CANCELS = [
    # (name, windows or chunks, where the upload is held, how it is cancelled)
    ("finish, windows, future", True, _FinishHeld, "future"),
    ("finish, chunks, future", False, _FinishHeld, "future"),
    ("finish, windows, task", True, _FinishHeld, "task"),
    ("finish, windows, base class", True, _FinishHeld, "base class"),
    ("catalog read, future", True, _CatalogHeld, "future"),
    ("finish, cancel_audio_upload", True, _FinishHeld, "cancel_audio_upload"),
]


@pytest.mark.asyncio
@pytest.mark.parametrize("name, session, hold, how", _LATE_CANCELS,
                         ids=[c[0] for c in _LATE_CANCELS])
async def test_cancel_after_the_finish_leaves_the_file_completed(sdk, ts, band, name, session,
                                                                 hold, how):
    handle, device_id, _ = band
    ts.headband_audio_switches(handle, session=session)
    hold = hold()
    # Armed before the upload starts, which may run ahead of the loop.
    ts.headband_script(handle, "bt", hold.kind, hold=True)
    data = random.Random(8).randbytes(3000)
    reports, gone = [], threading.Event()
    future = sdk.upload_audio_resource(device_id, _OLD, 2, data, "late", chunk_size=_CHUNK,
                                       progress_callback=_callback(reports, gone))
    if how == "task":
        future = await _awaiting(future)
    await hold.reach(ts, handle, reports)
    reported, received = len(reports), len(_sent(ts, handle))

    if how == "cancel_audio_upload":
        # Looked at before each window and chunk only: after the last one
        # the upload goes on to its end.
        assert sdk.cancel_audio_upload(device_id)
    else:
        assert (asyncio.Future.cancel(future) if how == "base class" else future.cancel())
        with pytest.raises(asyncio.CancelledError):
            await future
        # The base class's cancel reaches the upload at the loop's next turn.
        await asyncio.sleep(0)
    ts.headband_clear_scripts(handle)
    ts.headband_release_held(handle)

    if how == "cancel_audio_upload":
        result = json.loads(await future)
        assert result["response"]["state"] == "COMPLETED"
        assert [r["resourceId"] for r in result["catalog"]["resources"]].count(_OLD) == 1
        assert reports[-1][0] == "completed"
    await until(gone.is_set, "the end of the upload")
    if how != "cancel_audio_upload":
        assert reports[reported:] == []
        assert _sent(ts, handle)[received:] == []

    assert ts.headband_stored_audio(handle, _OLD) == data
    catalog = json.loads(await sdk.get_all_audio_resources(device_id))
    listed = [r for r in catalog["resources"] if r["resourceId"] == _OLD]
    assert [(r["displayName"], r["fileSize"]) for r in listed] == [("late", len(data))]
    assert "UPLOAD_CANCEL" not in _commands(ts, handle)
    assert not sdk.cancel_audio_upload(device_id)
