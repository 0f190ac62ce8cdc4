"""Data classes, enum classes and callback delivery, fed through
did_receive_data with device frames made by the test-support module."""

import gc
import json
import logging
import math
import struct
import threading

import pytest

from frames import crc16_modbus

MODULE_SETTERS = [
    "set_battery_status_callback",
    "set_device_info_callback",
    "set_eeg_data_callback",
    "set_eeg_band_power_callback",
    "set_imu_data_callback",
    "set_ppg_data_callback",
    "set_message_json_callback",
    "set_audio_event_callback",
    "set_audio_event_object_callback",
    "set_audio_resource_response_callback",
]
DATA_CLASSES = [
    "BLEDeviceInfo", "ScanResult", "EEGData", "EEGBandPower", "SensorSample3D",
    "IMUData", "PPGData", "DeviceBatteryStatus", "AudioAncSetting", "AudioEvent",
]


@pytest.fixture
def feed(sdk, ts):
    """Sets recording callbacks on every module slot; yields (events, send)
    where send(json, device_id) feeds one MCU frame."""
    events = []
    for setter in MODULE_SETTERS:
        kind = setter[len("set_"):-len("_callback")]
        getattr(sdk, setter)(lambda *args, kind=kind: events.append((kind, *args)))

    def send(message, device_id="AA:BB:CC:DD:EE:01", chip="mcu"):
        frame = getattr(ts, f"{chip}_frame")(json.dumps(message))
        sdk.did_receive_data(device_id, frame)

    yield events, send
    for setter in MODULE_SETTERS:
        getattr(sdk, setter)(None)


def only(events, kind):
    return [e[1:] for e in events if e[0] == kind]


def test_eeg_packet_reaches_json_then_eeg_callback(feed):
    events, send = feed
    send({"msgId": 3, "sensorData": {"eegData": {
        "seqNum": 7, "timestampMs": 1000, "sampleRateHz": 256, "filter": 1,
        "electrodeStatus": {"signalQuality": 2, "leadOff": False},
        "eegVoltages": [0.1, -2.5]}}}, device_id="dev one")
    assert [e[0] for e in events] == ["message_json", "eeg_data"]
    device_id, packet = only(events, "message_json")[0]
    assert device_id == "dev one"  # exactly as passed
    assert json.loads(packet)["Mcu2App"]["sensorData"]["eegData"]["seqNum"] == 7
    (device_id, eeg), = only(events, "eeg_data")
    assert device_id == "dev one"
    assert type(eeg).__name__ == "EEGData"
    assert (eeg.seq_num, eeg.timestamp_ms, eeg.sample_rate_hz, eeg.filter) == (7, 1000, 256, 1)
    assert (eeg.is_filtered, eeg.lead_off_status, eeg.signal_quality) == (True, 2, 2)
    assert eeg.eeg_voltages == [pytest.approx(0.1), -2.5]
    assert repr(eeg) == "EEGData(seq_num=7, is_filtered=true, lead_off_status=2, num_voltages=2)"


def test_data_class_shape(sdk):
    for name in DATA_CLASSES:
        cls = getattr(sdk, name)
        assert cls.__module__ == "builtins" and cls.__qualname__ == name
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Derived", (cls,), {})
    assert sdk.EEGData.__doc__
    assert sdk.EEGData.seq_num.__doc__ == "Sequence number, increments with each data packet"
    assert sdk.EEGData.eeg_voltages.__doc__ == (
        "EEG voltage values (Fp1-Fp2 potential difference) in \u00b5V")
    assert sdk.PPGData.__doc__ is None


def test_instances_are_read_only_and_reads_are_fresh(feed):
    events, send = feed
    send({"msgId": 1, "sensorData": {"eegData": {"seqNum": 4, "eegVoltages": [1.0]}}})
    (_, eeg), = only(events, "eeg_data")
    with pytest.raises(AttributeError):
        eeg.seq_num = 1
    with pytest.raises(AttributeError):
        eeg.extra = 1
    assert eeg.seq_num == 4
    first = eeg.eeg_voltages
    first.append(9.0)
    assert eeg.eeg_voltages == [1.0] and eeg.eeg_voltages is not eeg.eeg_voltages
    assert eeg == eeg and hash(eeg) == hash(eeg)  # identity-based defaults


def test_imu_samples_and_repr(feed):
    events, send = feed
    # Two accelerometer samples of three little-endian int16 values.
    import base64, struct
    acc = struct.pack("<6h", 1, -2, 3, 100, 0, -100)
    send({"msgId": 1, "sensorData": {"imuData": {
        "seqNum": 2, "sampleRate": 50, "accData": base64.b64encode(acc).decode(),
        "accScale": 0.5}}})
    (_, imu), = only(events, "imu_data")
    assert imu.acc_data == acc and imu.gyro_data == b""
    assert imu.acc_scale == 0.5
    first, second = imu.acc_samples, imu.acc_samples
    assert len(first) == 2 and first[0] is not second[0]
    assert (first[0].x, first[0].y, first[0].z) == (0.5, -1.0, 1.5)
    assert repr(first[1]) == "SensorSample3D(x=50, y=0, z=-50)"
    assert repr(imu) == "IMUData(seq_num=2, sample_rate=50, acc_samples=2, gyro_samples=0)"


def test_ppg_battery_device_info_and_audio_event(feed):
    events, send = feed
    send({"msgId": 1, "sensorData": {"ppgData": {
        "seqNum": 9, "rawSampleRateHz": 25, "mode": 3, "report": {
            "contact": 1, "hr": {"hr": 725, "confidence": 90},
            "hrv": {"rrIntervals": [800, 810], "confidence": 70},
            "raw": [{"green": -1, "ir": 2, "red": 3}, {"green": 4, "ir": 5, "red": 6}]}}}})
    (_, ppg), = only(events, "ppg_data")
    assert (ppg.seq_num, ppg.mode, ppg.contact_state) == (9, 3, 1)
    assert ppg.rr_intervals == [800, 810] and ppg.hrv_confidence == 70
    assert (ppg.raw_green, ppg.raw_ir, ppg.raw_red) == ([-1, 4], [2, 5], [3, 6])
    assert repr(ppg) == "PPGData(seq_num=9, raw_sample_rate_hz=25, mode=3, contact_state=1, raw_samples=2)"

    send({"msgId": 2, "batteryStatus": {"level": 55, "charging": True}})
    (_, battery), = only(events, "battery_status")
    assert (battery.level, battery.charging, battery.low_battery) == (55, True, False)
    assert repr(battery).startswith("<builtins.DeviceBatteryStatus object at 0x")

    send({"msgId": 3, "audioEvent": {"timestamp": str(2**63 + 5), "type": 2, "volume": 7,
                                      "anc": {"mode": 1, "level": 2}}})
    (_, event), = only(events, "audio_event_object")
    assert event.timestamp == 2**63 + 5 and event.volume == 7 and event.event_type == 2
    assert (event.anc.mode, event.anc.level) == (1, 2) and event.anc is not event.anc
    assert repr(event) == (f"AudioEvent(timestamp={2**63 + 5}, event_type=2, volume_target=0, "
                           "volume=7, playback_state=0)")
    (_, event_json), = only(events, "audio_event")
    assert json.loads(event_json)["volume"] == 7
    send({"msgId": 4, "audioEvent": {"type": 1}})
    assert only(events, "audio_event_object")[1][1].anc is None


@pytest.mark.parametrize("powers, shown", [
    ({"delta": 1e20}, "delta_power=100000000000000000000"),
    ({"delta": 0.1, "theta": -0.0}, "delta_power=0.1, theta_power=-0"),
    ({"delta": 1e-7}, "delta_power=0.0000001"),
    ({"delta": math.inf, "theta": math.nan}, "delta_power=inf, theta_power=NaN"),
])
def test_band_power_repr_numbers(ts, powers, shown):
    power = ts.make_band_power(**powers)
    assert shown in repr(power)


# ---- enum classes ----------------------------------------------------------

@pytest.mark.parametrize("cls, value, member", [
    ("MsgType", 7, "Kavet"), ("MsgType", 25, "Solvane"), ("MsgType", 0, "Solvane"),
    ("MsgType", 1000, "Solvane"), ("MsgType", 263, "Kavet"), ("MsgType", 15, "SolvaneLegacy"),
    ("GattTransport", -255, "BrEdr"), ("GattTransport", 2, "Auto"), ("GattTransport", 9, "Le"),
    ("ConnectionState", 4, "Connecting"), ("ConnectionState", 255, "Connecting"),
    ("ConnectionState", 3, "Disconnected"), ("ConnectionState", 257, "Connected"),
    ("ConnectionState", -1, "Connecting"), ("ContactState", 258, "Contact"),
    ("ContactState", True, "NoContact"),
])
def test_enum_construction_maps_the_low_byte(sdk, cls, value, member):
    enum = getattr(sdk, cls)
    made = enum(value)
    assert made == getattr(enum, member) and made is not getattr(enum, member)
    assert repr(made) == str(made) == f"{cls}.{member}"
    assert made.int_value == int(made) == getattr(enum, member).int_value


def test_enum_equality_hash_and_ordering(sdk):
    contact = sdk.ContactState.Contact
    assert contact is sdk.ContactState.Contact
    assert contact == 2 and not (contact != 2)
    assert sdk.ContactState.NoContact == True  # noqa: E712
    assert contact != 258 and contact != 2.0 and contact != "2"
    assert sdk.GattTransport.BrEdr != sdk.ContactState.NoContact
    with pytest.raises(TypeError):
        contact < sdk.ContactState.NoContact
    with pytest.raises(TypeError):
        {contact}
    with pytest.raises(AttributeError):
        contact.int_value = 3
    assert sdk.ContactState(value=1) == sdk.ContactState.NoContact
    assert sdk.ContactState.__text_signature__ == "(value)"
    assert sdk.MsgType(15).int_value == 15


@pytest.mark.parametrize("args, error", [
    ((), TypeError), (("1",), TypeError), ((1.0,), TypeError), ((None,), TypeError),
    ((2**63,), OverflowError),
])
def test_enum_constructor_errors(sdk, args, error):
    with pytest.raises(error) as raised:
        sdk.ContactState(*args)
    if args and error is TypeError:
        assert str(raised.value).startswith("argument 'value': ")
    with pytest.raises(TypeError):
        sdk.ContactState(sdk.ContactState.Contact)  # no index conversion
    with pytest.raises(TypeError):
        type("Derived", (sdk.MsgType,), {})


# ---- delivery ----------------------------------------------------------------

def test_events_before_a_setter_are_lost_and_replacing_releases(sdk, ts, feed):
    events, send = feed
    sdk.set_battery_status_callback(None)  # stored: each event fails silently
    send({"msgId": 1, "batteryStatus": {"level": 1}})
    assert not only(events, "battery_status")

    class Probe:
        def __call__(self, *args):
            got.append(args)
    got = []
    probe = Probe()
    import weakref
    ref = weakref.ref(probe)
    sdk.set_battery_status_callback(probe)
    del probe
    send({"msgId": 2, "batteryStatus": {"level": 2}})
    sdk.set_battery_status_callback(lambda *a: None)
    gc.collect()
    assert ref() is None, "the replaced callable is released"
    assert [a[1].level for a in got] == [2]


def test_raising_callback_loses_only_its_event(sdk, feed, capsys):
    events, send = feed
    calls = []

    def boom(device_id, eeg):
        calls.append(eeg.seq_num)
        raise RuntimeError("ignored")
    sdk.set_eeg_data_callback(boom)
    for seq in (1, 2):
        send({"msgId": seq, "sensorData": {"eegData": {"seqNum": seq}}})
    assert calls == [1, 2]
    assert len(only(events, "message_json")) == 2  # the dispatch went on
    assert capsys.readouterr() == ("", "")


def test_callback_replacing_itself_and_feeding_nested_data(sdk, ts, feed):
    events, send = feed
    order = []
    nested = ts.mcu_frame(json.dumps({"msgId": 99, "batteryStatus": {"level": 9}}))

    def second(device_id, eeg):
        order.append(("second", eeg.seq_num))

    def first(device_id, eeg):
        order.append(("first", eeg.seq_num))
        sdk.set_eeg_data_callback(second)  # must not block
        sdk.did_receive_data(device_id, nested)  # queued behind this frame
        order.append(("first done", eeg.seq_num))
    sdk.set_eeg_data_callback(first)
    send({"msgId": 1, "sensorData": {"eegData": {"seqNum": 1}}})
    send({"msgId": 2, "sensorData": {"eegData": {"seqNum": 2}}})
    assert order == [("first", 1), ("first done", 1), ("second", 2)]
    assert [b.level for _, b in only(events, "battery_status")] == [9]


def test_did_receive_data_from_threads(sdk, ts, feed):
    events, send = feed
    frames = [ts.mcu_frame(json.dumps({"msgId": i, "sensorData": {"eegData": {"seqNum": i}}}))
              for i in range(50)]

    def run(device_id):
        for frame in frames:
            sdk.did_receive_data(device_id, frame)
    threads = [threading.Thread(target=run, args=(f"dev{i}",)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    per_device = {}
    for device_id, eeg in only(events, "eeg_data"):
        per_device.setdefault(device_id, []).append(eeg.seq_num)
    assert per_device == {f"dev{i}": list(range(50)) for i in range(4)}


@pytest.mark.parametrize("call, error, text", [
    (lambda sdk: sdk.did_receive_data("d"), TypeError, None),
    (lambda sdk: sdk.did_receive_data(1, b""), TypeError, "argument 'device_id': "),
    (lambda sdk: sdk.did_receive_data("d", "text"), TypeError, "argument 'data': "),
    (lambda sdk: sdk.did_receive_data("d", [1]), TypeError, "argument 'data': "),
    (lambda sdk: sdk.did_receive_data("d", bytearray(b"x")), TypeError, "argument 'data': "),
    (lambda sdk: sdk.set_eeg_data_callback(), TypeError, None),
    (lambda sdk: sdk.set_eeg_data_callback(1, 2), TypeError, None),
    (lambda sdk: sdk.set_eeg_data_callback(cb=1), TypeError, None),
])
def test_argument_errors(sdk, call, error, text):
    with pytest.raises(error) as raised:
        call(sdk)
    if text:
        assert str(raised.value).startswith(text)


def test_malformed_bytes_are_dropped(sdk, feed):
    events, send = feed
    sdk.did_receive_data("d", b"\x00" * 100 + b"QRVX\x02\x01\xff\xff")
    sdk.did_receive_data("d", b"")
    assert events == []


class _Keep(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


def test_frame_too_large_for_the_receive_buffer_is_logged(sdk, feed):
    """A frame larger than the 10,240-byte receive buffer (a catalog page of
    long display names) was dropped without a trace: its request just timed
    out. It is still dropped, with one Warn record, and the next frame comes."""
    events, send = feed
    logger = logging.getLogger("solvane_sdk.model.device")
    handler = _Keep()
    logger.addHandler(handler)
    try:
        body = b"QRVX\x02\x01" + struct.pack("<H", 12000) + bytes([2, 1, 0]) + bytes(12000)
        frame = body + struct.pack("<H", crc16_modbus(body))
        for at in range(0, len(frame), 244):
            sdk.did_receive_data("big page", frame[at:at + 244])
        send({"msgId": 4}, device_id="big page")
    finally:
        logger.removeHandler(handler)
    assert [(r.name, r.levelno, r.getMessage()) for r in handler.records] == [
        ("solvane_sdk.model.device", logging.WARNING,
         "Dropped a frame announcing 12013 bytes, more than the 10240-byte receive buffer "
         "device=big page")]
    [(device_id, text)] = only(events, "message_json")
    assert device_id == "big page" and json.loads(text)["Mcu2App"]["msgId"] == 4
