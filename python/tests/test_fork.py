"""A fork child (multiprocessing's fork start method) has none of the
parent's runtime threads: it builds its own runtime at first use, and the
log bridge and message ids go on working there. Nothing of the parent's
work in flight is the child's: an upload running in the parent at the fork
used to hold its device in the child for good."""

import asyncio
import contextlib
import json
import logging
import multiprocessing
import random
import sys

import pytest

import _solvane_testsupport as ts
import solvane_sdk as sdk
from helpers import until


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@contextlib.contextmanager
def _exits(process):
    """The fork child must have exited once the test has its report."""
    try:
        yield
    finally:
        process.join(timeout=10)
        if process.is_alive():
            process.kill()
            pytest.fail("the fork child did not exit")


def child(queue):
    async def awaitables():
        values = await asyncio.gather(*(ts.sleep_return(i % 3, f"v{i}") for i in range(50)))
        cancelled = ts.sleep_return(60_000, "never")
        await asyncio.sleep(0.01)
        cancelled.cancel()
        return values, await ts.call_in_operation(lambda: "called")

    try:
        handler = Collect()
        logger = logging.getLogger("fork.child")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        ts.emit_log(2, "fork::child", "from the child's runtime")
        values, called = asyncio.run(awaitables())
        queue.put(
            (
                "ok",
                values == [f"v{i}" for i in range(50)] and called == "called",
                handler.messages,
                sdk.get_device_info()[0],
            )
        )
    except BaseException as e:  # reported to the parent, which fails the test
        queue.put(("error", repr(e), [], 0))


# Forking while the runtime's threads run is what this test is about; 3.12
# and later warn of it.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_fork_child_builds_its_own_runtime():
    context = multiprocessing.get_context("fork")

    async def warm_up():
        # The parent's runtime exists, with threads mid-work and a log storm
        # running, when the child is forked.
        await asyncio.gather(*(ts.sleep_return(1, "x") for _ in range(100)))
        pending = [ts.sleep_return(50, "late") for _ in range(20)]
        process = context.Process(target=child, args=(queue,))
        process.start()
        await asyncio.gather(*pending)
        return process

    ts.start_log_storm("fork::parent", 1)
    last_parent_id = sdk.get_device_info()[0]
    queue = context.Queue()
    process = asyncio.run(warm_up())
    with _exits(process):
        status, fine, messages, child_id = queue.get(timeout=20)
    assert status == "ok", fine
    assert fine, "the child's awaitables did not resolve to their values"
    assert messages == ["from the child's runtime"]
    # The child's ids go on from the parent's counter at the fork.
    assert child_id > last_parent_id
    assert process.exitcode == 0


def child_of_an_upload(queue, device_id, parents):
    """What the child sees of the upload the parent runs to `device_id`,
    whose future `parents` it inherits."""
    async def own_upload():
        # The simulated platform's threads are not in the child, so the
        # child's upload never gets an answer: it is seen being admitted
        # (its entry is there) or refused, then cancelled.
        upload = asyncio.ensure_future(sdk.upload_audio_resource(device_id, 9, 1, b"own", "c"))
        await until(lambda: upload.done() or sdk.cancel_audio_upload(device_id), "admission")
        if upload.done():
            return f"{type(upload.exception()).__name__}: {upload.exception()}"
        upload.cancel()
        with pytest.raises(asyncio.CancelledError):
            await upload
        return "admitted"

    try:
        seen = {"listed": sdk.cancel_audio_upload(device_id)}
        seen["own upload"] = asyncio.run(own_upload())
        # Cancelling the inherited future and settling cancelled awaitables
        # must run none of the parent's cancel hooks: settling one releases
        # the references its operation holds, the future's among them. The
        # cancel also schedules the future's done callbacks on its loop
        # (which never runs here), each holding the future.
        loop = parents.get_loop()
        ready = len(loop._ready)
        held = sys.getrefcount(parents)
        parents.cancel()
        sdk.cancel_audio_upload(device_id)
        scheduled = len(loop._ready) - ready
        seen["released"] = held + scheduled - sys.getrefcount(parents)
        queue.put(("ok", seen))
    except BaseException as e:  # reported to the parent, which fails the test
        queue.put(("error", repr(e)))


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
@pytest.mark.asyncio
async def test_fork_child_has_none_of_the_parents_uploads(band):
    """An upload held mid-way in the parent at the fork: the child used to
    list it (cancel_audio_upload was True there) and refuse every upload to
    its device with "another audio upload is already active for device ..."."""
    handle, device_id, _ = band
    data = random.Random(4).randbytes(40_000)
    ts.headband_script(handle, "bt", "audio_resource", hold=True)
    parents = sdk.upload_audio_resource(device_id, 1, 1, data, "p")
    await until(lambda: ts.headband_held_replies(handle) == 1, "the start's answer held")
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    process = context.Process(target=child_of_an_upload, args=(queue, device_id, parents))
    process.start()
    with _exits(process):
        status, seen = await asyncio.to_thread(queue.get, timeout=20)
    assert status == "ok", seen
    assert seen["listed"] is False, "the child lists the parent's upload"
    assert seen["own upload"] == "admitted"
    assert seen["released"] == 0, "the child ran the cancel hook of the parent's upload"
    assert process.exitcode == 0

    # The parent's upload goes on to its end, as if there had been no fork.
    ts.headband_clear_scripts(handle)
    ts.headband_release_held(handle)
    assert json.loads(await parents)["response"]["state"] == "COMPLETED"
    assert ts.headband_stored_audio(handle, 1) == data
    assert sdk.cancel_audio_upload(device_id) is False
