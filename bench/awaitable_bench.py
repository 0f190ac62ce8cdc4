"""Awaitable round trips against asyncio's own executor, and how many
cancelled awaitables stay held.

Runs against the installed solvane_sdk and _solvane_testsupport modules:

    python bench/awaitable_bench.py

Prints, measured in the same run:
- microseconds per operation awaited one after another: a zero-delay
  operation (sleep_return(0, ...)) against loop.run_in_executor(None, f)
  with a trivial f;
- operations per second with 10,000 in flight, for the same pair;
- futures still held right after 100,000 cancellations, and after the loop
  was idle for a moment.
"""

import asyncio
import gc
import statistics
import sys
import time
import weakref

import _solvane_testsupport as ts

SEQUENTIAL_OPS = 5_000
IN_FLIGHT = 10_000
CANCELLED = 100_000
ROUNDS = 5


def trivial():
    return "x"


async def sequential_awaitable(n):
    start = time.perf_counter()
    for _ in range(n):
        await ts.sleep_return(0, "x")
    return (time.perf_counter() - start) / n * 1e6


async def sequential_executor(n):
    loop = asyncio.get_running_loop()
    start = time.perf_counter()
    for _ in range(n):
        await loop.run_in_executor(None, trivial)
    return (time.perf_counter() - start) / n * 1e6


async def in_flight_awaitable(n):
    start = time.perf_counter()
    await asyncio.gather(*[ts.sleep_return(0, "x") for _ in range(n)])
    return n / (time.perf_counter() - start)


async def in_flight_executor(n):
    loop = asyncio.get_running_loop()
    start = time.perf_counter()
    await asyncio.gather(*[loop.run_in_executor(None, trivial) for _ in range(n)])
    return n / (time.perf_counter() - start)


async def cancellation_backlog(n):
    """Futures held right after a burst of `n` cancellations, and after the
    loop was idle for a moment."""
    futures = [ts.sleep_return(60_000, "never") for _ in range(n)]
    await asyncio.sleep(0.2)  # every operation is waiting on its timer
    refs = [weakref.ref(f) for f in futures]
    for f in futures:
        f.cancel()
    del futures, f
    await asyncio.sleep(0)  # the done callbacks run
    gc.collect()
    right_after = sum(r() is not None for r in refs)
    await asyncio.sleep(0.5)
    gc.collect()
    after_idle = sum(r() is not None for r in refs)
    return right_after, after_idle


def best(values, higher_is_better):
    return max(values) if higher_is_better else min(values)


async def main():
    # Warm up: the runtime, the executor's threads, the allocators.
    await sequential_awaitable(500)
    await sequential_executor(500)
    await in_flight_awaitable(2_000)
    await in_flight_executor(2_000)

    seq_ours, seq_exec, flight_ours, flight_exec = [], [], [], []
    for _ in range(ROUNDS):
        seq_ours.append(await sequential_awaitable(SEQUENTIAL_OPS))
        seq_exec.append(await sequential_executor(SEQUENTIAL_OPS))
        flight_ours.append(await in_flight_awaitable(IN_FLIGHT))
        flight_exec.append(await in_flight_executor(IN_FLIGHT))
    right_after, after_idle = await cancellation_backlog(CANCELLED)

    def row(name, ours, anchor, unit, higher_is_better):
        o, a = best(ours, higher_is_better), best(anchor, higher_is_better)
        factor = o / a if higher_is_better else a / o
        print(
            f"{name:<34} {o:>12,.1f} {a:>14,.1f}  {unit:<6} {factor:>5.2f}x"
            f"   (median {statistics.median(ours):,.1f} / {statistics.median(anchor):,.1f})"
        )

    print(f"{'measure':<34} {'awaitable':>12} {'run_in_executor':>14}  {'unit':<6} {'speed':>6}")
    row("one after another", seq_ours, seq_exec, "us/op", False)
    row(f"{IN_FLIGHT:,} in flight", flight_ours, flight_exec, "ops/s", True)
    print(f"held futures right after {CANCELLED:,} cancellations: {right_after:,}")
    print(f"held futures after the loop was idle:            {after_idle:,}")
    print(f"(best of {ROUNDS} rounds; speed = how many times faster than run_in_executor)")


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
