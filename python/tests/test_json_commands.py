"""Commands whose body is given as JSON: the MCU settings and controls, and
the BT chip's screen, device-info and UI-resource requests; and the JSON
examples the docs of every JSON reader show."""

import ast
import base64

import pytest

from frames import BT, MCU, command
from helpers import TOO_LARGE_TEXT, doc_examples, refused, stub_doc, stub_functions

# function -> (destination, envelope field, message name in the reader's texts)
FUNCTIONS = {
    "set_session_config": (MCU, 11, "SessionConfig"),
    "set_sensor_config": (MCU, 21, "SensorConfig"),
    "set_alarm_config": (MCU, 29, "AlarmConfig"),
    "set_anc_setting": (MCU, 26, "AncSetting"),
    "audio_focus_change": (MCU, 24, "AudioFocusChange"),
    "volume_adjust": (MCU, 25, "VolumeAdjust"),
    "bluetooth_media_control": (MCU, 27, "BluetoothMediaControl"),
    "firmware_update_check_result": (MCU, 41, "FirmwareUpdateCheckResult"),
    "screen_display_request": (BT, 64, "ScreenDisplayReq"),
    "bt_set_device_info_config": (BT, 5, "DeviceInfoConfig"),
    "ui_resource_request": (BT, 62, "UiResourceReq"),
}


def takes_json(node):
    return "json" in [a.arg for a in node.args.args]


def awaitable(node):
    return ast.unparse(node.returns).startswith("asyncio.Future[")


# Every function of the stub that reads JSON text, builders and awaitables.
JSON_BUILDERS = sorted(n for n, node in stub_functions().items() if takes_json(node) and not awaitable(node))
JSON_AWAITABLES = sorted(n for n, node in stub_functions().items() if takes_json(node) and awaitable(node))

# (function, JSON text, expected body fields); the body is present even when
# it holds only defaults, and default values are not on the wire.
BUILT = [
    ("set_session_config", "{}", {}),
    ("set_session_config",
     '{"mode":"SESSION_MODE_LONG_REST","duration_minutes":"20",'
     '"audio":{"musicVolume":3,"anc":{}},"wakeupAlarm":{"hour":7}}',
     {1: 3, 2: 20, 3: {1: 3, 3: {}}, 9: {3: 7}}),
    ("set_session_config", '{"audio":null}', {}),
    ("set_sensor_config", "{}", {}),
    ("set_sensor_config", '{"imu_config":{}}', {3: {}}),
    ("set_sensor_config",
     '{"eegConfig":{"eegSubscription":true,"sampleRate":"EEG_SAMPLE_RATE_256HZ","filter":1}}',
     {1: {1: 1, 2: 256, 3: 1}}),
    ("set_sensor_config", '{"eeg_config":{"eeg_subscription":true,"sample_rate":256,"filter":"1"}}',
     {1: {1: 1, 2: 256, 3: 1}}),
    ("set_sensor_config", '{"eegConfig":null,"eeg_config":{}}', {1: {}}),
    # Values pass unchecked beyond the reader's rules.
    ("set_alarm_config", '{"hour":99,"minute":5,"enabled":true}', {2: 1, 3: 99, 4: 5}),
    ("set_anc_setting", "  {}\n", {}),
    ("set_anc_setting", '{"mode":"ANC_MODE_ON","level":3}', {1: 1, 2: 3}),
    ("audio_focus_change", '{"state":"DUCK","reason":1,"duckVolume":"30"}', {1: 4, 2: 1, 3: 30}),
    ("volume_adjust", '{"target":"VOLUME_TARGET_MUSIC","volume":"30"}', {1: 1, 2: 30}),
    ("volume_adjust", "{}", {}),
    ("bluetooth_media_control", '{"action":2}', {1: 2}),
    ("bluetooth_media_control", '{"action":"PAUSE"}', {1: 2}),
    ("bluetooth_media_control", '{"action":"ACTION_NONE"}', {}),
    ("bluetooth_media_control", "{}", {}),
    ("firmware_update_check_result", '{"checkId":"7"}', {1: 7}),
    ("firmware_update_check_result",
     '{"check_id":7,"result":"UP_TO_DATE","available_version":"1.2.3"}', {1: 7, 2: 2, 3: b"1.2.3"}),
    ("firmware_update_check_result", '{"result":0,"availableVersion":""}', {}),
    ("screen_display_request", '{"templateId":"TEMPLATE_FULL_IMAGE","imageResourceId":12}', {1: 1, 5: 12}),
    ("screen_display_request", '{"template_id":1,"image_resource_id":"12"}', {1: 1, 5: 12}),
    ("screen_display_request", '{"durationSec":0,"textContent1":"","text_content_2":"Hi"}', {4: b"Hi"}),
    ("bt_set_device_info_config", '{"macAddress":"AAECAwQF"}', {3: bytes(range(6))}),
    # The URL-safe alphabet is read too.
    ("bt_set_device_info_config", '{"model":"X1","sn":"SN9","mac_address":"-_8="}',
     {1: b"X1", 2: b"SN9", 3: b"\xfb\xff"}),
    ("bt_set_device_info_config", "{}", {}),
    ("ui_resource_request",
     '{"cmd":"UPLOAD_START","type":"UI_RESOURCE_FONT","fileSize":1000,"fileMd5":"x"}',
     {1: 1, 2: 2, 4: 1000, 5: b"x"}),
    ("ui_resource_request", '{"data":null}', {}),
    # A null sub-message does not count as the key's first occurrence.
    ("ui_resource_request", '{"data":null,"data":{"offset":1}}', {9: {1: 1}}),
    # Data, window and packet in one request pass unchanged.
    ("ui_resource_request",
     '{"data":{"data":"AAE="},"window":{"packetLengths":[1,"2"]},"packet":{"packetIndex":3},'
     '"fileSha256":"zz","sessionId":5,"resource_id":9}',
     {3: 9, 6: 5, 9: {2: b"\x00\x01"}, 15: {3: [1, 2]}, 16: {2: 3}, 17: b"zz"}),
]


@pytest.mark.parametrize("name,text,body", BUILT)
def test_builds_the_body_it_read(sdk, name, text, body):
    destination, number, _ = FUNCTIONS[name]
    msg_id, got_destination, envelope = command(getattr(sdk, name)(text))
    assert got_destination == destination
    assert envelope == {1: msg_id, number: body}


def test_keyword_json(sdk):
    _, _, envelope = command(sdk.volume_adjust(json='{"volume":1}'))
    assert envelope[25] == {2: 1}


MEDIA_ACTIONS = "`ACTION_NONE`, `PLAY`, `PAUSE`, `NEXT`, `PREV`"
CHECK_RESULTS = '"RESULT_UNSPECIFIED", "UPDATE_AVAILABLE", "UP_TO_DATE", "CHECK_FAILED"'

# (function, JSON text, exact ValueError text)
REFUSED = [
    ("set_session_config", "", "EOF while parsing a value at line 1 column 0"),
    ("set_session_config", "[" * 128 + "]" * 128, "recursion limit exceeded at line 1 column 128"),
    ("set_anc_setting", "{} x", "trailing characters at line 1 column 4"),
    ("set_sensor_config", '{"eegConfig":{},"eeg_config":{}}',
     "duplicate field `eegConfig` at line 1 column 28"),
    ("set_alarm_config", '{\n"hour": 1,\n"bogus": 2}',
     "unknown field `bogus`, expected one of `alarm_id`, `alarmId`, `enabled`, `hour`, `minute`, "
     "`repeat_days_bitmask`, `repeatDaysBitmask`, `ringtone_id`, `ringtoneId`, `snooze_count`, "
     "`snoozeCount`, `snooze_interval_min`, `snoozeIntervalMin`, `vibration_enabled`, "
     "`vibrationEnabled` at line 3 column 7"),
    ("audio_focus_change", '{"duck_volume":1,"duckVolume":2}', "duplicate field `duckVolume` at line 1 column 29"),
    ("volume_adjust", '{"level":1}', "unknown field `level`, expected `target` or `volume` at line 1 column 8"),
    ("bluetooth_media_control", '{"action":5}',
     'invalid value: integer `5`, expected expected one of: ["ACTION_NONE", "PLAY", "PAUSE", "NEXT", "PREV"] '
     "at line 1 column 11"),
    ("bluetooth_media_control", '{"action":-1}',
     'invalid value: integer `-1`, expected expected one of: ["ACTION_NONE", "PLAY", "PAUSE", "NEXT", "PREV"] '
     "at line 1 column 12"),
    ("bluetooth_media_control", '{"action":"pause"}',
     f"unknown variant `pause`, expected one of {MEDIA_ACTIONS} at line 1 column 17"),
    # A number inside a string is a name, never the number.
    ("bluetooth_media_control", '{"action":"2"}',
     f"unknown variant `2`, expected one of {MEDIA_ACTIONS} at line 1 column 13"),
    ("bluetooth_media_control", '{"action":1.5}',
     'invalid type: floating point `1.5`, expected expected one of: ["ACTION_NONE", "PLAY", "PAUSE", "NEXT", '
     '"PREV"] at line 1 column 13'),
    ("bluetooth_media_control", '{"act":1}', "unknown field `act`, expected `action` at line 1 column 6"),
    ("bluetooth_media_control", '{"action":1,"action":2}', "duplicate field `action` at line 1 column 20"),
    ("firmware_update_check_result", '{"check_id":1,"checkId":2}', "duplicate field `checkId` at line 1 column 23"),
    ("firmware_update_check_result", '{"result":4}',
     f"invalid value: integer `4`, expected expected one of: [{CHECK_RESULTS}] at line 1 column 11"),
    ("firmware_update_check_result", '{"x":1}',
     "unknown field `x`, expected one of `check_id`, `checkId`, `result`, `available_version`, "
     "`availableVersion` at line 1 column 4"),
    ("firmware_update_check_result", '{"available_version":1}',
     "invalid type: integer `1`, expected a string at line 1 column 22"),
    ("screen_display_request", '{"templateId":4}',
     'invalid value: integer `4`, expected expected one of: ["TEMPLATE_NONE", "TEMPLATE_FULL_IMAGE", '
     '"TEMPLATE_LARGE_TEXT_CENTER", "TEMPLATE_IMAGE_WITH_TEXT"] at line 1 column 15'),
    ("screen_display_request", '{"textContent1":5}', "invalid type: integer `5`, expected a string at line 1 column 17"),
    ("screen_display_request", '{"durationSec":1,"duration_sec":2}', "duplicate field `durationSec` at line 1 column 31"),
    ("screen_display_request", '{"x":1}',
     "unknown field `x`, expected one of `template_id`, `templateId`, `duration_sec`, `durationSec`, "
     "`text_content_1`, `textContent1`, `text_content_2`, `textContent2`, `image_resource_id`, "
     "`imageResourceId` at line 1 column 4"),
    ("bt_set_device_info_config", '{"mac_address":"not base64!"}', "Invalid byte 32, offset 3. at line 1 column 28"),
    ("bt_set_device_info_config", '{"model":"a","model":"b"}', "duplicate field `model` at line 1 column 20"),
    ("bt_set_device_info_config", '{"x":1}',
     "unknown field `x`, expected one of `model`, `sn`, `mac_address`, `macAddress` at line 1 column 4"),
    ("ui_resource_request", '{"cmd":7}',
     'invalid value: integer `7`, expected expected one of: ["NONE", "UPLOAD_START", "UPLOAD_FINISH", "DELETE", '
     '"UPLOAD_WINDOW_BEGIN", "UPLOAD_WINDOW_COMMIT", "UPLOAD_CANCEL"] at line 1 column 8'),
    ("ui_resource_request", '{"window":{"windowId":1},"window":{"windowId":2}}',
     "duplicate field `window` at line 1 column 33"),
    ("ui_resource_request", '{"type":"UI_RESOURCE_SOUND"}',
     "unknown variant `UI_RESOURCE_SOUND`, expected one of `UI_RESOURCE_UNSPECIFIED`, `UI_RESOURCE_IMAGE`, "
     "`UI_RESOURCE_FONT`, `UI_RESOURCE_ANIMATION`, `UI_RESOURCE_THEME` at line 1 column 27"),
    ("ui_resource_request", '{"x":1}',
     "unknown field `x`, expected one of `cmd`, `type`, `resource_id`, `resourceId`, `file_size`, `fileSize`, "
     "`file_md5`, `fileMd5`, `session_id`, `sessionId`, `data`, `window`, `packet`, `file_sha256`, "
     "`fileSha256` at line 1 column 4"),
]
REFUSED += [
    (name, "[]", f"invalid type: sequence, expected struct tech.quorvex.solvane.{message} at line 1 column 2")
    for name, (_, _, message) in FUNCTIONS.items()
]


@pytest.mark.parametrize("name,text,expected", REFUSED)
def test_refused_text_raises_the_readers_error_and_takes_no_id(sdk, name, text, expected):
    assert refused(sdk, lambda: getattr(sdk, name)(text), ValueError) == expected


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_json_must_be_a_str(sdk, name):
    fn = getattr(sdk, name)
    for value in (b"{}", None, {}):
        assert refused(sdk, lambda: fn(value), TypeError).startswith("argument 'json': ")
    refused(sdk, lambda: fn(), TypeError)
    refused(sdk, lambda: fn("{}", "{}"), TypeError)
    refused(sdk, lambda: fn(text="{}"), TypeError)


BIG = base64.b64encode(bytes(70000)).decode()
# Texts, base64 data and lists from the caller can outgrow one frame.
TOO_LARGE = [
    ("ui_resource_request", '{"data":{"data":"%s"}}' % BIG),
    ("ui_resource_request", '{"fileMd5":"%s"}' % ("m" * 70000)),
    ("bt_set_device_info_config", '{"macAddress":"%s"}' % BIG),
    ("screen_display_request", '{"textContent1":"%s"}' % ("t" * 70000)),
    ("firmware_update_check_result", '{"availableVersion":"%s"}' % ("v" * 70000)),
    ("set_session_config", '{"audio":{"audioTracks":[%s]}}' % ",".join(['{"trackId":4294967295}'] * 10000)),
]


@pytest.mark.parametrize("name,text", TOO_LARGE)
def test_a_body_larger_than_one_frame_is_refused(sdk, name, text):
    message = refused(sdk, lambda: getattr(sdk, name)(text), ValueError)
    m = TOO_LARGE_TEXT.fullmatch(message)
    assert m and int(m.group(1)) > 65535


def test_large_body_within_one_frame_is_built(sdk):
    text = '{"data":{"data":"%s"}}' % base64.b64encode(bytes(60000)).decode()
    _, _, envelope = command(sdk.ui_resource_request(text))
    assert envelope[62] == {9: {2: bytes(60000)}}


def test_the_json_functions_are_found():
    assert set(FUNCTIONS) < set(JSON_BUILDERS)
    assert JSON_AWAITABLES


@pytest.mark.parametrize("name", JSON_BUILDERS)
def test_doc_examples_are_read_by_their_function(sdk, name):
    # An example that drifts from the reader teaches a call that fails.
    examples = doc_examples(stub_doc(name))
    assert examples, f"the doc of {name} shows no example of its JSON"
    for text in examples:
        getattr(sdk, name)(text)


@pytest.mark.parametrize("name", JSON_AWAITABLES)
def test_json_awaitables_point_to_the_builder_of_their_json(name):
    doc = stub_doc(name)
    assert [b for b in JSON_BUILDERS if f"as {b} takes it" in doc], doc
