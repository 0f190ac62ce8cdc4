"""Device round trips and stream delivery against the simulated headband,
with no link delay.

Runs against the installed solvane_sdk and _solvane_testsupport modules:

    python bench/device_bench.py

Prints, measured in the same run:
- request_mcu_json latency (median and 99th percentile, microseconds) for
  get_device_info, beside a zero-delay awaitable of the test-support module
  (the bridge's own round trip, the floor under any request);
- EEG packets per second delivered to a Python callback: notified by the
  headband (kept at most 13 packets ahead of the callback, which the
  notification channel holds), and fed by
  did_receive_data in blocks of frames; beside the rate of plain Python
  calls of the same callback with a ready-made object.
"""

import asyncio
import json
import statistics
import threading
import time

import _solvane_testsupport as ts
import solvane_sdk as sdk

REQUESTS = 3_000
STEP_MS = 500  # 5 EEG packets of 25 samples at 256 Hz
REFILL_AT = 8  # packets still on their way when the headband sends more
STREAMED = 50_000
FED_FRAMES = 20_000


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))]


async def connect():
    ts.install_platform()
    band = ts.add_headband()
    device_id = ts.headband_device_id(band)
    connected = asyncio.Event()
    loop = asyncio.get_running_loop()
    sdk.set_connection_state_callback(
        lambda d, s: s == "Connected" and loop.call_soon_threadsafe(connected.set))
    await sdk.initialize_central_adapter()
    await sdk.start_scan_with_uuids([])
    ts.headband_advertise(band)
    await asyncio.sleep(0.2)
    await sdk.stop_scan()
    await sdk.connect_ble(device_id)
    await asyncio.wait_for(connected.wait(), 10)
    return band, device_id


async def request_latencies(device_id):
    times = []
    for _ in range(REQUESTS):
        msg_id, frame = sdk.get_device_info()
        start = time.perf_counter()
        await sdk.request_mcu_json(device_id, msg_id, frame, 5.0)
        times.append((time.perf_counter() - start) * 1e6)
    return times


async def bridge_latencies():
    times = []
    for _ in range(REQUESTS):
        start = time.perf_counter()
        await ts.sleep_return(0, "x")
        times.append((time.perf_counter() - start) * 1e6)
    return times


def notified_rate(band, device_id):
    # The headband is kept at most IN_FLIGHT packets ahead of the callback,
    # so the 16-slot notification channel never lags and the figure is the
    # delivery rate, not the latency of one burst.
    count = 0
    sent = 0
    room = threading.Event()

    def on_eeg(d, eeg):
        nonlocal count
        count += 1
        if sent - count <= REFILL_AT:
            room.set()

    sdk.set_eeg_data_callback(on_eeg)
    start = time.perf_counter()
    while sent < STREAMED:
        if sent - count > REFILL_AT:
            room.clear()
            if sent - count > REFILL_AT and not room.wait(10):
                raise RuntimeError("packets lost")
        sent += ts.headband_stream_for(band, STEP_MS)
    deadline = time.monotonic() + 10
    while count < sent:
        if time.monotonic() > deadline:
            raise RuntimeError(f"packets lost: {sent - count} of {sent}")
        time.sleep(0.0005)
    return count / (time.perf_counter() - start)


def fed_rate():
    frames = [ts.mcu_frame(json.dumps({"msgId": i, "sensorData": {"eegData": {
        "seqNum": i, "sampleRateHz": 256, "eegVoltages": [0.5] * 25}}})) for i in range(100)]
    block = b"".join(frames)
    count = 0

    def on_eeg(d, eeg):
        nonlocal count
        count += 1

    sdk.set_eeg_data_callback(on_eeg)
    start = time.perf_counter()
    for _ in range(FED_FRAMES // len(frames)):
        sdk.did_receive_data("bench", block)
    return count / (time.perf_counter() - start)


def plain_call_rate():
    count = 0

    def on_eeg(d, eeg):
        nonlocal count
        count += 1

    ready = object()
    start = time.perf_counter()
    for _ in range(FED_FRAMES):
        on_eeg("bench", ready)
    return count / (time.perf_counter() - start)


async def main():
    band, device_id = await connect()
    sdk.set_message_json_callback(None)
    await request_latencies(device_id)  # warm-up
    ours = await request_latencies(device_id)
    anchor = await bridge_latencies()
    print(f"{'request_mcu_json round trip':40} median {statistics.median(ours):8.1f} us"
          f"  p99 {percentile(ours, 0.99):8.1f} us")
    print(f"{'anchor: zero-delay awaitable':40} median {statistics.median(anchor):8.1f} us"
          f"  p99 {percentile(anchor, 0.99):8.1f} us")
    await sdk.subscribe_eeg(device_id)
    loop = asyncio.get_running_loop()
    notified = await loop.run_in_executor(None, notified_rate, band, device_id)
    print(f"{'EEG packets/s, notified by the headband':40} {notified:12,.0f}")
    print(f"{'EEG packets/s, fed by did_receive_data':40} {fed_rate():12,.0f}")
    print(f"{'anchor: plain Python calls/s':40} {plain_call_rate():12,.0f}")
    await sdk.disconnect_ble(device_id)


if __name__ == "__main__":
    asyncio.run(main())
