"""The device side end to end against the simulated headband: the adapter,
scans, connections, requests, sensor switches and their streams."""

import asyncio
import json
import re
import threading

import pytest

from frames import decode_frame, fields
from helpers import Recorder, connect, next_address, refused, run_python, until


@pytest.mark.asyncio
async def test_connect_request_write_and_battery(sdk, ts, band):
    handle, device_id, recorder = band
    assert recorder.of("state", device_id) == ["Connecting", "Connected"]
    assert recorder.of("battery", device_id) == [87]
    assert recorder.of("info", device_id) == ["SN0001"]

    msg_id, frame = sdk.get_device_info()
    answer = json.loads(await sdk.request_mcu_json(device_id, msg_id, frame))
    assert list(answer) == ["Mcu2App"]
    assert answer["Mcu2App"]["msgId"] == msg_id
    assert answer["Mcu2App"]["deviceInfo"]["serialNumber"] == "SN0001"
    msg_id, frame = sdk.bt_get_device_info()
    answer = json.loads(await sdk.request_bt_json(device_id=device_id, msg_id=msg_id,
                                                  frame=list(frame), timeout_seconds=2))
    assert list(answer) == ["Bt2App"] and answer["Bt2App"]["msgId"] == msg_id

    for action in (1, 4):
        answer = json.loads(await sdk.control_bluetooth_audio(device_id, action))
        assert list(answer) == ["Mcu2App"]
    assert json.loads(await sdk.adjust_volume(device_id, "{}"))["Mcu2App"]
    assert json.loads(await sdk.notify_audio_focus_change(device_id, "{}"))["Mcu2App"]
    assert ts.headband_requests(handle) == [
        "mcu.get_device_info", "bt.get_device_info", "mcu.bluetooth_media_control",
        "mcu.bluetooth_media_control", "mcu.volume_adjust", "mcu.audio_focus_change"]
    # The building requests take consecutive ids when their operations run.
    sent = [fields(decode_frame(v)[1]) for v in ts.headband_written(handle)]
    media_ids = [dict(f)[1] for f in sent[2:4]]
    assert media_ids[1] == media_ids[0] + 1
    assert dict(sent[4])[25] == b"", "an empty volume_adjust is present"

    assert await sdk.ble_write_value(device_id, bytearray(b"\x01\x02"), with_response=False) == ()
    assert ts.headband_written(handle)[-1] == b"\x01\x02"

    assert await sdk.SolvaneDevice.read_device_battery(device_id) == ()
    await until(lambda: len(recorder.of("battery", device_id)) == 2, "battery read")


@pytest.mark.asyncio
async def test_request_failures(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_script(handle, "mcu", "get_battery_status", none=True)
    for timeout in (0, -5, float("nan")):
        msg_id, frame = sdk.get_battery_status()
        with pytest.raises(RuntimeError) as raised:
            await sdk.request_mcu_json(device_id, msg_id, frame, timeout)
        assert str(raised.value) == (
            f"Timed out waiting 1ms for response device={device_id} msgId={msg_id}")

    # A msg_id other than the frame's never matches its answer.
    msg_id, frame = sdk.get_session_state()
    with pytest.raises(RuntimeError, match="^Timed out waiting 50ms"):
        await sdk.request_mcu_json(device_id, msg_id + 1000, frame, 0.05)

    ts.headband_script(handle, "mcu", "get_runtime_info", error_code=3)
    msg_id, frame = sdk.get_runtime_info()
    with pytest.raises(RuntimeError) as raised:
        await sdk.request_mcu_json(device_id, msg_id, frame)
    assert "response error" in str(raised.value)
    assert str(raised.value).endswith(f"device={device_id} msgId={msg_id}")

    # A request waiting on the device is cleared by a disconnect.
    ts.headband_script(handle, "mcu", "get_alarm_config", hold=True)
    msg_id, frame = sdk.get_alarm_config()
    pending = asyncio.ensure_future(sdk.request_mcu_json(device_id, msg_id, frame))
    await until(lambda: "mcu.get_alarm_config" in ts.headband_requests(handle), "request sent")
    await sdk.disconnect_ble(device_id)
    with pytest.raises(RuntimeError) as raised:
        await pending
    assert str(raised.value) == f"Pending request cleared device={device_id} msgId={msg_id}"

    # A device that is not connected: the write fails.
    msg_id, frame = sdk.get_device_info()
    with pytest.raises(RuntimeError, match=f"^Failed to write request device=00:11:22:33:44:55 msgId={msg_id}: "):
        await sdk.request_mcu_json("00:11:22:33:44:55", msg_id, frame, 5)

    awaitable_error, _ = ts.internal_error_types()
    with pytest.raises(awaitable_error):
        await sdk.request_mcu_json(device_id, msg_id, frame, float("inf"))
    with pytest.raises(awaitable_error):
        await sdk.request_mcu_json(device_id, msg_id, frame, 2.0**64)


@pytest.mark.asyncio
async def test_cancelled_request_stays_silent(sdk, ts, band):
    handle, device_id, _ = band
    errors = []
    asyncio.get_running_loop().set_exception_handler(lambda loop, ctx: errors.append(ctx))
    ts.headband_script(handle, "mcu", "get_sensor_config", hold=True)
    msg_id, frame = sdk.get_sensor_config()
    task = asyncio.ensure_future(sdk.request_mcu_json(device_id, msg_id, frame))
    await until(lambda: "mcu.get_sensor_config" in ts.headband_requests(handle), "request sent")
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    ts.headband_release_held(handle)
    # The late answer finds no awaiter; the next request still works.
    msg_id, frame = sdk.get_device_info()
    assert json.loads(await sdk.request_mcu_json(device_id, msg_id, frame))
    assert errors == []


@pytest.mark.asyncio
@pytest.mark.parametrize("switch, kwargs, config", [
    ("subscribe_eeg", {}, {"eegConfig": {"eegSubscription": True,
                                          "sampleRate": "EEG_SAMPLE_RATE_256HZ"}}),
    ("subscribe_eeg", {"notch_filter": 7, "sample_rate_hz": 250},
     {"eegConfig": {"eegSubscription": True, "sampleRate": "EEG_SAMPLE_RATE_250HZ", "filter": 7}}),
    ("unsubscribe_eeg", {}, {"eegConfig": {}}),
    ("subscribe_imu", {"acc": False, "gyro": False},
     {"imuConfig": {"sampleRate": "IMU_SAMPLE_RATE_50HZ"}}),
    ("unsubscribe_imu", {}, {"imuConfig": {"sampleRate": "IMU_SAMPLE_RATE_OFF"}}),
    ("subscribe_ppg", {}, {"ppgConfig": {"ppgMode": 3, "ppgRate": "PPG_REPORT_RATE_5HZ"}}),
    ("subscribe_ppg", {"mode": 0, "report_rate": 0}, {"ppgConfig": {"ppgRate": "PPG_REPORT_RATE_OFF"}}),
    ("unsubscribe_ppg", {}, {"ppgConfig": {"ppgRate": "PPG_REPORT_RATE_OFF"}}),
])
async def test_switch_sends_one_sensor_config(sdk, ts, band, switch, kwargs, config):
    handle, device_id, recorder = band
    before, _ = sdk.get_battery_status()
    assert await getattr(sdk, switch)(device_id, **kwargs) == ()
    assert json.loads(ts.headband_sensor_config(handle)) == config
    sent = fields(decode_frame(ts.headband_written(handle)[-1])[1])
    assert [number for number, _ in sent] == [1, 21]  # msg_id and sensor_config only
    assert before < dict(sent)[1] < sdk.get_battery_status()[0]
    # The device's answer reaches only the message-JSON callback.
    await until(lambda: any("sensorConfig" in j["Mcu2App"]
                            for j in recorder.of("json", device_id)), "answer")


@pytest.mark.asyncio
async def test_streams_reach_their_callbacks(sdk, ts, band):
    handle, device_id, recorder = band
    eeg, powers, imu, ppg = [], [], [], []
    sdk.set_eeg_data_callback(lambda d, data: eeg.append((d, data.seq_num)))
    sdk.set_eeg_band_power_callback(lambda d, power: powers.append(power))
    sdk.set_imu_data_callback(lambda d, data: imu.append(data))
    sdk.set_ppg_data_callback(lambda d, data: ppg.append(data))
    # The headband streams every sensor switched on so far; gives the
    # packets that reached `received`. It is paced: a burst longer than the
    # notification channel holds may lose packets by design.
    async def stream(received, ms, step=200):
        before = len(received)
        for _ in range(ms // step):
            total = len(eeg) + len(imu) + len(ppg) + ts.headband_stream_for(handle, step)
            await until(lambda: len(eeg) + len(imu) + len(ppg) == total, "stream delivery")
        return len(received) - before

    await sdk.subscribe_eeg(device_id)
    frames = await stream(eeg, 3000)
    assert [s for _, s in eeg] == list(range(frames)) and frames >= 30
    assert {d for d, _ in eeg} == {device_id}
    assert powers and powers[-1].alpha_power > powers[-1].beta_power  # a 10 Hz sine
    await sdk.subscribe_imu(device_id, sample_rate=25)
    assert await stream(imu, 1000)
    assert imu[0].sample_rate == 25 and imu[0].acc_samples
    await sdk.subscribe_ppg(device_id, report_rate=1)
    assert await stream(ppg, 3000, step=1000) == 3
    assert ppg[0].contact_state == 1 and ppg[0].heart_rate == 60
    await sdk.unsubscribe_eeg(device_id)
    await sdk.unsubscribe_imu(device_id)
    await sdk.unsubscribe_ppg(device_id)
    assert ts.headband_stream_for(handle, 1000) == 0


@pytest.mark.asyncio
async def test_each_switch_leaves_the_other_streams_as_they_are(sdk, ts, band):
    """Each switch sends only its own sensor's part. The simulated headband
    took every configuration for the whole one, so switching IMU on switched
    EEG off, and only the sensor switched last ever streamed."""
    handle, device_id, _ = band
    eeg, imu, ppg = [], [], []
    sdk.set_eeg_data_callback(lambda d, data: eeg.append(data))
    sdk.set_imu_data_callback(lambda d, data: imu.append(data))
    sdk.set_ppg_data_callback(lambda d, data: ppg.append(data))

    async def sensor_config():
        msg_id, frame = sdk.get_sensor_config()
        answer = json.loads(await sdk.request_mcu_json(device_id, msg_id, frame))
        return answer["Mcu2App"]["sensorConfig"]

    async def stream(ms=1000, step=200):
        # Paced: a burst longer than the notification channel holds loses frames.
        start = len(eeg), len(imu), len(ppg)
        for _ in range(ms // step):
            total = len(eeg) + len(imu) + len(ppg) + ts.headband_stream_for(handle, step)
            await until(lambda: len(eeg) + len(imu) + len(ppg) == total, "stream delivery")
        return len(eeg) - start[0], len(imu) - start[1], len(ppg) - start[2]

    await sdk.subscribe_eeg(device_id)
    await sdk.subscribe_imu(device_id, sample_rate=25)
    await sdk.subscribe_ppg(device_id, report_rate=5)
    on = {"eegConfig": {"eegSubscription": True, "sampleRate": "EEG_SAMPLE_RATE_256HZ"},
          "imuConfig": {"accSubscription": True, "gyroSubscription": True,
                        "sampleRate": "IMU_SAMPLE_RATE_25HZ"},
          "ppgConfig": {"ppgMode": 3, "ppgRate": "PPG_REPORT_RATE_5HZ"}}
    assert await sensor_config() == on
    assert json.loads(ts.headband_sensor_config(handle)) == on
    eeg_count, imu_count, ppg_count = await stream()
    assert eeg_count >= 10 and imu_count == 5 and ppg_count == 5

    # Switching one sensor off leaves the other two streaming.
    await sdk.unsubscribe_imu(device_id)
    assert await sensor_config() == {**on, "imuConfig": {"sampleRate": "IMU_SAMPLE_RATE_OFF"}}
    eeg_count, imu_count, ppg_count = await stream()
    assert eeg_count >= 10 and imu_count == 0 and ppg_count == 5
    await sdk.unsubscribe_eeg(device_id)
    await sdk.unsubscribe_ppg(device_id)
    assert ts.headband_stream_for(handle, 1000) == 0


# (switch, its arguments, what 6 s of headband time gives: PPG reports, IMU
# samples, or EEG packets of 25 samples at 256 Hz)
SIX_SECONDS_OF = [
    pytest.param("subscribe_ppg", {"report_rate": 1}, 6, id="ppg-1Hz"),
    pytest.param("subscribe_ppg", {"report_rate": 5}, 30, id="ppg-5Hz"),
    pytest.param("subscribe_imu", {"sample_rate": 25}, 150, id="imu-25Hz"),
    pytest.param("subscribe_eeg", {}, 61, id="eeg-256Hz"),
]


@pytest.mark.asyncio
@pytest.mark.parametrize("step", [100, 150, 300, 1000])
@pytest.mark.parametrize("switch, kwargs, expected", SIX_SECONDS_OF)
async def test_the_same_headband_time_streams_the_same_in_any_steps(
        sdk, ts, band, switch, kwargs, expected, step):
    """headband_stream_for sent a PPG report only for a whole period within
    one call and ms x rate / 1000 IMU samples, dropping the rest: steps of
    100 ms (headband_keep_streaming's) sent no PPG at all, and IMU fell short
    in steps that do not hold whole samples."""
    handle, device_id, _ = band
    received = []
    sdk.set_eeg_data_callback(lambda d, data: received.append(data))
    sdk.set_imu_data_callback(lambda d, data: received.append(data))
    sdk.set_ppg_data_callback(lambda d, data: received.append(data))
    await getattr(sdk, switch)(device_id, **kwargs)
    sent = 0
    for _ in range(6000 // step):  # paced: a call of more than 16 frames loses the rest
        sent += ts.headband_stream_for(handle, step)
        await until(lambda: len(received) == sent, "stream delivery")
    if switch == "subscribe_imu":
        assert sum(len(imu.acc_samples) for imu in received) == expected
    else:
        assert sent == expected
    assert [data.seq_num for data in received] == list(range(len(received)))
    if switch == "subscribe_ppg":
        period = 6000 // expected
        assert [ppg.timestamp_ms for ppg in received] == list(range(0, 6000, period))


@pytest.mark.asyncio
async def test_ppg_reaches_the_application_at_keep_streamings_default_step(sdk, ts, band):
    """Its 100 ms step is shorter than any PPG report period, and the
    headband sent a report only for a period within one step: none came."""
    handle, device_id, _ = band
    ppg = []
    sdk.set_ppg_data_callback(lambda d, data: ppg.append(data))
    await sdk.subscribe_ppg(device_id, report_rate=1)
    ts.headband_keep_streaming(handle)
    await until(lambda: len(ppg) >= 3, "PPG reports")
    assert [data.timestamp_ms for data in ppg[:3]] == [0, 1000, 2000]
    assert ppg[0].heart_rate == 60


@pytest.mark.asyncio
async def test_ppg_with_the_hrv_bit_gives_rr_intervals_for_an_rmssd(sdk, ts, band):
    """The RR intervals and SpO2 that PPG carries in the HRV and SpO2 modes
    reach PPGData, and HrvCalculator turns the intervals into an RMSSD."""
    handle, device_id, _ = band
    ppg = []
    sdk.set_ppg_data_callback(lambda d, data: ppg.append(data))
    await sdk.subscribe_ppg(device_id, mode=2 | 4 | 8, report_rate=1)
    for _ in range(45):  # a beat a second: more than the calculator's 40
        expected = len(ppg) + ts.headband_stream_for(handle, 1000)
        await until(lambda: len(ppg) == expected, "PPG delivery")
    calculator = sdk.HrvCalculator()
    rmssds = [calculator.update(p.rr_intervals, p.hrv_confidence) for p in ppg]
    rr = [interval for p in ppg for interval in p.rr_intervals]
    assert 43 <= len(rr) <= 46 and all(400 <= interval <= 1500 for interval in rr)
    assert {(p.contact_state, p.heart_rate) for p in ppg} == {(1, 60.0)}
    assert all(p.hrv_confidence >= 80 and 95 <= p.spo2 <= 99 and p.spo2_confidence for p in ppg)
    assert calculator.is_ready
    last = [r for r in rmssds if r is not None][-1]
    assert type(last) is float and 10 < last < 150


@pytest.mark.asyncio
async def test_malformed_device_id_is_an_internal_error(sdk, ts, adapter):
    awaitable_error, _ = ts.internal_error_types()
    calls = [
        lambda: sdk.connect_ble("not an address"),
        lambda: sdk.setup_device("C0:FF:EE", "owner"),
        lambda: sdk.disconnect_ble("zz:zz:zz:zz:zz:zz"),
        lambda: sdk.ble_write_value("nope", b"\x01"),
        lambda: sdk.subscribe_eeg("nope"),
        lambda: sdk.unsubscribe_ppg(""),
        lambda: sdk.SolvaneDevice.read_device_battery("nope"),
    ]
    for call in calls:
        with pytest.raises(awaitable_error):
            await call()


@pytest.mark.asyncio
async def test_connect_outcomes_reach_only_the_callback(sdk, ts, adapter):
    recorder = Recorder(sdk)
    # Never advertised, never seen: the attempt fails, nothing is raised.
    assert await sdk.connect_ble("00:00:00:00:00:07") == ()
    assert recorder.of("state", "00:00:00:00:00:07") == ["Connecting", "Disconnected"]
    assert await sdk.connect_ble("00:00:00:00:00:08", sdk.GattTransport.BrEdr) == ()
    assert recorder.of("state", "00:00:00:00:00:08") == []


@pytest.mark.asyncio
async def test_link_loss_reports_disconnected_and_ends_waiting_requests(sdk, ts, band):
    handle, device_id, recorder = band
    ts.headband_script(handle, "mcu", "get_alarm_config", none=True)
    msg_id, frame = sdk.get_alarm_config()
    # Under the address's lower-case text too: it names the same device.
    pending = asyncio.ensure_future(sdk.request_mcu_json(device_id.lower(), msg_id, frame, 60))
    await until(lambda: "mcu.get_alarm_config" in ts.headband_requests(handle), "request sent")
    ts.headband_drop_link(handle)
    await until(lambda: recorder.of("state", device_id)[-1:] == ["Disconnected"], "link loss")
    # Ended at once, as cleared, not at its deadline as a silent device.
    with pytest.raises(RuntimeError) as raised:
        await asyncio.wait_for(pending, 10)
    assert str(raised.value) == (
        f"Pending request cleared device={device_id.lower()} msgId={msg_id}")


@pytest.mark.asyncio
async def test_requests_are_answered_while_stream_callbacks_are_slow(sdk, ts, band):
    """Every EEG packet's callback takes 100 ms, about as long as the device
    takes to send the next: the stream never pauses, and a request still
    gets its answer in time."""
    handle, device_id, _ = band
    busy = threading.Event()

    def slow(device, eeg):
        busy.set()
        threading.Event().wait(0.1)

    sdk.set_eeg_data_callback(slow)
    await sdk.subscribe_eeg(device_id)
    ts.headband_keep_streaming(handle, ms=100, pause_ms=90)
    await until(busy.is_set, "a slow callback")
    for _ in range(3):
        msg_id, frame = sdk.get_device_info()
        # The outer guard only keeps a stuck request from hanging the test.
        answer = json.loads(await asyncio.wait_for(
            sdk.request_mcu_json(device_id, msg_id, frame, 1.0), 10))
        assert answer["Mcu2App"]["msgId"] == msg_id


@pytest.mark.asyncio
async def test_scan_filter_and_scan_state(sdk, ts, adapter):
    handle = ts.add_headband(address=next_address())
    device_id = ts.headband_device_id(handle)
    try:
        found = []
        sdk.set_device_discovered_callback(lambda result: found.append(result))
        await sdk.start_scan_with_uuids(["{0000180D-0000-1000-8000-00805F9B34FB}"])
        assert sdk.is_scanning()
        with pytest.raises(RuntimeError, match=r"^Scan already running\.$"):
            await sdk.start_scan_with_uuids([])
        assert sdk.is_scanning()
        ts.headband_advertise(handle)
        await sdk.stop_scan()
        assert not sdk.is_scanning() and await sdk.stop_scan() == ()
        assert [r.id for r in found] == []  # another service only

        sdk.set_device_discovered_callback(lambda result: found.append(result))
        await sdk.start_scan_with_uuids([sdk.SOLVANE_SERVICE_UUID.replace("-", "").upper()])
        ts.headband_advertise(handle, rssi=-60)
        # The advertisement of the first scan may still be on its way to the
        # event listener and be reported first; this one follows.
        await until(lambda: any(r.rssi == -60 for r in found), "discovery")
        await sdk.stop_scan()
        result = next(r for r in found if r.rssi == -60)
        assert (result.id, result.name, result.rssi) == (device_id, "Solvane-0001", -60)
        assert {r.id for r in found} == {device_id}
        assert sdk.SOLVANE_SERVICE_UUID in result.service_uuids
        with pytest.raises(RuntimeError, match="^GATT over BR/EDR is supported only on macOS"):
            await sdk.start_scan_with_uuids([], sdk.GattTransport.BrEdr)
        assert not sdk.is_scanning()
    finally:
        ts.remove_headband(handle)


@pytest.mark.parametrize("uuid, text", [
    ("xyz", "invalid length: expected length 32 for simple format, found 3"),
    ("0000180d00001000800000805f9b34fg", "invalid character: found `g` at 32"),
    ("0000180d-0000-1000-8000", "invalid group count: expected 5, found 4"),
    ("0000180d-0000-1000-8000-00805f9b34f", "invalid group length in group 4: expected 12, found 11"),
    ("{0000180d-000-1000-8000-00805f9b34fb}", "invalid group length in group 1: expected 4, found 3"),
    ("{0000180d-0000-1000-8000-00805f9b34fx}", "invalid character: found `x` at 37"),
])
def test_scan_refuses_bad_uuids_at_the_call(sdk, uuid, text):
    with pytest.raises(ValueError) as raised:
        sdk.start_scan_with_uuids([sdk.SOLVANE_SERVICE_UUID, uuid])
    assert str(raised.value) == text
    assert not sdk.is_scanning()


ARGUMENT_ERRORS = [
    (lambda s: s.request_mcu_json("d", 1, b"", None), TypeError, "argument 'timeout_seconds': "),
    (lambda s: s.request_mcu_json("d", -1, b""), OverflowError, None),
    (lambda s: s.request_bt_json("d", 1, "text"), TypeError, "argument 'frame': "),
    (lambda s: s.control_bluetooth_audio("d", 0), ValueError,
     "action must be PLAY(1), PAUSE(2), NEXT(3), or PREV(4)"),
    (lambda s: s.control_bluetooth_audio("d", 5), ValueError, "invalid Bluetooth media action"),
    (lambda s: s.control_bluetooth_audio("d", -1), ValueError, "invalid Bluetooth media action"),
    (lambda s: s.adjust_volume("d", "{"), ValueError, None),
    (lambda s: s.notify_audio_focus_change("d", "[]"), ValueError, None),
    (lambda s: s.subscribe_eeg("d", 8, 100), ValueError, "sample_rate_hz must be 250 or 256"),
    (lambda s: s.subscribe_eeg("d", sample_rate_hz=-1), ValueError, "sample_rate_hz must be 250 or 256"),
    (lambda s: s.subscribe_eeg("d", 8), ValueError,
     "notch_filter must contain only EEG filter bits 0x01, 0x02, and 0x04"),
    (lambda s: s.subscribe_eeg("d", -1), OverflowError, None),
    (lambda s: s.subscribe_ppg("d", 16, 2), ValueError,
     "mode must contain only PPG mode bits RAW(1), HR(2), HRV(4), and SPO2(8)"),
    (lambda s: s.subscribe_ppg("d", report_rate=2), ValueError, "report_rate must be 0 (off), 1, or 5 Hz"),
    (lambda s: s.subscribe_imu("d", sample_rate=60), ValueError, "sample_rate must be 25, 50, or 100"),
    (lambda s: s.subscribe_imu("d", acc=1), TypeError, "argument 'acc': "),
    (lambda s: s.connect_ble("d", None), TypeError, "argument 'transport': "),
    (lambda s: s.connect_ble("d", 2), TypeError, "argument 'transport': "),
    (lambda s: s.setup_device("d", None), TypeError, "argument 'owner_id': "),
    (lambda s: s.start_scan_with_uuids("0000180d00001000800000805f9b34fb"), TypeError,
     "argument 'service_uuids': "),
    (lambda s: s.ble_write_value("d", [1, 2, 256]), OverflowError, None),
    (lambda s: s.ble_write_value("d", b"", 1), TypeError, "argument 'with_response': "),
    (lambda s: s.init_db(None), TypeError, "argument 'path': "),
    (lambda s: s.SolvaneDevice.get_device_sn(5), TypeError, "argument '_device_id': "),
    (lambda s: s.SolvaneDevice(1), TypeError, None),
]


@pytest.mark.parametrize("call, error, text", ARGUMENT_ERRORS)
def test_argument_errors_at_the_call(sdk, call, error, text):
    before, _ = sdk.get_battery_status()
    with pytest.raises(error) as raised:
        call(sdk)
    assert type(raised.value) is error
    if text:
        assert str(raised.value).startswith(text)
    assert sdk.get_battery_status()[0] == before + 1, "a refused call takes no message id"


def test_building_requests_take_their_id_when_they_run(sdk):
    # Called outside an event loop they start nothing, so they must spend no
    # message id: one taken at the call would be lost.
    for call in (lambda: sdk.control_bluetooth_audio("d", 1),
                 lambda: sdk.adjust_volume("d", "{}"),
                 lambda: sdk.notify_audio_focus_change("d", "{}")):
        assert "no running event loop" in refused(sdk, call, RuntimeError)


def test_fixed_answers_and_sync_functions(sdk):
    for target in (sdk.SolvaneDevice, sdk.SolvaneDevice()):
        assert target.get_contact_state("AA:BB:CC:DD:EE:FF") == 0
        assert target.supports_orientation("x") is False
        assert target.get_device_orientation(_device_id="x") is None
        assert target.get_device_sn("") == ""
        assert target.get_mcu_fw_version("x") == target.get_bt_fw_version("x") == ""
    assert sdk.SolvaneDevice.__module__ == "builtins"
    assert sdk.init_db("any path") is None


def test_without_an_adapter():
    result = run_python("""
        import asyncio, solvane_sdk as sdk
        async def main():
            for call in (sdk.initialize_central_adapter, lambda: sdk.start_scan_with_uuids([]),
                         lambda: sdk.ble_write_value("00:11:22:33:44:55", b"x"),
                         lambda: sdk.subscribe_imu("00:11:22:33:44:55"),
                         lambda: sdk.SolvaneDevice.read_device_battery("00:11:22:33:44:55")):
                try:
                    await call()
                except RuntimeError as e:
                    print(e)
            print(sdk.is_scanning(), await sdk.connect_ble("00:11:22:33:44:55"),
                  await sdk.disconnect_ble("00:11:22:33:44:55"))
        asyncio.run(main())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "No Bluetooth adapters found.", "No central adapter available.",
        "No central adapter available", "No central adapter available",
        "No central adapter", "False () ()"]


def test_battery_status_under_a_non_address_id(sdk, ts):
    got = []
    sdk.set_battery_status_callback(lambda d, status: got.append((d, status.level)))
    try:
        for level in (40, 41):
            frame = ts.mcu_frame(json.dumps({"msgId": level, "batteryStatus": {"level": level}}))
            sdk.did_receive_data("not-an-address", frame)
    finally:
        sdk.set_battery_status_callback(None)
    assert got == [("not-an-address", 40), ("not-an-address", 41)]


def _wait(condition, what):
    for _ in range(10000):
        if condition():
            return
        threading.Event().wait(0.001)
    raise AssertionError(f"{what} did not happen")


@pytest.mark.asyncio
async def test_stress_streams_setters_and_requests(sdk, ts, band):
    """EEG streams while other threads replace callbacks and send requests:
    every packet arrives once, in order, and every request gets its own
    answer."""
    handle, device_id, _ = band
    lock = threading.Lock()
    seqs = []

    def record(device, eeg):
        with lock:
            seqs.append(eeg.seq_num)

    sdk.set_eeg_data_callback(record)
    await sdk.subscribe_eeg(device_id)
    stop = threading.Event()
    errors = []
    answers = []

    def pump():
        # Paced below the callback rate: the next burst only once the last
        # one was delivered, so the notification channel never lags.
        total = 0
        for _ in range(30):
            total += ts.headband_stream_for(handle, 300)
            _wait(lambda: len(seqs) == total, "delivery")

    def churn():
        while not stop.is_set():
            # Equivalent callables: a replacement must lose no delivery.
            sdk.set_eeg_data_callback(lambda d, e: record(d, e))
            sdk.set_imu_data_callback(lambda *a: None)
            sdk.set_battery_status_callback(lambda *a: None)

    def requests():
        async def run():
            for _ in range(15):
                msg_id, frame = sdk.get_device_info()
                answer = json.loads(await sdk.request_mcu_json(device_id, msg_id, frame, 10))
                answers.append(answer["Mcu2App"]["msgId"] == msg_id)
        try:
            asyncio.run(run())
        except Exception as e:  # reported below
            errors.append(e)

    workers = [threading.Thread(target=churn) for _ in range(2)]
    workers += [threading.Thread(target=requests) for _ in range(2)]
    for w in workers:
        w.start()
    await asyncio.get_running_loop().run_in_executor(None, pump)
    stop.set()
    for w in workers:
        await asyncio.get_running_loop().run_in_executor(None, w.join)
    assert errors == []
    assert answers == [True] * 30
    assert seqs == list(range(len(seqs))) and len(seqs) >= 90


def test_example_session_runs():
    import pathlib
    demo = pathlib.Path(__file__).parents[2] / "examples" / "demo.py"
    result = run_python(demo.read_text(), timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    for expected in ("found Solvane-0001", "connection C0:FF:EE:00:00:01: Connected",
                     "device: Quorvex SV-1", "EEG: 40 packets", "band power", "IMU: 20 packets", "PPG:",
                     "connection C0:FF:EE:00:00:01: Disconnected", "session done"):
        assert any(line.startswith(expected) for line in lines), (expected, lines)
    # Each contact by its own numbering: EEG lead-off status 2 is
    # ContactState.Contact, PPG contact 1 is on the skin (not NoContact).
    assert any(re.fullmatch(r"EEG: .*, electrodes ContactState\.Contact", line) for line in lines)
    assert any(re.fullmatch(r"PPG: .*, sensor on the skin", line) for line in lines)
    # At least 40 beats streamed without loss: the calculator's window filled.
    assert any(re.fullmatch(r"HRV: (4\d|[5-9]\d) RR intervals, RMSSD of the last 40 \d+\.\d ms", line)
               for line in lines), lines


@pytest.mark.asyncio
async def test_adapter_state_reaches_its_callback_by_name(sdk, ts, adapter):
    states = []
    sdk.set_adapter_state_callback(lambda *args: states.append(args))
    try:
        ts.set_radio_on(False)
        await until(lambda: ("PoweredOff",) in states, "radio off")
        ts.set_radio_on(True)
        await until(lambda: ("PoweredOn",) in states, "radio on")
    finally:
        ts.set_radio_on(True)
        sdk.set_adapter_state_callback(None)


@pytest.mark.asyncio
async def test_empty_battery_value_is_an_internal_error(sdk, ts, adapter):
    recorder = Recorder(sdk)
    handle = ts.add_headband(address=next_address(), battery_value=b"")
    try:
        device_id = await connect(sdk, ts, handle, recorder)
        assert recorder.of("battery", device_id) == []
        awaitable_error, _ = ts.internal_error_types()
        with pytest.raises(awaitable_error):
            await sdk.SolvaneDevice.read_device_battery(device_id)
        # The device goes on working.
        msg_id, frame = sdk.get_device_info()
        assert json.loads(await sdk.request_mcu_json(device_id, msg_id, frame))
        await sdk.disconnect_ble(device_id)
    finally:
        ts.remove_headband(handle)
