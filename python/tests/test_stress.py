"""Mixed load across every road into and out of the runtime at once: a log
storm from runtime threads, several threads each running an event loop with
hundreds of awaitables (some cancelled, some calling back into Python), and
commands and records handed to runtime threads from other threads. Also run against a sanitizer build of the
module, where memory handed between the roads must be freed the way it was
allocated."""

import os

from helpers import run_python

SECONDS = float(os.environ.get("SOLVANE_STRESS_SECONDS", "2"))

SCRIPT = """
import asyncio, logging, random, sys, threading, time
import solvane_sdk as sdk
import _solvane_testsupport as ts

class Counting(logging.Handler):
    def __init__(self):
        super().__init__()
        self.count = 0
    def emit(self, record):
        self.count += 1

handler = Counting()
logger = logging.getLogger("stress")
logger.addHandler(handler)
logger.setLevel(logging.INFO)
ts.start_log_storm("stress::storm", 4)

end = time.monotonic() + {seconds}
failures = []

def awaitables(seed):
    async def main():
        rng = random.Random(seed)
        rounds = 0
        while time.monotonic() < end:
            futures = [ts.sleep_return(rng.randrange(0, 3), str(i)) for i in range(300)]
            futures += [ts.call_in_operation(lambda: "called") for _ in range(20)]
            futures += [ts.sleep_invariant(0, "broken") for _ in range(10)]
            cancelled = {{i for i in rng.sample(range(len(futures)), 60) if futures[i].cancel()}}
            results = await asyncio.gather(*futures, return_exceptions=True)
            for i, result in enumerate(results):
                if i in cancelled:
                    ok = isinstance(result, asyncio.CancelledError)
                elif i < 300:
                    ok = result == str(i)
                elif i < 320:
                    ok = result == "called"
                else:
                    ok = isinstance(result, Exception) and "broken" in str(result)
                if not ok:
                    failures.append((seed, i, repr(result)))
            rounds += 1
        return rounds
    return asyncio.run(main())

def commands():
    ids = []
    while time.monotonic() < end:
        ids.append(sdk.get_device_info()[0])
        ids.append(sdk.factory_bt_request("{{}}")[0])
        ts.emit_log(2, "stress::emit", "record from a command thread")
    if len(set(ids)) != len(ids):
        failures.append("message id taken twice")

threads = [threading.Thread(target=awaitables, args=(seed,)) for seed in range(4)]
threads += [threading.Thread(target=commands) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert not failures, failures[:5]
assert handler.count > 0, "no storm record reached logging"
print("ok")
"""


def test_mixed_load_from_every_side():
    result = run_python(SCRIPT.format(seconds=SECONDS), timeout=60 + 20 * SECONDS)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.strip() == "ok"
    assert "ERROR: AddressSanitizer" not in result.stderr
    assert "runtime error:" not in result.stderr
