"""Exiting while runtime threads are still handing results and log records
to Python must not abort the interpreter."""

import pytest

from helpers import run_python

SCRIPT = """
import asyncio, logging, random, sys, threading
import _solvane_testsupport as ts

logging.basicConfig(level=logging.INFO, stream=sys.stdout, format="%(message)s")
flowing = threading.Event()

class Flowing(logging.Handler):
    def emit(self, record):
        flowing.set()

logging.getLogger("exit.storm").addHandler(Flowing())
ts.start_log_storm("exit::storm", 6)

async def main():
    rng = random.Random({seed})
    futures = [ts.sleep_return(rng.randrange(0, 40), "x") for _ in range(300)]
    futures += [ts.sleep_invariant(rng.randrange(0, 40), "boom") for _ in range(50)]
    while not flowing.is_set():
        await asyncio.sleep(0.001)
    await asyncio.sleep(0.015)
    # Leave with records flowing and most operations still in flight.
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


# Python code that is still running on a runtime thread when the exit wait
# gives up: CPython ends that thread once finalization starts, and nothing
# of it may touch the interpreter after that.
BUSY = {
    "busy loop": "while time.monotonic() < end: pass",
    "short sleeps": "while time.monotonic() < end: time.sleep(0.01)",
}

STILL_BUSY_AT_EXIT = """
import asyncio, logging, sys, time
import _solvane_testsupport as ts

end = time.monotonic() + 30
started = []

def busy():
    started.append(True)
    {body}

async def main():
    {start}
    while not started:
        await asyncio.sleep(0.01)

asyncio.run(main())
sys.exit(3)
"""

# The callable runs inside an awaitable's operation, or as a log filter on
# the runtime thread that emits the record (a filter, unlike a handler, is
# not waited for by logging's own exit hook).
STARTS = {
    "operation": "ts.call_in_operation(busy)",
    "log record": (
        "logging.getLogger('exit.busy').setLevel(logging.INFO); "
        "logging.getLogger('exit.busy').addFilter(lambda record: busy() or True); "
        "ts.start_log_storm('exit::busy', 1)"
    ),
}


@pytest.mark.parametrize("body", BUSY.values(), ids=BUSY.keys())
@pytest.mark.parametrize("start", STARTS.values(), ids=STARTS.keys())
def test_exit_while_python_still_runs_on_a_runtime_thread(body, start):
    # Ends within seconds of the exit wait, with the program's own code.
    result = run_python(STILL_BUSY_AT_EXIT.format(body=body, start=start), timeout=25)
    assert "Fatal Python error" not in result.stderr, result.stderr[-2000:]
    assert result.returncode == 3, result.stderr[-2000:]


# The device keeps streaming (on a thread of its own) and requests wait
# for answers that never come while the program ends: no runtime handler
# may run once the interpreter and the process's static objects are going.
STREAMING_AT_EXIT = """
import asyncio, json, logging, sys
import _solvane_testsupport as ts
import solvane_sdk as sdk

logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format="%(name)s %(message)s")

async def main():
    ts.install_platform()
    await sdk.initialize_central_adapter()
    handle = ts.add_headband(address=0xC0FFEE300001)
    device_id = ts.headband_device_id(handle)
    found, states, eeg = [], [], []
    sdk.set_device_discovered_callback(lambda result: found.append(result.id))
    await sdk.start_scan_with_uuids([])
    ts.headband_advertise(handle)
    while device_id not in found:
        await asyncio.sleep(0.005)
    await sdk.stop_scan()
    sdk.set_connection_state_callback(lambda d, s: states.append(s))
    await sdk.connect_ble(device_id)
    while "Connected" not in states:
        await asyncio.sleep(0.005)
    sdk.set_eeg_data_callback(lambda d, e: eeg.append(e.seq_num))
    sdk.set_eeg_band_power_callback(lambda d, p: None)
    sdk.set_message_json_callback(lambda d, text: json.loads(text))
    await sdk.subscribe_eeg(device_id)
    ts.headband_script(handle, "mcu", "get_alarm_config", hold=True)
    held = []
    for _ in range(5):
        msg_id, frame = sdk.get_alarm_config()
        held.append(asyncio.ensure_future(sdk.request_mcu_json(device_id, msg_id, frame, 30)))

    async def waiting():
        msg_id, frame = sdk.get_alarm_config()
        await sdk.request_mcu_json(device_id, msg_id, frame, 30)

    # asyncio.run cancels these on its way out, which cancels their requests.
    held += [asyncio.create_task(waiting()) for _ in range(5)]
    ts.headband_keep_streaming(handle)
    while len(eeg) < {packets}:
        await asyncio.sleep(0.002)
    print("streaming", flush=True)

asyncio.run(main())
{ending}
"""


@pytest.mark.parametrize("packets", [10, 40])
@pytest.mark.parametrize("ending", ["", "sys.exit(0)"])
def test_exit_while_the_device_streams_and_requests_wait(packets, ending):
    result = run_python(STREAMING_AT_EXIT.format(packets=packets, ending=ending))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stderr == "", result.stderr[-2000:]
    assert "streaming" in result.stdout
