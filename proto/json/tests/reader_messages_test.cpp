// Whole messages read from JSON, and what they encode to on the wire: the
// application's commands, settings, transfer chunks and sleep records.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "reader_case.hpp"
#include "solvane/proto/json/message_readers.hpp"

namespace solvane::proto::json {
namespace {

using testing::encoded;
using testing::outcome;

// JSON and the hex of the message it reads to, or the reader's display text.
using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Each pair is checked with EXPECT rather than ASSERT, so one wrong case does not hide the others,
// and the JSON text is attached to any failure so the case can be found.
template <class M>
void expect_encodings(Cases cases) {
  for (const auto& [json, expected] : cases) EXPECT_EQ(encoded<M>(json), expected) << json;
}

TEST(ReaderMessages, SensorConfig) {
  // Keys may be camelCase or snake_case, and enums a name or a number; both first texts give the
  // same bytes, with 256 written as the varint 80 02. An empty object still encodes the field as
  // 0A 00, while null leaves it out. Refused values point at their last byte: in the 75 case that
  // digit is at column 29.
  expect_encodings<SensorConfig>({
      {R"({"eegConfig": {"eegSubscription": true, "sampleRate": "EEG_SAMPLE_RATE_256HZ", "filter": 1}})",
       "0A 07 08 01 10 80 02 18 01"},
      {R"({"eeg_config": {"eeg_subscription": true, "sample_rate": 256, "filter": "1"}})",
       "0A 07 08 01 10 80 02 18 01"},
      {R"({"eegConfig": {}})", "0A 00"},
      {R"({"eegConfig": null})", ""},
      {"{}", ""},
      {R"({"imu_config":{"sampleRate":1}})", "1A 02 18 01"},
      {R"({"ppgConfig":{"ppgRate":3}})", "12 02 10 03"},
      {R"({"imuConfig":{"sampleRate":75}})",
       "invalid value: integer `75`, expected expected one of: [\"IMU_SAMPLE_RATE_UNSPECIFIED\", "
       "\"IMU_SAMPLE_RATE_OFF\", \"IMU_SAMPLE_RATE_25HZ\", \"IMU_SAMPLE_RATE_50HZ\", "
       "\"IMU_SAMPLE_RATE_100HZ\"] at line 1 column 29"},
      {R"({"ppgConfig":{"ppgRate":-1}})",
       "invalid value: integer `-1`, expected expected one of: [\"PPG_REPORT_RATE_NONE\", "
       "\"PPG_REPORT_RATE_OFF\", \"PPG_REPORT_RATE_1HZ\", \"PPG_REPORT_RATE_5HZ\"] at line 1 "
       "column "
       "26"},
      {R"({"eegConfig":{"eegSubscription":null}})",
       "invalid type: null, expected a boolean at line 1 column 36"},
      {R"({"eegConfig":{"filter":1,"notch":1}})",
       "unknown field `notch`, expected one of `eeg_subscription`, `eegSubscription`, "
       "`sample_rate`, `sampleRate`, `filter` at line 1 column 32"},
      {R"({"eegConfig":[]})",
       "invalid type: sequence, expected struct tech.quorvex.solvane.EegConfig at line 1 column "
       "15"},
      {"[]",
       "invalid type: sequence, expected struct tech.quorvex.solvane.SensorConfig at line 1 "
       "column 2"},
  });
  // Bytes follow field numbers, not key order: ppg_contact (10 02) comes first, then eeg_status,
  // then confidence, whose quoted "90" encodes as 20 5A.
  expect_encodings<WearDetectionEvent>({
      {R"({"state": "WEAR_DETECTION_STATE_WORN", "eegStatus": {"leadOff": true}})",
       "08 03 1A 02 10 01"},
      {R"({"ppg_contact":2,"confidence":"90","eeg_status":{"signal_quality":"EEG_SIGNAL_AMPLITUDE_TOO_LARGE"}})",
       "10 02 1A 02 08 02 20 5A"},
  });
}

// In the longest cases, maxDurationSeconds 600 is the varint D8 04. The nested wakeupAlarm writes
// enabled (10 01) before hour (18 07), though the JSON lists hour first.
TEST(ReaderMessages, SessionConfig) {
  // Enums take a name or a bare number, but a quoted "3" is an unknown variant; integer fields
  // such as durationMinutes do take "20", as 10 14. A null before the real audio object is
  // overridden, yet a null after an object is a duplicate at column 21, the second key's closing
  // quote. An empty audioTracks list keeps audio present as 1A 00.
  expect_encodings<SessionConfig>({
      {R"({"mode": "SESSION_MODE_LONG_REST"})", "08 03"},
      {R"({"mode": 3})", "08 03"},
      {R"({"durationMinutes": "20"})", "10 14"},
      {R"({"audio": {}})", "1A 00"},
      {R"({"audio": null, "audio": {"musicVolume": 3}})", "1A 02 08 03"},
      {R"({"audio": {"audioTracks": []}})", "1A 00"},
      {R"({"audio":{"anc":{"mode":"ANC_MODE_ON","level":2},"audioTracks":[{"trackId":1,"audioSlices":[{"audioId":7,"stage":"AUDIO_INTERVENTION_RELAXATION","loop":true,"maxDurationSeconds":600},{"stage":5}]}]}})",
       "1A 19 1A 04 08 01 10 02 2A 11 08 01 1A 09 08 07 10 02 18 01 20 D8 04 1A 02 10 05"},
      {R"({"wake":{"smartWakeupEnabled":true},"display":{"brightness":80},"playbackMode":2,"wakeupMode":"WAKEUP_MODE_ALARM","wakeupAlarm":{"hour":7,"enabled":true},"wearDetectionTimeoutSeconds":60})",
       "22 02 28 01 32 02 18 50 38 02 40 02 4A 04 10 01 18 07 58 3C"},
      {R"({"mode": "3"})",
       "unknown variant `3`, expected one of `SESSION_MODE_UNSPECIFIED`, "
       "`SESSION_MODE_NAP_RECOVERY`, `SESSION_MODE_TRAVEL_REST`, `SESSION_MODE_LONG_REST`, "
       "`SESSION_MODE_ONLINE_RECOVERY` at line 1 column 12"},
      {R"({"mode": null})",
       "invalid type: null, expected expected one of: [\"SESSION_MODE_UNSPECIFIED\", "
       "\"SESSION_MODE_NAP_RECOVERY\", \"SESSION_MODE_TRAVEL_REST\", \"SESSION_MODE_LONG_REST\", "
       "\"SESSION_MODE_ONLINE_RECOVERY\"] at line 1 column 13"},
      {R"({"audio": {}, "audio": null})", "duplicate field `audio` at line 1 column 21"},
      {R"({"durationMinutes": -1})",
       "data did not match any variant of untagged enum Content at line 1 column 22"},
      {R"({"audio": {"audioTracks": null}})",
       "invalid type: null, expected a sequence at line 1 column 30"},
      {R"({"audio":{"audioTracks":[{"audioSlices":[{"stage":6}]}]}})",
       "invalid value: integer `6`, expected expected one of: [\"AUDIO_INTERVENTION_UNSPECIFIED\", "
       "\"AUDIO_INTERVENTION_NONE\", \"AUDIO_INTERVENTION_RELAXATION\", "
       "\"AUDIO_INTERVENTION_ENTRAINMENT\", \"AUDIO_INTERVENTION_STABILIZATION\", "
       "\"AUDIO_INTERVENTION_WAKEUP\"] at line 1 column 51"},
      {R"({"audio":{"audioTracks":[{"trackId":1},5]}})",
       "invalid type: integer `5`, expected struct tech.quorvex.solvane.AudioTrackConfig at line 1 "
       "column 40"},
  });
  // Values are checked only against their type, so hour 99 encodes as 18 63. A quoted minute "30"
  // gives 20 1E, and vibrationEnabled false writes nothing because false is the default.
  expect_encodings<AlarmConfig>({
      {R"({"alarmId":1,"enabled":true,"hour":99,"minute":"30","repeatDaysBitmask":127,"ringtoneId":2,"snoozeCount":3,"snoozeIntervalMin":5,"vibrationEnabled":false})",
       "08 01 10 01 18 63 20 1E 28 7F 30 02 38 03 40 05"},
  });
  // Only white space may follow the object: " x" fails at column 4, while a trailing newline still
  // reads as an empty setting.
  expect_encodings<AncSetting>({
      {R"({"mode":"ANC_MODE_TRANSPARENCY","level":"ANC_LEVEL_LIGHT"})", "08 02 10 01"},
      {R"({"mode":7})",
       "invalid value: integer `7`, expected expected one of: [\"ANC_MODE_OFF\", \"ANC_MODE_ON\", "
       "\"ANC_MODE_TRANSPARENCY\"] at line 1 column 9"},
      {"[]",
       "invalid type: sequence, expected struct tech.quorvex.solvane.AncSetting at line 1 "
       "column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"  {}\n", ""},
  });
}

// Two spellings of one field count as a duplicate, reported in camelCase. In the
// periodMs-then-period_ms case the error is at column 28, the closing quote of the second key.
// Enum names must be given in full: "UINT8" is refused though SLEEP_METRIC_ENCODING_UINT8 exists.
TEST(ReaderMessages, MetricSeries) {
  // The scale fields encode zigzag, so scaleNumerator -1 is 18 01 and scale_denominator "10" is 20
  // 14, while periodMs 1000 is 18 E8 07. Bytes fields read base64: "AQID" gives 01 02 03 and
  // "Bw==" gives 07.
  expect_encodings<SleepRecordUploadMetricSeries>({
      {"{}", ""},
      {R"({"descriptor":{}})", "0A 00"},
      {R"({"descriptor":null})", ""},
      {R"({"descriptor":{"type":"SLEEP_METRIC_HR_X10","encoding":2,"scale_denominator":"10"},"period_ms":1000,"values":"AQID"})",
       "0A 06 08 01 20 14 30 02 18 E8 07 2A 03 01 02 03"},
      {R"({"descriptor":null,"descriptor":{"type":3}})", "0A 02 08 03"},
      {R"({"descriptor":{"unit":"bpm","scaleNumerator":-1},"startElapsedMs":5,"sampleCount":3,"validBitmap":"Bw=="})",
       "0A 07 12 03 62 70 6D 18 01 10 05 20 03 32 01 07"},
      {R"({"periodMs":1000,"period_ms":1000})", "duplicate field `periodMs` at line 1 column 28"},
      {R"({"descriptor":{},"descriptor":null})",
       "duplicate field `descriptor` at line 1 column 29"},
      {R"({"descriptor":{"type":12}})",
       "invalid value: integer `12`, expected expected one of: [\"SLEEP_METRIC_UNSPECIFIED\", "
       "\"SLEEP_METRIC_HR_X10\", \"SLEEP_METRIC_SPO2_PERCENT\", \"SLEEP_METRIC_HRV_RMSSD_MS\", "
       "\"SLEEP_METRIC_SLEEP_STAGE\", \"SLEEP_METRIC_DROWSINESS\", \"SLEEP_METRIC_POSTURE\", "
       "\"SLEEP_METRIC_PPG_CONTACT\", \"SLEEP_METRIC_EEG_QUALITY\", \"SLEEP_METRIC_EEG_LEAD_OFF\", "
       "\"SLEEP_METRIC_AUDIO_STAGE\", \"SLEEP_METRIC_AUDIO_RESOURCE_ID\"] at line 1 column 24"},
      {R"({"descriptor":{"encoding":"UINT8"}})",
       "unknown variant `UINT8`, expected one of `SLEEP_METRIC_ENCODING_UNSPECIFIED`, "
       "`SLEEP_METRIC_ENCODING_UINT8`, `SLEEP_METRIC_ENCODING_UINT16_LE`, "
       "`SLEEP_METRIC_ENCODING_UINT32_LE` at line 1 column 33"},
      {R"({"sampleCount":null})",
       "data did not match any variant of untagged enum Content at line 1 column 19"},
      {R"({"values":null})", "invalid type: null, expected a base64 string at line 1 column 14"},
      {R"({"samples":1})",
       "unknown field `samples`, expected one of `descriptor`, `start_elapsed_ms`, "
       "`startElapsedMs`, `period_ms`, `periodMs`, `sample_count`, `sampleCount`, `values`, "
       "`valid_bitmap`, `validBitmap` at line 1 column 10"},
  });
}

// Negative errorCode -5 encodes zigzag as 10 09. An empty entry in metricSeries still encodes as
// 22 00, while an empty events list writes nothing. Key names are case-sensitive, so "Metadata"
// and "RecordId" are unknown. sleepOnset has field number 16 and needs the two-byte tag 82 01.
TEST(ReaderMessages, SleepRecordUpload) {
  // The all-ones 64-bit startTimeMs reads from a bare number or a string alike. It encodes as a
  // ten-byte varint, nine FF then 01, which makes the summary 0B bytes long. recordId, by
  // contrast, refuses "4294967296" as too large.
  expect_encodings<SleepRecordUpload>({
      {"{}", ""},
      {R"({"metadata": null})", ""},
      {R"({"metadata": {}})", "0A 00"},
      {R"({"metadata": null, "metadata": {"recordId": 7}})", "0A 02 08 07"},
      {R"({"metadata":{"serialNumber":"SN1","timezone":"Asia/Shanghai"}})",
       "0A 14 1A 03 53 4E 31 3A 0D 41 73 69 61 2F 53 68 61 6E 67 68 61 69"},
      {R"({"events": []})", ""},
      {R"({"events":[{"elapsedMs":100}]})", "2A 02 08 64"},
      {R"({"events":[{"sensorFault":{"errorCode":-5}},{"sensor_fault":{"error_code":"-5"}}]})",
       "2A 04 5A 02 10 09 2A 04 5A 02 10 09"},
      {R"({"events":[{"wearDetection":{"state":3}},{"stateTransition":{"from":"SESSION_STATE_MONITORING","to":6}}]})",
       "2A 04 62 02 08 03 2A 06 52 04 08 05 10 06"},
      {R"({"summary":{"startTimeMs":18446744073709551615}})",
       "1A 0B 10 FF FF FF FF FF FF FF FF FF 01"},
      {R"({"summary":{"startTimeMs":"18446744073709551615"}})",
       "1A 0B 10 FF FF FF FF FF FF FF FF FF 01"},
      {R"({"summary":{"type":1,"endReason":6,"recoveryScore":null,"sleepOnset":{}}})",
       "1A 07 08 01 38 06 82 01 00"},
      {R"({"summary":{"recoveryScore":{"level":"RECOVERY_LEVEL_GOOD","score":80},"stageSummary":{"deepRestSeconds":600},"faultMessage":"ok"}})",
       "1A 0F 52 04 08 50 10 03 5A 03 20 D8 04 7A 02 6F 6B"},
      {R"({"dataComplete": true, "sessionConfig": {"mode": 1}, "metricSeries": [{}]})",
       "12 02 08 01 22 00 30 01"},
      {R"({"summary":{"startTimeMs":1.5}})",
       "data did not match any variant of untagged enum Content at line 1 column 29"},
      {R"({"summary":{"type":3}})",
       "invalid value: integer `3`, expected expected one of: [\"SESSION_TYPE_UNSPECIFIED\", "
       "\"SESSION_TYPE_FORMAL\", \"SESSION_TYPE_DEGRADED\"] at line 1 column 20"},
      {R"({"summary":{"endReason":7}})",
       "invalid value: integer `7`, expected expected one of: [\"END_REASON_UNSPECIFIED\", "
       "\"END_REASON_DURATION_REACHED\", \"END_REASON_USER_STOP\", \"END_REASON_DEVICE_REMOVED\", "
       "\"END_REASON_LOW_BATTERY\", \"END_REASON_ERROR\", \"END_REASON_WAKE_TIMEOUT\"] at line 1 "
       "column 25"},
      {R"({"metadata": {}, "metadata": null})", "duplicate field `metadata` at line 1 column 27"},
      {R"({"dataComplete": true, "data_complete": false})",
       "duplicate field `dataComplete` at line 1 column 38"},
      {R"({"events": null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"metricSeries": null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"events":[{"sensorFault":{"sensor":-1}}]})",
       "data did not match any variant of untagged enum Content at line 1 column 38"},
      {R"({"events":[{"stateTransition":{"from":1,"state":2}}]})",
       "unknown field `state`, expected `from` or `to` at line 1 column 47"},
      {R"({"metadata": {"timezone": null}})",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"({"summary": {"lowBatteryOccurred": null}})",
       "invalid type: null, expected a boolean at line 1 column 39"},
      {R"({"Metadata": {}})",
       "unknown field `Metadata`, expected one of `metadata`, `session_config`, `sessionConfig`, "
       "`summary`, `metric_series`, `metricSeries`, `events`, `data_complete`, `dataComplete` at "
       "line 1 column 11"},
      {R"({"metadata": {"RecordId": 1}})",
       "unknown field `RecordId`, expected one of `record_id`, `recordId`, "
       "`record_schema_version`, `recordSchemaVersion`, `serial_number`, `serialNumber`, "
       "`firmware_version`, `firmwareVersion`, `app_version`, `appVersion`, `app_package`, "
       "`appPackage`, `timezone` at line 1 column 24"},
      {R"({"metadata": {"recordId": "4294967296"}})",
       "number too large to fit in target type at line 1 column 38"},
      {R"({"metadata": {"recordId": "7a"}})", "invalid digit found in string at line 1 column 30"},
  });
  // Key order does not matter.
  EXPECT_EQ(
      encoded<SleepRecordUpload>(R"({"events":[{"elapsedMs":1}],"metadata":{"recordId":2}})"),
      encoded<SleepRecordUpload>(R"({"metadata":{"recordId":2},"events":[{"elapsedMs":1}]})"));
}

// The offset 480 is the varint E0 03.
TEST(ReaderMessages, TransferChunks) {
  // Base64 padding is optional: "AAE=" and "AAE" both give 00 01.
  expect_encodings<OtaData>({
      {R"({"offset":480,"data":"AAEC","finished":true})", "08 E0 03 12 03 00 01 02 18 01"},
      {R"({"data":"AAE="})", "12 02 00 01"},
      {R"({"data":"AAE"})", "12 02 00 01"},
      {R"({"finished": false, "length": 5})",
       "unknown field `length`, expected one of `offset`, `data`, `finished` at line 1 column 28"},
  });
  // A null bytes field is refused here, unlike the null data of AudioResourceReq and UiResourceReq
  // below, which reads as absent.
  expect_encodings<OtaPacket>({
      {R"({"packet_index": 3, "offset": 960})", "10 03 18 C0 07"},
      {R"({"data": null})", "invalid type: null, expected a base64 string at line 1 column 13"},
  });
  // A repeated integer list is written packed as one record: three lengths, given as numbers and a
  // string, make 1A 05 F0 01 F0 01 10. An empty list writes nothing. windowCrc32 takes 4294967295
  // but not -1, and a boolean refuses the integer 1.
  expect_encodings<OtaWindow>({
      {R"({"packetLengths": [240, "240", 16]})", "1A 05 F0 01 F0 01 10"},
      {R"({"packetLengths": []})", ""},
      {R"({"windowCrc32": 4294967295, "finalWindow": true})", "20 FF FF FF FF 0F 28 01"},
      {R"({"windowId": 1, "window_id": 2})", "duplicate field `windowId` at line 1 column 27"},
      {R"({"packetLengths": [1.5]})",
       "data did not match any variant of untagged enum Content at line 1 column 22"},
      {R"({"finalWindow": 1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {R"({"windowCrc32": -1})",
       "data did not match any variant of untagged enum Content at line 1 column 18"},
  });
}

TEST(ReaderMessages, DeviceRequestBodies) {
  // A null scalar is refused, unlike a null message field. The shortened enum name "MUSIC" is
  // unknown even though VOLUME_TARGET_MUSIC is accepted.
  expect_encodings<VolumeAdjust>({
      {R"({"target":"VOLUME_TARGET_MUSIC","volume":"30"})", "08 01 10 1E"},
      {R"({"target":1,"volume":30})", "08 01 10 1E"},
      {"{}", ""},
      {R"({"target":3})",
       "invalid value: integer `3`, expected expected one of: [\"VOLUME_TARGET_UNSPECIFIED\", "
       "\"VOLUME_TARGET_MUSIC\", \"VOLUME_TARGET_PROMPT\"] at line 1 column 11"},
      {R"({"target":"MUSIC"})",
       "unknown variant `MUSIC`, expected one of `VOLUME_TARGET_UNSPECIFIED`, "
       "`VOLUME_TARGET_MUSIC`, `VOLUME_TARGET_PROMPT` at line 1 column 17"},
      {R"({"level":1})", "unknown field `level`, expected `target` or `volume` at line 1 column 8"},
      {R"({"volume":null})",
       "data did not match any variant of untagged enum Content at line 1 column 14"},
      {R"({"volume":1} x)", "trailing characters at line 1 column 14"},
  });
  // These enum names carry no prefix, so "DUCK" and "PHONE_CALL" are full names. The two spellings
  // of duckVolume are a duplicate at column 29.
  expect_encodings<AudioFocusChange>({
      {R"({"state":"DUCK","reason":"PHONE_CALL","duckVolume":20})", "08 04 10 01 18 14"},
      {R"({"duck_volume":1,"duckVolume":2})", "duplicate field `duckVolume` at line 1 column 29"},
  });
  // txPowerLevel -3 is not zigzag: it is sign-extended into a ten-byte varint, FD followed by
  // eight FF and 01, whereas 4 takes one byte. op 5 and START_RF_TEST encode alike.
  expect_encodings<FactoryBtReq>({
      {R"({"op":"START_RF_TEST","rfMode":"RF_MODE_TX","txPowerLevel":-3})",
       "08 05 18 01 20 FD FF FF FF FF FF FF FF FF 01"},
      {R"({"op":"START_RF_TEST","rfMode":"RF_MODE_RX","txPowerLevel":4})", "08 05 18 02 20 04"},
      {R"({"op":5,"rf_mode":2,"tx_power_level":"4"})", "08 05 18 02 20 04"},
      {R"({"op":"SET_DUT_FREQUENCY","frequency_point":"BT_DUT_FREQUENCY_HIGH"})", "08 04 10 03"},
  });
  // Fields numbered above 15 take two-byte tags: fileSha256 is 8A 01, and its "ab" stays text as
  // 61 62. window nests a packed list, with [480] written as 1A 02 E0 03. sessionId "4" becomes 30
  // 04.
  expect_encodings<AudioResourceReq>({
      {"{}", ""},
      {R"({"data":null})", ""},
      {R"({"cmd":"UPLOAD_WINDOW_COMMIT","type":2,"resourceId":9,"sessionId":"4","window":{"windowId":1,"packetLengths":[480]},"displayName":"Rain","wakeupSeconds":30,"fileSha256":"ab"})",
       "08 05 10 02 18 09 30 04 52 04 52 61 69 6E 70 1E 7A 06 08 01 1A 02 E0 03 8A 01 02 61 62"},
  });
  // Enum names must match exactly, so "pause" is unknown though "PAUSE" reads as 2.
  expect_encodings<BluetoothMediaControl>({
      {R"({"action": 2})", "08 02"},
      {R"({"action": "PAUSE"})", "08 02"},
      {"{}", ""},
      {R"({"action": 5})",
       "invalid value: integer `5`, expected expected one of: [\"ACTION_NONE\", \"PLAY\", "
       "\"PAUSE\", \"NEXT\", \"PREV\"] at line 1 column 12"},
      {R"({"action": "pause"})",
       "unknown variant `pause`, expected one of `ACTION_NONE`, `PLAY`, `PAUSE`, `NEXT`, `PREV` "
       "at line 1 column 18"},
      {R"({"action":1,"action":1})", "duplicate field `action` at line 1 column 20"},
  });
  // The unknown-field text lists every field in both spellings, snake_case first. "x" fails at
  // column 4, its closing quote.
  expect_encodings<FirmwareUpdateCheckResult>({
      {R"({"checkId": "7", "result": "UP_TO_DATE", "availableVersion": "1.2"})",
       "08 07 10 02 1A 03 31 2E 32"},
      {R"({"check_id": 1, "checkId": 2})", "duplicate field `checkId` at line 1 column 25"},
      {R"({"x":1})",
       "unknown field `x`, expected one of `check_id`, `checkId`, `result`, `available_version`, "
       "`availableVersion` at line 1 column 4"},
  });
  // A string field refuses a number even though integer fields accept quoted numbers. A raw é is
  // kept as its UTF-8 bytes C3 A9.
  expect_encodings<ScreenDisplayReq>({
      {R"({"templateId": "TEMPLATE_FULL_IMAGE", "imageResourceId": 12})", "08 01 28 0C"},
      {R"({"template_id": 1, "image_resource_id": "12"})", "08 01 28 0C"},
      {R"({"textContent1": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"text_content_2":"é"})", "22 02 C3 A9"},
  });
  // macAddress is bytes, so "AAECAwQF" decodes to the six bytes 00 to 05. Two plain "model" keys
  // are a duplicate at the second key's closing quote, column 22.
  expect_encodings<DeviceInfoConfig>({
      {R"({"macAddress": "AAECAwQF"})", "1A 06 00 01 02 03 04 05"},
      {R"({"model": "a", "model": "b"})", "duplicate field `model` at line 1 column 22"},
  });
  // Two window objects are a duplicate, not a merge. display_name, which AudioResourceReq accepts,
  // is unknown here.
  expect_encodings<UiResourceReq>({
      {R"({"cmd": "UPLOAD_START", "type": "UI_RESOURCE_FONT", "fileSize": 1000, "fileMd5": "x"})",
       "08 01 10 02 20 E8 07 2A 01 78"},
      {R"({"data": null})", ""},
      {R"({"window": {"windowId": 1}, "window": {"windowId": 2}})",
       "duplicate field `window` at line 1 column 36"},
      {R"({"display_name":"x"})",
       "unknown field `display_name`, expected one of `cmd`, `type`, `resource_id`, "
       "`resourceId`, `file_size`, `fileSize`, `file_md5`, `fileMd5`, `session_id`, `sessionId`, "
       "`data`, `window`, `packet`, `file_sha256`, `fileSha256` at line 1 column 15"},
  });
}

// A reader's partial work never leaks: a failed read gives only the error.
TEST(ReaderMessages, NothingOfAFailedReadIsReturned) {
  // The mode and duration read before the bad musicVolume do not survive: the result holds only
  // the error.
  auto r =
      session_config_from_json(R"({"mode":1,"durationMinutes":20,"audio":{"musicVolume":"x"}})");
  ASSERT_FALSE(r.has_value());
  // message holds the text alone; to_string is what adds the line and column.
  EXPECT_EQ(r.error().message, "invalid digit found in string");
  // A later read of a valid text through from_json still succeeds.
  EXPECT_EQ(outcome<SessionConfig>(R"({"mode":1})"), "ok");
}

}  // namespace
}  // namespace solvane::proto::json
