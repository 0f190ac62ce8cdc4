"""Example application: one session with a headband.

Sets up the Bluetooth adapter, scans for the Solvane service, connects,
shows the device information and battery, asks the device for its runtime
information as JSON, streams EEG (with band powers), IMU and PPG together
for a few seconds, then PPG alone until 45 heartbeats have come (with the
RMSSD that HrvCalculator gives for their intervals), uploads an audio
resource with progress reports, reads the audio and UI catalogs, deletes
the upload again, and disconnects.

No radio here: the headband is the simulated one of the test-support
module, which also plays the device's clock for its sensor streams. Those
lines are marked SIMULATION; with a real headband they go away.
"""

import asyncio
import json
import logging
import math
import statistics
import struct

import solvane_sdk as sdk
import _solvane_testsupport as simulation  # SIMULATION: the simulated headband


class Session:
    def __init__(self) -> None:
        self.found = asyncio.Event()
        self.connected = asyncio.Event()
        self.disconnected = asyncio.Event()
        self.device_id: str | None = None
        self.loop = asyncio.get_running_loop()
        self.eeg: list[sdk.EEGData] = []
        self.powers: list[sdk.EEGBandPower] = []
        self.imu: list[sdk.IMUData] = []
        self.ppg: list[sdk.PPGData] = []

    def received(self) -> int:
        return len(self.eeg) + len(self.imu) + len(self.ppg)

    # Callbacks run on the SDK's threads; hand events to the loop.
    def on_found(self, result: sdk.ScanResult) -> None:
        if sdk.SOLVANE_SERVICE_UUID in result.service_uuids and self.device_id is None:
            self.device_id = result.id
            print(f"found {result.name} {result.id} rssi={result.rssi} dBm")
            self.loop.call_soon_threadsafe(self.found.set)

    def on_state(self, device_id: str, state: str) -> None:
        print(f"connection {device_id}: {state}")
        if state == "Connected":
            self.loop.call_soon_threadsafe(self.connected.set)
        elif state == "Disconnected":
            self.loop.call_soon_threadsafe(self.disconnected.set)

    def install(self) -> None:
        sdk.set_adapter_state_callback(lambda state: print(f"adapter: {state}"))
        sdk.set_device_discovered_callback(self.on_found)
        sdk.set_connection_state_callback(self.on_state)
        sdk.set_battery_level_callback(lambda d, level: print(f"battery level: {level}%"))
        sdk.set_device_info_callback(
            lambda d, info: print(f"device: {info.manufacturer} {info.model}, serial "
                                  f"{info.serial}, hardware {info.hardware}, firmware {info.firmware}"))
        sdk.set_eeg_data_callback(lambda d, eeg: self.eeg.append(eeg))
        sdk.set_eeg_band_power_callback(lambda d, power: self.powers.append(power))
        sdk.set_imu_data_callback(lambda d, imu: self.imu.append(imu))
        sdk.set_ppg_data_callback(lambda d, ppg: self.ppg.append(ppg))


# subscribe_ppg's mode bits (RAW is 1).
PPG_HR, PPG_HRV, PPG_SPO2 = 2, 4, 8
# PPGData.contact_state is the PPG sensor's own contact number, not a
# ContactState (that numbering is EEGData.lead_off_status's).
PPG_CONTACT = {0: "unknown", 1: "on the skin", 2: "off the skin"}


async def stream(band: int, seconds: int, session: Session) -> None:
    """SIMULATION: lets the headband's clock run in steps of 200 ms, each once
    the packets of the step before have arrived. A real device sends as its
    clock runs; one burst of more than the 16 packets the notification
    channel holds would lose the oldest."""

    async def delivered(count: int) -> None:
        while session.received() < count:  # delivered on the SDK's threads
            await asyncio.sleep(0.001)

    for _ in range(seconds * 5):
        # Counted before the frames are sent: they reach the callbacks on the
        # SDK's threads as soon as headband_stream_for sends them, so a count
        # taken after it may include some already, and the wait would then
        # expect more than ever come.
        before = session.received()
        expected = before + simulation.headband_stream_for(band, 200)
        await asyncio.wait_for(delivered(expected), 10)


async def audio_resources(device: str) -> None:
    # Two seconds of a 440 Hz tone as 16-bit PCM: the file is the device's
    # business, the upload only carries and checks its bytes.
    tone = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 16000)))
                    for i in range(32000))
    reports: list[tuple[str, float]] = []
    result = json.loads(await sdk.upload_audio_resource(
        device, 0, 2, tone, "Tone 440 Hz",  # 2: WAKE_MUSIC; 0: the device assigns the id
        progress_callback=lambda d, fraction, state, message: reports.append((state, fraction))))
    print(f"audio upload: {len(tone)} bytes in {len(reports) - 2} windows, "
          f"{reports[-1][0]}; device state {result['response']['state']}")
    catalog = json.loads(await sdk.get_all_audio_resources(device))
    print(f"audio catalog v{catalog['version']}: "
          + ", ".join(f"{r['resourceId']} {r.get('displayName', '')!r}" for r in catalog["resources"]))
    print("UI catalog:", await sdk.get_all_ui_resources(device))
    new_id = result["response"]["resourceId"]
    deleted = json.loads(await sdk.delete_audio_resource(device, new_id, 2))
    print(f"deleted {new_id}: device state {deleted['response']['state']}, "
          f"{deleted['catalog']['total_count']} resources left")


async def main() -> None:
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    print(f"solvane_sdk {sdk.__version__}")
    simulation.install_platform()  # SIMULATION
    band = simulation.add_headband()  # SIMULATION

    session = Session()
    session.install()
    await sdk.initialize_central_adapter()
    await sdk.start_scan_with_uuids([sdk.SOLVANE_SERVICE_UUID])
    simulation.headband_advertise(band)  # SIMULATION
    await asyncio.wait_for(session.found.wait(), 10)
    await sdk.stop_scan()

    device = session.device_id
    assert device is not None  # set before `found` is
    await sdk.connect_ble(device)
    await asyncio.wait_for(session.connected.wait(), 10)

    msg_id, frame = sdk.get_battery_status()
    battery = json.loads(await sdk.request_mcu_json(device, msg_id, frame, 5.0))
    print("battery status:", battery["Mcu2App"].get("batteryStatus"))
    msg_id, frame = sdk.get_runtime_info()
    print("runtime info:", await sdk.request_mcu_json(device, msg_id, frame, 5.0))

    # Each switch sends only its own sensor's setting: the three stream together.
    await sdk.subscribe_eeg(device)
    await sdk.subscribe_imu(device, sample_rate=50)
    await sdk.subscribe_ppg(device, mode=PPG_HR | PPG_HRV | PPG_SPO2, report_rate=5)
    await stream(band, 4, session)
    await sdk.unsubscribe_eeg(device)
    await sdk.unsubscribe_imu(device)
    voltages = [v for eeg in session.eeg for v in eeg.eeg_voltages]
    print(f"EEG: {len(session.eeg)} packets, {len(voltages)} samples, "
          f"range {min(voltages):.1f} to {max(voltages):.1f} uV, "
          f"electrodes {sdk.ContactState(session.eeg[-1].lead_off_status)}")
    if session.powers:
        p = session.powers[-1]
        print(f"band power (last window of {p.window_samples} samples): delta {p.delta_power:.2f}, "
              f"theta {p.theta_power:.2f}, alpha {p.alpha_power:.2f}, beta {p.beta_power:.2f}, "
              f"gamma {p.gamma_power:.2f}")
    acc = [s for imu in session.imu for s in imu.acc_samples]
    if acc:
        print(f"IMU: {len(session.imu)} packets, {len(acc)} samples, mean acceleration z "
              f"{statistics.fmean(s.z for s in acc):.2f} g")

    await stream(band, 41, session)  # PPG alone: 45 beats at rest in all
    await sdk.unsubscribe_ppg(device)
    last = session.ppg[-1]
    contact = PPG_CONTACT.get(last.contact_state, "unknown")
    print(f"PPG: {len(session.ppg)} reports, heart rate {last.heart_rate:.0f} bpm "
          f"(confidence {last.hr_confidence}%), SpO2 {last.spo2}% "
          f"(confidence {last.spo2_confidence}%), sensor {contact}")
    hrv = sdk.HrvCalculator()
    rmssd: float | None = None
    for ppg in session.ppg:
        # None until 40 intervals have come, and for a report without a beat.
        if (latest := hrv.update(ppg.rr_intervals, ppg.hrv_confidence)) is not None:
            rmssd = latest
    intervals = sum(len(ppg.rr_intervals) for ppg in session.ppg)
    shown = "not ready" if rmssd is None else f"{rmssd:.1f} ms"
    print(f"HRV: {intervals} RR intervals, RMSSD of the last 40 {shown}")

    await audio_resources(device)
    await sdk.disconnect_ble(device)  # "Disconnected" comes later, from the adapter
    await asyncio.wait_for(session.disconnected.wait(), 10)
    print("session done")


if __name__ == "__main__":
    asyncio.run(main())
