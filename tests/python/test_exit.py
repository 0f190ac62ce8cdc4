"""Exiting while runtime threads are still handing results and log records
to Python must not abort the interpreter."""

import pytest

from helpers import run_python

SCRIPT = """
import asyncio, logging, random, sys
import _solvane_testsupport as ts

logging.basicConfig(level=logging.INFO, stream=sys.stdout, format="%(message)s")
ts.start_log_storm("exit::storm", 6)

async def main():
    rng = random.Random({seed})
    futures = [ts.sleep_return(rng.randrange(0, 40), "x") for _ in range(300)]
    futures += [ts.sleep_invariant(rng.randrange(0, 40), "boom") for _ in range(50)]
    await asyncio.sleep(0.015)
    # Leave with most operations still in flight.
    return sum(f.done() for f in futures)

asyncio.run(main())
{ending}
"""


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("ending", ["", "sys.exit(0)"])
def test_exit_with_operations_and_records_in_flight(seed, ending):
    result = run_python(SCRIPT.format(seed=seed, ending=ending))
    assert result.returncode == 0, result.stderr[-2000:]
    assert "Fatal Python error" not in result.stderr
    assert "storm record" in result.stdout
