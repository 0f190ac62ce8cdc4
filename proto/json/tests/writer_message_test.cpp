// The JSON form of the message bodies, text and value, over tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "solvane/proto/json/message_writers.hpp"
#include "solvane/proto/json/writer.hpp"
#include "writer_case.hpp"

namespace solvane::proto::json {
namespace {

using testing::check;
using testing::fails;
using testing::WriterCase;
using testing::writes;

// Non-finite floats are written as null rather than left out, so these values test presence as
// well as form.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// General rules, shown row by row: defaults are left out, a present child is written as {} even at
// its defaults, 64-bit integers become strings while 32-bit ones stay numbers, bytes become
// base64, enums become names, and an out-of-range enum number fails the write.
TEST(JsonWriteMessage, GeneralRules) {
  // A fourth argument appears only where the value form differs from the text form. In "sint32
  // negative" the text keeps field order (sensor, then errorCode) while the value form sorts its
  // keys. In "float widened" the value form prints 0.1f as the double 0.10000000149011612. Rows
  // built with fails give the number the error must name: for repeated modes {1, 5}, that number
  // is 5.
  const std::vector<WriterCase> cases = {
      writes("all defaults", AlarmConfig{}, "{}"),
      writes("present empty child", SessionConfig{.audio = AudioConfig{}}, R"({"audio":{}})"),
      writes("marker false", BoolValue{}, "{}"),
      writes("marker true", BoolValue{.value = true}, R"({"value":true})"),
      writes("empty body", Empty{}, "{}"),
      writes("uint64 max as string",
             RuntimeInfo{.boot_time = std::numeric_limits<std::uint64_t>::max(), .uptime_ms = 1},
             R"({"bootTime":"18446744073709551615","uptimeMs":"1"})"),
      writes("uint32 max stays a number", FactoryPeriphResp{.failed_mask = 4294967295u},
             R"({"failedMask":4294967295})"),
      writes("int32 negative", FactoryBtReq{.tx_power_level = -5}, R"({"txPowerLevel":-5})"),
      writes("sint32 negative", SleepSensorFaultEvent{.sensor = 2, .error_code = -7},
             R"({"sensor":2,"errorCode":-7})", R"({"errorCode":-7,"sensor":2})"),
      writes("float widened in the value form",
             FactoryPowerReq{.op = 4, .target_mv = 3300, .calib_a = 0.1f, .calib_b = 1.5f},
             R"({"op":"SET_CALIB","targetMv":3300,"calibA":0.1,"calibB":1.5})",
             R"({"calibA":0.10000000149011612,"calibB":1.5,"op":"SET_CALIB","targetMv":3300})"),
      writes("float zero of either sign left out",
             FactoryPowerReq{.calib_a = 0.0f, .calib_b = -0.0f}, "{}"),
      writes("non-finite floats are null", FactoryPowerReq{.calib_a = kNaN, .calib_b = -kInf},
             R"({"calibA":null,"calibB":null})"),
      writes("bytes as base64", DeviceInfoConfig{.mac_address = {0x00, 0x01, 0x02}},
             R"({"macAddress":"AAEC"})"),
      writes("bytes padded", DeviceInfoConfig{.mac_address = {0xFF}}, R"({"macAddress":"/w=="})"),
      writes("strings escaped", DeviceInfoConfig{.model = "q\"\\\n\x01", .sn = "A1"},
             R"({"model":"q\"\\\n\u0001","sn":"A1"})"),
      writes("digits in keys", ScreenDisplayReq{.text_content_1 = "a", .text_content_2 = "b"},
             R"({"textContent1":"a","textContent2":"b"})"),
      writes("keys in byte order in the value form",
             SessionStatus{.heart_rate_x10 = 725, .spo2_percent = 98, .hrv_rmssd_ms = 40},
             R"({"heartRateX10":725,"spo2Percent":98,"hrvRmssdMs":40})",
             R"({"heartRateX10":725,"hrvRmssdMs":40,"spo2Percent":98})"),
      writes("repeated scalars keep zero elements",
             OtaWindow{.window_id = 0, .packet_lengths = {0, 5}}, R"({"packetLengths":[0,5]})"),
      writes("repeated enum names value 0", AudioResourceInfo{.supported_modes = {0, 2}},
             R"({"supportedModes":["SESSION_MODE_UNSPECIFIED","SESSION_MODE_TRAVEL_REST"]})"),
      writes("empty repeated left out", OtaWindow{.window_id = 1}, R"({"windowId":1})"),
      fails("negative enum", AncSetting{.mode = -1}, -1),
      fails("enum above the named range", AncSetting{.mode = 1, .level = 4}, 4),
      fails("repeated enum element", AudioResourceInfo{.supported_modes = {1, 5}}, 5),
  };
  // check runs the text writer and the value writer on each row under a trace naming the row, so a
  // failure points to its row.
  for (const auto& c : cases) check(c);
}

// The enum numbers here are sparse, such as the sample rates 250 and 256. A number between or
// beyond the named ones, such as 500, fails even though it sits inside the overall range.
TEST(JsonWriteMessage, SensorBodies) {
  // In "eeg full" a NaN element prints null and a 0.0 element is kept, because repeated fields
  // keep zeros. In "imu" a NaN scale is written while -0.0 is left out, so a non-finite value
  // counts as set and a zero of either sign counts as default. The "ppg contact 3" failure is
  // three messages deep and still reports 3. DeviceEvent type 6 fails while 43 has a name, because
  // the named numbers have gaps.
  const std::vector<WriterCase> cases = {
      writes("no stream", SensorData{}, "{}"),
      writes("eeg samples",
             SensorData{.eeg_data = EegData{.sample_rate_hz = 256, .eeg_voltages = {1.5f, -2.25f}}},
             R"({"eegData":{"sampleRateHz":"EEG_SAMPLE_RATE_256HZ","eegVoltages":[1.5,-2.25]}})",
             R"({"eegData":{"eegVoltages":[1.5,-2.25],"sampleRateHz":"EEG_SAMPLE_RATE_256HZ"}})"),
      writes(
          "eeg full",
          EegData{.seq_num = 3,
                  .timestamp_ms = 1000,
                  .sample_rate_hz = 250,
                  .electrode_status = EegElectrodeStatus{.signal_quality = 2, .lead_off = true},
                  .filter = 7,
                  .eeg_voltages = {0.1f, kNaN, 0.0f}},
          R"({"seqNum":3,"timestampMs":1000,"sampleRateHz":"EEG_SAMPLE_RATE_250HZ",)"
          R"("electrodeStatus":{"signalQuality":"EEG_SIGNAL_AMPLITUDE_TOO_LARGE","leadOff":true},)"
          R"("filter":7,"eegVoltages":[0.1,null,0.0]})",
          R"({"eegVoltages":[0.10000000149011612,null,0.0],)"
          R"("electrodeStatus":{"leadOff":true,"signalQuality":"EEG_SIGNAL_AMPLITUDE_TOO_LARGE"},)"
          R"("filter":7,"sampleRateHz":"EEG_SAMPLE_RATE_250HZ","seqNum":3,"timestampMs":1000})"),
      writes("electrode status present at defaults",
             EegData{.electrode_status = EegElectrodeStatus{}}, R"({"electrodeStatus":{}})"),
      writes(
          "imu",
          ImuData{.sample_rate = 1, .acc_data = {1, 2, 3}, .acc_scale = kNaN, .gyro_scale = -0.0f},
          R"({"sampleRate":"IMU_SAMPLE_RATE_OFF","accData":"AQID","accScale":null})",
          R"({"accData":"AQID","accScale":null,"sampleRate":"IMU_SAMPLE_RATE_OFF"})"),
      writes("ppg report",
             PpgReport{.contact = 2,
                       .hr = HrResult{},
                       .hrv = HrvResult{.rr_intervals = {800, 810}},
                       .raw = {RawData{.green = 5, .red = -3}, RawData{}}},
             R"({"contact":"PPG_CONTACT_OFF","hr":{},"hrv":{"rrIntervals":[800,810]},)"
             R"("raw":[{"green":5,"red":-3},{}]})"),
      writes("ppg contact on", PpgReport{.contact = 1}, R"({"contact":"PPG_CONTACT_ON"})"),
      writes(
          "wear detection",
          WearDetectionEvent{
              .state = 3, .ppg_contact = 1, .eeg_status = EegElectrodeStatus{}, .confidence = 90},
          R"({"state":"WEAR_DETECTION_STATE_WORN","ppgContact":"PPG_CONTACT_ON","eegStatus":{},)"
          R"("confidence":90})",
          R"({"confidence":90,"eegStatus":{},"ppgContact":"PPG_CONTACT_ON",)"
          R"("state":"WEAR_DETECTION_STATE_WORN"})"),
      writes("device event", DeviceEvent{.timestamp = 5, .type = 43, .battery_level = 80},
             R"({"timestamp":"5","type":"BLE_UNBOUND","batteryLevel":80})",
             R"({"batteryLevel":80,"timestamp":"5","type":"BLE_UNBOUND"})"),
      writes("sensor config",
             SensorConfig{.eeg_config = EegConfig{.sample_rate = 256},
                          .imu_config = ImuConfig{.sample_rate = 1}},
             R"({"eegConfig":{"sampleRate":"EEG_SAMPLE_RATE_256HZ"},)"
             R"("imuConfig":{"sampleRate":"IMU_SAMPLE_RATE_OFF"}})"),
      fails("eeg rate 500", SensorData{.eeg_data = EegData{.sample_rate_hz = 500}}, 500),
      fails("imu rate 7", SensorData{.imu_data = ImuData{.sample_rate = 7}}, 7),
      fails("ppg contact 3", SensorData{.ppg_data = PpgData{.report = PpgReport{.contact = 3}}}, 3),
      fails("signal quality 3",
            EegData{.electrode_status = EegElectrodeStatus{.signal_quality = 3}}, 3),
      fails("wear state -1", WearDetectionEvent{.state = -1}, -1),
      fails("event type in a gap", DeviceEvent{.type = 6}, 6),
      fails("event type above", DeviceEvent{.type = 44}, 44),
      fails("event type negative", DeviceEvent{.type = -1}, -1),
      fails("event wear child",
            DeviceEvent{.type = 12, .wear_detection = WearDetectionEvent{.ppg_contact = 3}}, 3),
      fails("eeg config rate", SensorConfig{.eeg_config = EegConfig{.sample_rate = 255}}, 255),
      fails("imu config rate", SensorConfig{.imu_config = ImuConfig{.sample_rate = 10}}, 10),
  };
  // Both writers run on each row, as in the tables above.
  for (const auto& c : cases) check(c);
}

TEST(JsonWriteMessage, SessionAudioAndSettings) {
  // writes and fails take the message by value, so each row holds its own copy of this track. The
  // same track also seeds deep_failure below.
  const AudioTrackConfig track{
      .track_id = 1,
      .audio_slices = {
          AudioSliceConfig{.audio_id = 7, .stage = 2, .loop = true, .max_duration_seconds = 600}}};
  // deep_failure nests SessionConfig, AudioConfig, two tracks and one slice. Only the second
  // track's slice is made invalid, so the write must get past the valid first track before the
  // error surfaces with its number, 6.
  SessionConfig deep_failure{.audio = AudioConfig{.audio_tracks = {track, track}}};
  // audio was given a value in the initialiser above, so dereferencing it with -> reaches that
  // AudioConfig.
  deep_failure.audio->audio_tracks[1].audio_slices[0].stage = 6;
  // In "session config" the text keeps declaration order while the value form sorts every level,
  // including the nested audio object. In "audio event anc at defaults" the present AncSetting is
  // still written as {}. "focus reason 7" has a valid state of 1, so the reported number comes
  // from the invalid member, not from the first field.
  const std::vector<WriterCase> cases = {
      writes("track", track,
             R"({"trackId":1,"audioSlices":[{"audioId":7,"stage":"AUDIO_INTERVENTION_RELAXATION",)"
             R"("loop":true,"maxDurationSeconds":600}]})",
             R"({"audioSlices":[{"audioId":7,"loop":true,"maxDurationSeconds":600,)"
             R"("stage":"AUDIO_INTERVENTION_RELAXATION"}],"trackId":1})"),
      writes("alarm", AlarmConfig{.enabled = true}, R"({"enabled":true})"),
      writes(
          "session config",
          SessionConfig{.mode = 3,
                        .duration_minutes = 20,
                        .audio = AudioConfig{.music_volume = 5, .anc = AncSetting{.mode = 1}},
                        .wake = WakeConfig{.smart_wakeup_enabled = true},
                        .display = DisplayConfig{.brightness = 50},
                        .playback_mode = 2,
                        .wakeup_mode = 2,
                        .wakeup_alarm = AlarmConfig{.hour = 7},
                        .wear_detection_timeout_seconds = 30},
          R"({"mode":"SESSION_MODE_LONG_REST","durationMinutes":20,)"
          R"("audio":{"musicVolume":5,"anc":{"mode":"ANC_MODE_ON"}},)"
          R"("wake":{"smartWakeupEnabled":true},"display":{"brightness":50},)"
          R"("playbackMode":"PLAYBACK_MODE_BLUETOOTH","wakeupMode":"WAKEUP_MODE_ALARM",)"
          R"("wakeupAlarm":{"hour":7},"wearDetectionTimeoutSeconds":30})",
          R"({"audio":{"anc":{"mode":"ANC_MODE_ON"},"musicVolume":5},"display":{"brightness":50},)"
          R"("durationMinutes":20,"mode":"SESSION_MODE_LONG_REST",)"
          R"("playbackMode":"PLAYBACK_MODE_BLUETOOTH","wake":{"smartWakeupEnabled":true},)"
          R"("wakeupAlarm":{"hour":7},"wakeupMode":"WAKEUP_MODE_ALARM",)"
          R"("wearDetectionTimeoutSeconds":30})"),
      writes("audio event",
             AudioEvent{
                 .timestamp = 5, .type = 2, .volume_target = 1, .volume = 30, .playback_state = 2},
             R"({"timestamp":"5","type":"ANC_CHANGED","volumeTarget":"VOLUME_TARGET_MUSIC",)"
             R"("volume":30,"playbackState":"PAUSED"})",
             R"({"playbackState":"PAUSED","timestamp":"5","type":"ANC_CHANGED","volume":30,)"
             R"("volumeTarget":"VOLUME_TARGET_MUSIC"})"),
      writes("audio event anc", AudioEvent{.type = 2, .anc = AncSetting{.mode = 1, .level = 3}},
             R"({"type":"ANC_CHANGED","anc":{"mode":"ANC_MODE_ON","level":"ANC_LEVEL_DEEP"}})",
             R"({"anc":{"level":"ANC_LEVEL_DEEP","mode":"ANC_MODE_ON"},"type":"ANC_CHANGED"})"),
      writes("audio event anc at defaults", AudioEvent{.anc = AncSetting{}}, R"({"anc":{}})"),
      writes("audio focus", AudioFocusChange{.state = 4, .duck_volume = 30},
             R"({"state":"DUCK","duckVolume":30})", R"({"duckVolume":30,"state":"DUCK"})"),
      writes("media control", BluetoothMediaControl{.action = 4}, R"({"action":"PREV"})"),
      writes("volume", VolumeAdjust{.target = 2, .volume = 9},
             R"({"target":"VOLUME_TARGET_PROMPT","volume":9})"),
      fails("slice stage deep in the config", deep_failure, 6),
      fails("track stage 9", AudioTrackConfig{.audio_slices = {AudioSliceConfig{.stage = 9}}}, 9),
      fails("session mode 5", SessionConfig{.mode = 5}, 5),
      fails("wakeup mode 4", SessionConfig{.wakeup_mode = 4}, 4),
      fails("anc inside audio", SessionConfig{.audio = AudioConfig{.anc = AncSetting{.level = 9}}},
            9),
      fails("audio event playback 4", AudioEvent{.playback_state = 4}, 4),
      fails("audio event type -1", AudioEvent{.type = -1}, -1),
      fails("focus reason 7", AudioFocusChange{.state = 1, .reason = 7}, 7),
      fails("media action 5", BluetoothMediaControl{.action = 5}, 5),
  };
  // Each row is checked in both forms.
  for (const auto& c : cases) check(c);
}

TEST(JsonWriteMessage, TransferBodies) {
  // A valid resource, used as the good first element of "page element". That places the failure in
  // the second element, whose type is 9.
  const UiResourceInfo ui{.resource_id = 1, .type = 1, .file_size = 10};
  // Where two members are invalid, the error names the one that comes first in field order. "ui
  // resp first failing member" reports 12, not 16, and "ota cmd before target" reports 7, not 2.
  // In "audio event volume" the value form swaps only the last two keys, because "volume" is a
  // prefix of "volumeTarget" and so sorts first. "audio resp error reason" shows reason 15 named
  // while 16 fails.
  const std::vector<WriterCase> cases = {
      writes(
          "audio resp",
          AudioResourceResp{.state = 7, .window_id = 3, .packet_count = 8, .received_bitmap = 181},
          R"({"state":"NEED_RETRANSMIT","windowId":3,"packetCount":8,"receivedBitmap":181})",
          R"({"packetCount":8,"receivedBitmap":181,"state":"NEED_RETRANSMIT","windowId":3})"),
      writes("audio event at defaults", AudioEvent{}, "{}"),
      writes("audio event volume",
             AudioEvent{.timestamp = 42, .type = 1, .volume_target = 1, .volume = 30},
             R"({"timestamp":"42","type":"VOLUME_CHANGED","volumeTarget":"VOLUME_TARGET_MUSIC",)"
             R"("volume":30})",
             R"({"timestamp":"42","type":"VOLUME_CHANGED","volume":30,)"
             R"("volumeTarget":"VOLUME_TARGET_MUSIC"})"),
      writes("audio resp error reason", AudioResourceResp{.error_reason = 15},
             R"({"errorReason":"OTA_ERROR_TF_CARD_FULL"})"),
      writes("builtin ui resource", UiResourceInfo{.is_builtin = true}, R"({"isBuiltin":true})"),
      writes("empty page", UiResourceListPage{}, "{}"),
      writes(
          "page",
          UiResourceListPage{.resources = {ui, UiResourceInfo{}}, .version = 2, .has_more = true},
          R"({"resources":[{"resourceId":1,"type":"UI_RESOURCE_IMAGE","fileSize":10},{}],)"
          R"("version":2,"hasMore":true})",
          R"({"hasMore":true,"resources":[{"fileSize":10,"resourceId":1,)"
          R"("type":"UI_RESOURCE_IMAGE"},{}],"version":2})"),
      writes("empty ui list", UiResourceList{}, "{}"),
      writes("audio list version", AudioResourceList{.version = 3}, R"({"version":3})"),
      writes("page request", ResourceListPageRequest{.limit = 4}, R"({"limit":4})"),
      writes("audio upload start", AudioResourceReq{.cmd = 1, .type = 2, .resource_id = 9},
             R"({"cmd":"UPLOAD_START","type":"AUDIO_RESOURCE_WAKE_MUSIC","resourceId":9})",
             R"({"cmd":"UPLOAD_START","resourceId":9,"type":"AUDIO_RESOURCE_WAKE_MUSIC"})"),
      writes("audio upload data in field order",
             AudioResourceReq{.session_id = 1, .data = OtaData{}, .display_name = "x"},
             R"({"sessionId":1,"data":{},"displayName":"x"})",
             R"({"data":{},"displayName":"x","sessionId":1})"),
      writes("ui upload", UiResourceReq{.cmd = 0, .data = OtaData{}}, R"({"data":{}})"),
      writes(
          "ota window begin",
          OtaReq{.cmd = 4,
                 .target = 1,
                 .ota_window = OtaWindow{.window_id = 2, .packet_lengths = {244, 244, 100}}},
          R"({"cmd":"OTA_WINDOW_BEGIN","target":"OTA_TARGET_OLED_MCU",)"
          R"("otaWindow":{"windowId":2,"packetLengths":[244,244,100]}})",
          R"({"cmd":"OTA_WINDOW_BEGIN","otaWindow":{"packetLengths":[244,244,100],"windowId":2},)"
          R"("target":"OTA_TARGET_OLED_MCU"})"),
      writes("empty packet", OtaReq{.ota_packet = OtaPacket{}}, R"({"otaPacket":{}})"),
      writes("ota data not finished", OtaData{.data = {1}}, R"({"data":"AQ=="})"),
      writes("ota resp", OtaResp{.state = 5, .error_reason = 8},
             R"({"state":"ABORT","errorReason":"OTA_ERROR_TIMEOUT"})",
             R"({"errorReason":"OTA_ERROR_TIMEOUT","state":"ABORT"})"),
      writes("check result", FirmwareUpdateCheckResult{.result = 2}, R"({"result":"UP_TO_DATE"})"),
      writes("screen text only", ScreenDisplayReq{.text_content_2 = "hi"},
             R"({"textContent2":"hi"})"),
      fails("audio resp state 11", AudioResourceResp{.state = 11}, 11),
      fails("audio resp reason 16", AudioResourceResp{.state = 1, .error_reason = 16}, 16),
      fails("ui resp first failing member", UiResourceResp{.state = 12, .error_reason = 16}, 12),
      fails("audio info type 5", AudioResourceInfo{.type = 5}, 5),
      fails("page element", UiResourceListPage{.resources = {ui, UiResourceInfo{.type = 9}}}, 9),
      fails("ui upload cmd 7", UiResourceReq{.cmd = 7}, 7),
      fails("ota cmd before target", OtaReq{.cmd = 7, .target = 2}, 7),
      fails("ota target 2", OtaReq{.cmd = 1, .target = 2}, 2),
      fails("ota resp state 11", OtaResp{.state = 11}, 11),
      fails("update event 4", FirmwareUpdateEvent{.type = 4}, 4),
      fails("screen template 4", ScreenDisplayReq{.template_id = 4}, 4),
      fails("screen resp 5", ScreenDisplayResp{.state = 5}, 5),
  };
  // Each row is checked in both forms.
  for (const auto& c : cases) check(c);
}

// SleepRecordReq, SleepRecordResp and SleepRecordEvent each carry one alternative, written under
// that alternative's key even when it holds only defaults. When no alternative is set, the message
// is {}.
TEST(JsonWriteMessage, SleepRecordBodies) {
  // The RecordEntry state numbers 2 and 4 have names while 3 and 5 fail, so the gaps are checked
  // from both sides. The uint64 startTimeMs is written as the string "900". In "listing element"
  // the failure comes from the second record's mode. In "transition to 9" the from value 1 is
  // valid, so only the to value fails.
  const std::vector<WriterCase> cases = {
      writes("request without operation", SleepRecordReq{}, "{}"),
      writes("read at defaults", SleepRecordReq{.operation = RecordReadReq{}}, R"({"read":{}})"),
      writes("remove",
             SleepRecordReq{.operation = RecordRemoveReq{.record_id = 7, .file_size = 1024}},
             R"({"remove":{"recordId":7,"fileSize":1024}})",
             R"({"remove":{"fileSize":1024,"recordId":7}})"),
      writes("empty listing", SleepRecordResp{.result = RecordListResp{}}, R"({"list":{}})"),
      writes("listing of a default entry",
             SleepRecordResp{.result = RecordListResp{.records = {RecordEntry{}}}},
             R"({"list":{"records":[{}]}})"),
      writes("read chunk", SleepRecordResp{.result = RecordReadResp{.data = {1, 2, 3}}},
             R"({"read":{"data":"AQID"}})"),
      writes("remove absent false", SleepRecordResp{.result = RecordRemoveResp{}},
             R"({"remove":{}})"),
      writes("entry", RecordEntry{.record_id = 5, .start_time_ms = 900, .state = 2},
             R"({"recordId":5,"startTimeMs":"900","state":"RECORD_FILE_STATE_READY"})"),
      writes("entry sparse state", RecordEntry{.type = 2, .state = 4},
             R"({"type":"SESSION_TYPE_DEGRADED","state":"RECORD_FILE_STATE_BAD"})",
             R"({"state":"RECORD_FILE_STATE_BAD","type":"SESSION_TYPE_DEGRADED"})"),
      writes("state transition",
             SleepRecordEvent{.elapsed_ms = 1500,
                              .event = SessionStateTransitionEvent{.from = 5, .to = 6}},
             R"({"elapsedMs":1500,"stateTransition":{"from":"SESSION_STATE_MONITORING",)"
             R"("to":"SESSION_STATE_PAUSED"}})"),
      writes("empty sensor fault", SleepRecordEvent{.event = SleepSensorFaultEvent{}},
             R"({"sensorFault":{}})"),
      writes("no event", SleepRecordEvent{}, "{}"),
      writes("series", SleepRecordUploadMetricSeries{.sample_count = 3, .values = {1, 2, 3}},
             R"({"sampleCount":3,"values":"AQID"})"),
      writes("series empty descriptor",
             SleepRecordUploadMetricSeries{
                 .descriptor = SleepMetricDescriptor{}, .sample_count = 3, .values = {1, 2, 3}},
             R"({"descriptor":{},"sampleCount":3,"values":"AQID"})"),
      writes("descriptor",
             SleepMetricDescriptor{
                 .type = 1, .scale_numerator = 1, .scale_denominator = 10, .encoding = 2},
             R"({"type":"SLEEP_METRIC_HR_X10","scaleNumerator":1,"scaleDenominator":10,)"
             R"("encoding":"SLEEP_METRIC_ENCODING_UINT16_LE"})",
             R"({"encoding":"SLEEP_METRIC_ENCODING_UINT16_LE","scaleDenominator":10,)"
             R"("scaleNumerator":1,"type":"SLEEP_METRIC_HR_X10"})"),
      writes(
          "summary",
          SleepSessionSummary{.type = 1,
                              .start_time_ms = 5,
                              .end_reason = 2,
                              .recovery_score = RecoveryScore{.level = 4},
                              .fault_message = "ok"},
          R"({"type":"SESSION_TYPE_FORMAL","startTimeMs":"5","endReason":"END_REASON_USER_STOP",)"
          R"("recoveryScore":{"level":"RECOVERY_LEVEL_EXCELLENT"},"faultMessage":"ok"})",
          R"({"endReason":"END_REASON_USER_STOP","faultMessage":"ok",)"
          R"("recoveryScore":{"level":"RECOVERY_LEVEL_EXCELLENT"},"startTimeMs":"5",)"
          R"("type":"SESSION_TYPE_FORMAL"})"),
      writes("upload message",
             SleepRecordUpload{.metadata = SleepRecordUploadMetadata{},
                               .summary = SleepSessionSummary{.pause_count = 2},
                               .metric_series = {SleepRecordUploadMetricSeries{.period_ms = 1000}},
                               .events = {SleepRecordEvent{.elapsed_ms = 5}, SleepRecordEvent{}},
                               .data_complete = true},
             R"({"metadata":{},"summary":{"pauseCount":2},"metricSeries":[{"periodMs":1000}],)"
             R"("events":[{"elapsedMs":5},{}],"dataComplete":true})",
             R"({"dataComplete":true,"events":[{"elapsedMs":5},{}],"metadata":{},)"
             R"("metricSeries":[{"periodMs":1000}],"summary":{"pauseCount":2}})"),
      writes("empty upload message", SleepRecordUpload{}, "{}"),
      fails("entry state 3", RecordEntry{.state = 3}, 3),
      fails("entry state 5", RecordEntry{.state = 5}, 5),
      fails("entry mode -1", RecordEntry{.mode = -1}, -1),
      fails("listing element",
            SleepRecordResp{.result =
                                RecordListResp{.records = {RecordEntry{}, RecordEntry{.mode = 5}}}},
            5),
      fails("transition to 9",
            SleepRecordEvent{.event = SessionStateTransitionEvent{.from = 1, .to = 9}}, 9),
      fails("event wear child", SleepRecordEvent{.event = WearDetectionEvent{.state = 7}}, 7),
      fails("descriptor type 12",
            SleepRecordUploadMetricSeries{.descriptor = SleepMetricDescriptor{.type = 12}}, 12),
      fails("descriptor encoding 4", SleepMetricDescriptor{.encoding = 4}, 4),
      fails("summary end reason 7", SleepSessionSummary{.end_reason = 7}, 7),
      fails("summary onset status", SleepSessionSummary{.sleep_onset = SleepOnset{.status = 4}}, 4),
      fails("session result mode", SessionResult{.mode = 5}, 5),
  };
  // Each row is checked in both forms.
  for (const auto& c : cases) check(c);
}

// Factory requests and responses wrap optional sub-messages. A present sub-message is written
// under its own key. An op of 0 is a default, so it is left out, and a request at defaults is
// written as {}.
TEST(JsonWriteMessage, FactoryBodies) {
  // In "power resp" calib_b is -0.0 and is left out like positive zero. In "channel result" the
  // negative error -3 is written as a plain number. "bt status in a test response" fails two
  // messages down and reports 3. "reset code 3" fails even though its verify string is set.
  const std::vector<WriterCase> cases = {
      writes("no sub-request", FactoryTestReq{}, "{}"),
      writes("relayed bt request only", FactoryTestReq{.factory_bt_req = FactoryBtReq{}},
             R"({"factoryBtReq":{}})"),
      writes("sensor request op 0", FactoryTestReq{.sensor_req = FactorySensorReq{}},
             R"({"sensorReq":{}})"),
      writes("mode request op 0", FactoryTestReq{.mode_req = FactoryModeReq{}},
             R"({"modeReq":{}})"),
      writes("mode request exit", FactoryTestReq{.mode_req = FactoryModeReq{.op = 1}},
             R"({"modeReq":{"op":"EXIT"}})"),
      writes("sensor request disable", FactorySensorReq{.op = 1}, R"({"op":"DISABLE_ALL"})"),
      writes("dev info set",
             FactoryDevInfoReq{.op = 1, .mac_address = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
             R"({"op":"SET","macAddress":"qrvM3e7/"})", R"({"macAddress":"qrvM3e7/","op":"SET"})"),
      writes("channel result at defaults", FactoryChannelResult{}, "{}"),
      writes("channel result", FactoryChannelResult{.led = 1, .pass = true, .error = -3},
             R"({"led":"FACTORY_PPG_LED_GREEN","pass":true,"error":-3})",
             R"({"error":-3,"led":"FACTORY_PPG_LED_GREEN","pass":true})"),
      writes("periph item", FactoryPeriphItem{.periph_id = 2, .pass = true},
             R"({"periphId":2,"pass":true})", R"({"pass":true,"periphId":2})"),
      writes("periph get status",
             FactoryPeriphResp{.op = 2, .items = {FactoryPeriphItem{.name = "imu"}}},
             R"({"op":"GET_STATUS","items":[{"name":"imu"}]})",
             R"({"items":[{"name":"imu"}],"op":"GET_STATUS"})"),
      writes("periph run single", FactoryPeriphResp{.op = 1}, R"({"op":"RUN_SINGLE"})"),
      writes("bt resp", FactoryBtResp{.error = -2, .status = FactoryBtStatus{}},
             R"({"error":-2,"status":{}})"),
      writes("bt request",
             FactoryBtReq{.op = 4, .frequency_point = 3, .rf_mode = 1, .tx_power_level = -4},
             R"({"op":"SET_DUT_FREQUENCY","frequencyPoint":"BT_DUT_FREQUENCY_HIGH",)"
             R"("rfMode":"RF_MODE_TX","txPowerLevel":-4})",
             R"({"frequencyPoint":"BT_DUT_FREQUENCY_HIGH","op":"SET_DUT_FREQUENCY",)"
             R"("rfMode":"RF_MODE_TX","txPowerLevel":-4})"),
      writes("ship mode only", FactoryTestResp{.ship_mode = FactoryShipModeResp{}},
             R"({"shipMode":{}})"),
      writes("power resp", FactoryPowerResp{.op = 3, .calib_a = 0.5f, .calib_b = -0.0f},
             R"({"op":"GET_CALIB","calibA":0.5})", R"({"calibA":0.5,"op":"GET_CALIB"})"),
      writes("ppg test resp",
             FactoryTestResp{.ppg_test = PpgTestResp{.op = 3,
                                                     .status = 2,
                                                     .channel_results = {FactoryChannelResult{}},
                                                     .phase = 5}},
             R"({"ppgTest":{"op":"FACTORY_TEST_OP_GET_RESULT","status":"FACTORY_TEST_STATUS_DONE",)"
             R"("channelResults":[{}],"phase":"FACTORY_TEST_PHASE_CALCULATE"}})",
             R"({"ppgTest":{"channelResults":[{}],"op":"FACTORY_TEST_OP_GET_RESULT",)"
             R"("phase":"FACTORY_TEST_PHASE_CALCULATE","status":"FACTORY_TEST_STATUS_DONE"}})"),
      writes(
          "factory reset", FactoryResetReq{.verify_string = "FACTORY_RESET_USER", .verify_code = 1},
          R"({"verifyString":"FACTORY_RESET_USER","verifyCode":"FACTORY_RESET_VERIFY_CODE_USER"})",
          R"({"verifyCode":"FACTORY_RESET_VERIFY_CODE_USER","verifyString":"FACTORY_RESET_USER"})"),
      fails("dev info op 2", FactoryDevInfoReq{.op = 2}, 2),
      fails("sensor op 2", FactorySensorResp{.op = 2}, 2),
      fails("periph op 3", FactoryPeriphResp{.op = 3}, 3),
      fails("screen resp op 5", FactoryScreenResp{.op = 5}, 5),
      fails("screen color 6", FactoryScreenReq{.color = 6}, 6),
      fails("ppg phase 6", PpgTestResp{.phase = 6}, 6),
      fails("ppg status 4", PpgTestResp{.status = 4}, 4),
      fails("channel led 7",
            FactoryTestResp{.ppg_test =
                                PpgTestResp{.channel_results = {FactoryChannelResult{},
                                                                FactoryChannelResult{.led = 7}}}},
            7),
      fails("op -1", FactoryAudioResp{.op = -1}, -1),
      fails("bt status in a test response",
            FactoryTestResp{.factory_bt_resp =
                                FactoryBtResp{.status = FactoryBtStatus{.current_rf_mode = 3}}},
            3),
      fails("relayed bt op", FactoryTestReq{.factory_bt_req = FactoryBtReq{.op = 7}}, 7),
      fails("reset code 3", FactoryResetReq{.verify_string = "X", .verify_code = 3}, 3),
  };
  // Each row is checked in both forms.
  for (const auto& c : cases) check(c);
}

// Entry points other subsystems call by name.
TEST(JsonWriteMessage, NamedEntries) {
  // One ObjectWriter collects the output of several named writers, each writing its own key and
  // body into the shared string. close appends the final brace after the last entry.
  std::string out;
  ObjectWriter w(out);
  // session_config_to_json writes under the key "sessionConfig". sleep_session_summary_to_json
  // writes under "summary", as {} when the summary holds only defaults.
  ASSERT_TRUE(session_config_to_json(w, SessionConfig{.duration_minutes = 20}));
  ASSERT_TRUE(sleep_session_summary_to_json(w, SleepSessionSummary{}));
  // An empty list passed by name is written as [], unlike an empty repeated field inside a
  // message, which is left out.
  ASSERT_TRUE(write_audio_resource_info_list(w, "resources", {}));
  const std::vector<AudioResourceInfo> list = {AudioResourceInfo{.resource_id = 1},
                                               AudioResourceInfo{.mode = 4}};
  // The list is written under the key given by the caller. Mode 4 is written as its enum name.
  ASSERT_TRUE(write_audio_resource_info_list(w, "more", list));
  w.close();
  EXPECT_EQ(out, R"({"sessionConfig":{"durationMinutes":20},"summary":{},"resources":[],)"
                 R"("more":[{"resourceId":1},{"mode":"SESSION_MODE_ONLINE_RECOVERY"}]})");

  Object obj;
  // The value-form counterpart adds the list to an existing Object under the given key.
  ASSERT_TRUE(audio_resource_info_list_to_json_value(obj, "resources", list));
  EXPECT_EQ(to_string(Value(obj)),
            R"({"resources":[{"resourceId":1},{"mode":"SESSION_MODE_ONLINE_RECOVERY"}]})");
  // The element 7 in supported_modes has no name, so the whole list fails. The Object must then be
  // left empty, with no key and no partial array.
  const std::vector<AudioResourceInfo> bad = {AudioResourceInfo{.supported_modes = {1, 7}}};
  Object untouched;
  auto r = audio_resource_info_list_to_json_value(untouched, "resources", bad);
  ASSERT_FALSE(r);
  // The error holds the failing enum number in its variant field.
  EXPECT_EQ(r.error().variant, 7);
  EXPECT_TRUE(untouched.empty());

  std::string text;
  // sleep_record_upload_to_json writes a whole message into a string. A present session_config at
  // defaults is written as {}.
  ASSERT_TRUE(sleep_record_upload_to_json(
      SleepRecordUpload{.session_config = SessionConfig{}, .data_complete = true}, text));
  EXPECT_EQ(text, R"({"sessionConfig":{},"dataComplete":true})");
  // The string is cleared before each reuse, so every comparison sees only the output of that
  // call.
  text.clear();
  // AudioEvent type 4 has no name, so the write reports failure.
  ASSERT_FALSE(audio_event_to_json(AudioEvent{.type = 4}, text));
  text.clear();
  ASSERT_TRUE(audio_resource_resp_to_json(AudioResourceResp{.state = 1}, text));
  EXPECT_EQ(text, R"({"state":"READY"})");
  // The value form returns the object itself, with its keys sorted: "resourceId" before "state".
  auto v = audio_resource_resp_to_json_value(AudioResourceResp{.state = 1, .resource_id = 2});
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), R"({"resourceId":2,"state":"READY"})");
}

}  // namespace
}  // namespace solvane::proto::json
