"""A fork child (multiprocessing's fork start method) has none of the
parent's runtime threads: it builds its own runtime at first use, and the
log bridge and message ids go on working there."""

import asyncio
import logging
import multiprocessing

import pytest

import _solvane_testsupport as ts
import solvane_sdk as sdk


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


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
    try:
        status, fine, messages, child_id = queue.get(timeout=20)
    finally:
        process.join(timeout=10)
        if process.is_alive():
            process.kill()
            pytest.fail("the fork child did not exit")
    assert status == "ok", fine
    assert fine, "the child's awaitables did not resolve to their values"
    assert messages == ["from the child's runtime"]
    # The child's ids go on from the parent's counter at the fork.
    assert child_id > last_parent_id
    assert process.exitcode == 0
