"""Awaitables: futures on the caller's loop, completed from runtime threads."""

import asyncio
import gc
import os
import random
import signal
import sys
import textwrap
import time
import weakref

import pytest

from helpers import App, run_python


def collect_loop_errors():
    errors = []
    asyncio.get_running_loop().set_exception_handler(lambda loop, ctx: errors.append(ctx))
    return errors


@pytest.mark.asyncio
async def test_resolves_to_value_on_the_calling_loop(ts):
    future = ts.sleep_return(5, "réponse")
    assert isinstance(future, asyncio.Future)
    assert future.get_loop() is asyncio.get_running_loop()
    assert await future == "réponse"


@pytest.mark.asyncio
async def test_result_kinds(ts):
    assert await ts.sleep_unit(1) == ()
    assert await ts.sleep_list(1) == [
        ("records/a.bin", 12, "2026-01-02T03:04:05.000Z"),
        ("records/b.zip", 2**64 - 1, ""),
    ]


@pytest.mark.asyncio
async def test_failure_raises_runtime_error_with_outermost_text_only(ts):
    with pytest.raises(RuntimeError) as info:
        await ts.sleep_fail(1, "request timed out", ["write failed", "link lost"])
    assert type(info.value) is RuntimeError
    assert str(info.value) == "request timed out"


@pytest.mark.asyncio
async def test_python_exception_from_the_operation_passes_unchanged(ts):
    with pytest.raises(ValueError) as info:
        await ts.sleep_value_error(1, "bad protobuf at byte 3")
    assert type(info.value) is ValueError
    assert str(info.value) == "bad protobuf at byte 3"


@pytest.mark.asyncio
@pytest.mark.parametrize("message,shown", [("window overflow", "window overflow"), ("", "unknown error")])
async def test_broken_invariant_raises_the_awaitable_internal_error(ts, message, shown):
    awaitable_error, _ = ts.internal_error_types()
    with pytest.raises(Exception) as info:
        await ts.sleep_invariant(1, message)
    assert type(info.value) is awaitable_error
    assert str(info.value).endswith(shown)
    assert str(info.value) != shown, "a fixed prefix comes first"


@pytest.mark.asyncio
async def test_cancel_before_completion_drops_the_operation(ts):
    errors = collect_loop_errors()
    before = ts.completed_count()
    future = ts.sleep_return(300, "never")
    await asyncio.sleep(0.02)
    future.cancel()
    with pytest.raises(asyncio.CancelledError):
        await future
    await asyncio.sleep(0.5)
    assert ts.completed_count() == before, "the operation ran to its end"
    assert errors == []


@pytest.mark.asyncio
async def test_cancels_racing_completions_never_reach_the_loop(ts):
    # Cancels landing just before, during and after the hand-over: the
    # completer must re-check cancelled() on the loop thread.
    errors = collect_loop_errors()
    rng = random.Random(7)
    futures = [ts.sleep_return(rng.randrange(0, 4), str(i)) for i in range(400)]
    cancelled = set()
    for _ in range(40):
        await asyncio.sleep(0.0005)
        for i in rng.sample(range(len(futures)), 8):
            if futures[i].cancel():
                cancelled.add(i)
    results = await asyncio.gather(*futures, return_exceptions=True)
    await asyncio.sleep(0.05)
    for i, result in enumerate(results):
        if i in cancelled:
            assert isinstance(result, asyncio.CancelledError)
        else:
            assert result == str(i)
    assert errors == []


@pytest.mark.asyncio
async def test_many_concurrent_awaitables(ts):
    values = await asyncio.gather(*(ts.sleep_return(i % 5, f"v{i}") for i in range(300)))
    assert values == [f"v{i}" for i in range(300)]


def test_no_running_loop_raises_at_the_call_and_starts_nothing(ts):
    before = ts.completed_count()
    with pytest.raises(RuntimeError, match="no running event loop"):
        ts.sleep_return(1, "x")
    time.sleep(0.05)
    assert ts.completed_count() == before


def test_argument_errors_come_before_the_loop_lookup(ts):
    with pytest.raises(TypeError, match="^argument 'ms': "):
        ts.sleep_return("1", "x")
    with pytest.raises(OverflowError):
        ts.sleep_return(-1, "x")


def test_no_loop_call_does_not_create_the_runtime():
    result = run_python(
        """
        import _solvane_testsupport as ts
        try:
            ts.sleep_unit(1)
        except RuntimeError:
            pass
        assert not ts.runtime_started()
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_loop_closed_before_completion_prints_the_failed_hand_over():
    result = run_python(
        """
        import asyncio, time
        import _solvane_testsupport as ts
        loop = asyncio.new_event_loop()
        async def start():
            return ts.sleep_return(100, "late")
        future = loop.run_until_complete(start())
        loop.close()
        time.sleep(0.5)
        print("done", future.done())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done False"
    assert "RuntimeError: Event loop is closed" in result.stderr


@pytest.mark.asyncio
async def test_awaitable_started_inside_an_operation_binds_to_its_loop(ts):
    # The callable runs on a runtime worker, where no loop is running.
    inner = []

    def callback():
        inner.append(ts.sleep_return(1, "inner"))
        return "called"

    assert await ts.call_in_operation(callback) == "called"
    assert inner[0].get_loop() is asyncio.get_running_loop()
    assert await inner[0] == "inner"


@pytest.mark.asyncio
async def test_exception_raised_by_python_inside_an_operation_passes_unchanged(ts):
    def callback():
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        await ts.call_in_operation(callback)


@pytest.mark.asyncio
async def test_cancelled_awaitables_let_go_of_their_futures_at_once(ts):
    # Released by the cancellation itself on the loop thread, not by clean-ups
    # that queue for the interpreter lock behind a busy loop.
    futures = [ts.sleep_return(60_000, "never") for _ in range(1_000)]
    await asyncio.sleep(0.01)
    refs = [weakref.ref(f) for f in futures]
    for f in futures:
        f.cancel()
    del futures, f
    await asyncio.sleep(0)  # the done callbacks run
    gc.collect()
    assert sum(r() is not None for r in refs) == 0


@pytest.mark.asyncio
async def test_a_future_completed_by_the_application_spoils_no_other_hand_over(ts):
    # Outcomes that end together reach the loop in one batch; one future the
    # application completed itself must not keep the rest from resolving.
    errors = collect_loop_errors()
    futures = [ts.sleep_return(20, str(i)) for i in range(60)]
    for f in futures[::6]:
        f.set_result("mine")
    results = await asyncio.gather(*futures)
    await asyncio.sleep(0.05)
    assert results == ["mine" if i % 6 == 0 else str(i) for i in range(60)]
    # Each failed set is reported to the loop, as a callback's error.
    assert len(errors) == 10
    assert all(isinstance(e.get("exception"), asyncio.InvalidStateError) for e in errors)


@pytest.mark.skipif(sys.version_info[:2] == (3, 11),
                    reason="CPython 3.11's PyThreadState_New crashes on a failed allocation "
                           "instead of returning null")
def test_a_thread_state_that_cannot_be_made_ends_the_process():
    """Where no thread state can be made for the pool thread that hands an
    ended awaitable over, the process ends as PyGILState_Ensure would end
    it. It used to read as the interpreter exiting: the hand-over was
    dropped with its drain still marked as posted, and no awaitable of the
    process resolved again."""
    source = textwrap.dedent(
        """
        import asyncio
        import _solvane_testsupport as ts

        async def main():
            ts.refuse_thread_states()
            # The hand-over is the pool thread's first entry into Python.
            return await asyncio.wait_for(ts.sleep_return(1, "handed over"), 5)

        print(asyncio.run(main()), flush=True)
        """
    )
    # Without faulthandler, which CPython 3.13 crashes in when it reports a
    # fatal error of a thread that has no thread state.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONFAULTHANDLER"}
    with App([sys.executable, "-c", source], env=env) as app:
        result = app.finish("the app to end", 60)
    assert result.returncode == -signal.SIGABRT, result.stdout + result.stderr
    assert ("Fatal Python error: solvane_sdk: could not make a Python thread state for a "
            "thread of the module") in result.stderr
