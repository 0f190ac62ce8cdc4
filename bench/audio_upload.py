"""Audio upload through upload_audio_resource against the simulated
headband, without a progress callback.

Runs against the installed solvane_sdk and _solvane_testsupport modules:

    python bench/audio_upload.py

The headband announces 448-byte packets: a packet's frame is at most 501
bytes (11 header, at most 40 of message fields around the data, 2 CRC),
so each goes to the device in one write piece of at most 514 bytes; the
program checks that every value written fits one piece.

Prints, measured in the same run:
- with no link delay: MB/s (10^6 bytes per second) and the process CPU
  time per MB, the headband's share included;
- with the link paced at 175 kB/s and a 7.5 ms connection interval: the
  upload time beside the floor, which is the time the link model gives for
  the exact sequence of pieces and notifications this upload produced,
  replayed with no host time between them, and their ratio.
"""

import asyncio
import os
import statistics
import sys
import time

import _solvane_testsupport as ts
import solvane_sdk as sdk

import device_bench

SIZE = 1 << 20
PACKET = 448
PIECE = 514
UNPACED_RUNS = 7
PACED_RATE = 175_000
PACED_INTERVAL_MS = 7.5


async def connect():
    band, device_id = await device_bench.connect()
    ts.headband_audio_switches(band, max_packet_data_len=PACKET)
    return band, device_id


async def upload(device_id, data, resource_id):
    return await sdk.upload_audio_resource(device_id, resource_id, 1, data, "bench")


async def main():
    band, device_id = await connect()
    data = os.urandom(SIZE)
    written_before = len(ts.headband_written(band))
    await upload(device_id, data, 0)  # warm-up
    pieces = ts.headband_written(band)[written_before:]
    if max(len(p) for p in pieces) > PIECE:
        sys.exit(f"a written value exceeds one piece: {max(len(p) for p in pieces)} bytes")
    if ts.headband_stored_audio(band, 1) != data:
        sys.exit("the headband did not store the file as sent")

    rates, cpu_per_mb = [], []
    for _ in range(UNPACED_RUNS):
        cpu, wall = time.process_time(), time.perf_counter()
        await upload(device_id, data, 0)
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        rates.append(SIZE / 1e6 / wall)
        cpu_per_mb.append(cpu / (SIZE / 1e6) * 1e3)
    print(f"{'unpaced upload, MB/s':44} median {statistics.median(rates):8.1f}"
          f"  (min {min(rates):.1f}, max {max(rates):.1f})")
    print(f"{'unpaced upload, CPU ms per MB':44} median {statistics.median(cpu_per_mb):8.2f}")

    ts.headband_pace_link(band, PACED_RATE, PACED_INTERVAL_MS)
    ts.headband_link_trace_reset(band)
    wall = time.perf_counter()
    await upload(device_id, data, 0)
    wall = time.perf_counter() - wall
    floor = ts.headband_link_floor(band)
    ts.headband_pace_link(band, 0, 0)
    print(f"{'paced upload (175 kB/s, 7.5 ms), s':44} {wall:8.3f}")
    print(f"{'floor: the link model over its trace, s':44} {floor:8.3f}")
    print(f"{'upload time / floor':44} {wall / floor:8.3f}")
    await sdk.disconnect_ble(device_id)


if __name__ == "__main__":
    asyncio.run(main())
