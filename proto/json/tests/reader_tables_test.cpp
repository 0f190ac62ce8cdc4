// The messages and enums that are read from JSON: the keys each message
// accepts (in the order its unknown-field error lists them), the names and
// numbers each enum takes, and that nothing else is reachable from them.

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solvane/proto/json/reader.hpp"

namespace solvane::proto::json {
namespace {

// One row per readable message, named without its package prefix because the first test adds that
// prefix itself. The keys must follow the exact order of the reader's unknown-field list, since
// the test compares the whole error text. A field whose name has an underscore appears under both
// its snake_case and camelCase spellings; a one-word field such as `cmd` or `anc` appears once.
struct MessageKeys {
  std::string_view message;
  std::vector<std::string_view> keys;
};

// One row per readable enum. The values are listed in the descriptor's own order, because the
// second test compares them index by index with `desc->values`.
struct EnumNames {
  std::string_view enumeration;
  // The numbers are the wire numbers, not positions, and need not run in sequence. For example,
  // `EegSampleRate` jumps from 0 to 250 and then 256.
  std::vector<std::pair<std::string_view, std::int32_t>> values;
};

// The order of the rows does not matter, because the closure test puts the names in a set. The
// order of the keys within each row does matter. A message that a listed message refers to must
// also appear here, or `ReadableTypesAreClosed` fails.
const std::vector<MessageKeys> kMessageKeys = {
    {"AudioConfig",
     {"music_volume", "musicVolume", "prompt_volume", "promptVolume", "anc", "voice_prompt_enabled",
      "voicePromptEnabled", "audio_tracks", "audioTracks", "default_music_id", "defaultMusicId"}},
    {"AudioFocusChange", {"state", "reason", "duck_volume", "duckVolume"}},
    {"AudioResourceReq",
     {"cmd",
      "type",
      "resource_id",
      "resourceId",
      "file_size",
      "fileSize",
      "file_md5",
      "fileMd5",
      "session_id",
      "sessionId",
      "data",
      "display_name",
      "displayName",
      "relaxation_seconds",
      "relaxationSeconds",
      "entrainment_seconds",
      "entrainmentSeconds",
      "stabilization_seconds",
      "stabilizationSeconds",
      "wakeup_seconds",
      "wakeupSeconds",
      "window",
      "packet",
      "file_sha256",
      "fileSha256"}},
    {"AlarmConfig",
     {"alarm_id", "alarmId", "enabled", "hour", "minute", "repeat_days_bitmask",
      "repeatDaysBitmask", "ringtone_id", "ringtoneId", "snooze_count", "snoozeCount",
      "snooze_interval_min", "snoozeIntervalMin", "vibration_enabled", "vibrationEnabled"}},
    {"AncSetting", {"mode", "level"}},
    {"AudioSliceConfig",
     {"audio_id", "audioId", "stage", "loop", "max_duration_seconds", "maxDurationSeconds"}},
    {"AudioTrackConfig", {"track_id", "trackId", "volume", "audio_slices", "audioSlices"}},
    {"DisplayConfig",
     {"show_during_session", "showDuringSession", "theme_resource_id", "themeResourceId",
      "brightness", "screen_timeout_seconds", "screenTimeoutSeconds"}},
    {"EegConfig", {"eeg_subscription", "eegSubscription", "sample_rate", "sampleRate", "filter"}},
    {"EegElectrodeStatus", {"signal_quality", "signalQuality", "lead_off", "leadOff"}},
    {"FactoryBtReq",
     {"op", "frequency_point", "frequencyPoint", "rf_mode", "rfMode", "tx_power_level",
      "txPowerLevel"}},
    {"BluetoothMediaControl", {"action"}},
    {"DeviceInfoConfig", {"model", "sn", "mac_address", "macAddress"}},
    {"FirmwareUpdateCheckResult",
     {"check_id", "checkId", "result", "available_version", "availableVersion"}},
    {"OtaWindow",
     {"window_id", "windowId", "start_offset", "startOffset", "packet_lengths", "packetLengths",
      "window_crc32", "windowCrc32", "final_window", "finalWindow"}},
    {"PpgConfig", {"ppg_mode", "ppgMode", "ppg_rate", "ppgRate"}},
    {"ImuConfig",
     {"acc_subscription", "accSubscription", "gyro_subscription", "gyroSubscription", "sample_rate",
      "sampleRate"}},
    {"NapStageSummary",
     {"awake_seconds", "awakeSeconds", "relaxing_seconds", "relaxingSeconds", "light_sleep_seconds",
      "lightSleepSeconds", "deep_rest_seconds", "deepRestSeconds"}},
    {"OtaData", {"offset", "data", "finished"}},
    {"OtaPacket", {"window_id", "windowId", "packet_index", "packetIndex", "offset", "data"}},
    {"RecoveryScore",
     {"score", "level", "rest_effectiveness", "restEffectiveness", "wakeup_alertness",
      "wakeupAlertness", "session_reliability", "sessionReliability"}},
    {"ScreenDisplayReq",
     {"template_id", "templateId", "duration_sec", "durationSec", "text_content_1", "textContent1",
      "text_content_2", "textContent2", "image_resource_id", "imageResourceId"}},
    {"SensorConfig",
     {"eeg_config", "eegConfig", "ppg_config", "ppgConfig", "imu_config", "imuConfig"}},
    {"SessionConfig",
     {"mode", "duration_minutes", "durationMinutes", "audio", "wake", "pause_timeout_seconds",
      "pauseTimeoutSeconds", "display", "playback_mode", "playbackMode", "wakeup_mode",
      "wakeupMode", "wakeup_alarm", "wakeupAlarm", "wear_detection_timeout_seconds",
      "wearDetectionTimeoutSeconds"}},
    {"SessionStateTransitionEvent", {"from", "to"}},
    {"SleepRecordUpload",
     {"metadata", "session_config", "sessionConfig", "summary", "metric_series", "metricSeries",
      "events", "data_complete", "dataComplete"}},
    {"SleepRecordUploadMetadata",
     {"record_id", "recordId", "record_schema_version", "recordSchemaVersion", "serial_number",
      "serialNumber", "firmware_version", "firmwareVersion", "app_version", "appVersion",
      "app_package", "appPackage", "timezone"}},
    {"SleepRecordUploadMetricSeries",
     {"descriptor", "start_elapsed_ms", "startElapsedMs", "period_ms", "periodMs", "sample_count",
      "sampleCount", "values", "valid_bitmap", "validBitmap"}},
    {"SleepSensorFaultEvent", {"sensor", "error_code", "errorCode"}},
    {"SleepSessionSummary",
     {"type",
      "start_time_ms",
      "startTimeMs",
      "end_time_ms",
      "endTimeMs",
      "total_seconds",
      "totalSeconds",
      "effective_seconds",
      "effectiveSeconds",
      "pause_count",
      "pauseCount",
      "end_reason",
      "endReason",
      "low_battery_occurred",
      "lowBatteryOccurred",
      "recovery_score",
      "recoveryScore",
      "stage_summary",
      "stageSummary",
      "average_hrv_rmssd_ms",
      "averageHrvRmssdMs",
      "earphone_state",
      "earphoneState",
      "wake_status",
      "wakeStatus",
      "fault_message",
      "faultMessage",
      "sleep_onset",
      "sleepOnset"}},
    {"SleepMetricDescriptor",
     {"type", "unit", "scale_numerator", "scaleNumerator", "scale_denominator", "scaleDenominator",
      "encoding"}},
    {"SleepOnset", {"status", "elapsed_ms", "elapsedMs", "algorithm_version", "algorithmVersion"}},
    {"SleepRecordEvent",
     {"elapsed_ms", "elapsedMs", "state_transition", "stateTransition", "sensor_fault",
      "sensorFault", "wear_detection", "wearDetection"}},
    {"UiResourceReq",
     {"cmd", "type", "resource_id", "resourceId", "file_size", "fileSize", "file_md5", "fileMd5",
      "session_id", "sessionId", "data", "window", "packet", "file_sha256", "fileSha256"}},
    {"VolumeAdjust", {"target", "volume"}},
    {"WakeConfig",
     {"wake_music_id", "wakeMusicId", "fade_in_seconds", "fadeInSeconds", "retry_interval_seconds",
      "retryIntervalSeconds", "max_retries", "maxRetries", "smart_wakeup_enabled",
      "smartWakeupEnabled"}},
    {"WearDetectionEvent",
     {"state", "ppg_contact", "ppgContact", "eeg_status", "eegStatus", "confidence"}},
};
// This set must equal exactly the enums reached from fields of the messages in `kMessageKeys`.
// Listing an enum that no such field uses fails the closure test, and so does leaving one out.
const std::vector<EnumNames> kEnumNames = {
    {"AudioFocusReason",
     {{"REASON_UNSPECIFIED", 0},
      {"PHONE_CALL", 1},
      {"NAVIGATION_PROMPT", 2},
      {"MEDIA_PLAYBACK", 3},
      {"SYSTEM_NOTIFICATION", 4},
      {"APP_BACKGROUND", 5},
      {"USER_ACTION", 6}}},
    {"AudioFocusState",
     {{"STATE_UNSPECIFIED", 0},
      {"GAINED", 1},
      {"LOST", 2},
      {"LOST_TRANSIENT", 3},
      {"DUCK", 4},
      {"UNDUCK", 5}}},
    {"AudioInterventionStage",
     {{"AUDIO_INTERVENTION_UNSPECIFIED", 0},
      {"AUDIO_INTERVENTION_NONE", 1},
      {"AUDIO_INTERVENTION_RELAXATION", 2},
      {"AUDIO_INTERVENTION_ENTRAINMENT", 3},
      {"AUDIO_INTERVENTION_STABILIZATION", 4},
      {"AUDIO_INTERVENTION_WAKEUP", 5}}},
    {"ResourceCmd",
     {{"NONE", 0},
      {"UPLOAD_START", 1},
      {"UPLOAD_FINISH", 2},
      {"DELETE", 3},
      {"UPLOAD_WINDOW_BEGIN", 4},
      {"UPLOAD_WINDOW_COMMIT", 5},
      {"UPLOAD_CANCEL", 6}}},
    {"AncLevel",
     {{"ANC_LEVEL_UNSPECIFIED", 0},
      {"ANC_LEVEL_LIGHT", 1},
      {"ANC_LEVEL_MEDIUM", 2},
      {"ANC_LEVEL_DEEP", 3}}},
    {"AncMode", {{"ANC_MODE_OFF", 0}, {"ANC_MODE_ON", 1}, {"ANC_MODE_TRANSPARENCY", 2}}},
    {"AudioResourceType",
     {{"AUDIO_RESOURCE_UNSPECIFIED", 0},
      {"AUDIO_RESOURCE_RECOVERY_MUSIC", 1},
      {"AUDIO_RESOURCE_WAKE_MUSIC", 2},
      {"AUDIO_RESOURCE_PROMPT_SOUND", 3},
      {"AUDIO_RESOURCE_TRANSITION", 4}}},
    {"EarphoneState",
     {{"EARPHONE_STATE_UNKNOWN", 0}, {"EARPHONE_STATE_OK", 1}, {"EARPHONE_STATE_FAULT", 2}}},
    {"EegQuality",
     {{"EEG_QUALITY_PASS", 0},
      {"EEG_SIGNAL_AMPLITUDE_TOO_SMALL", 1},
      {"EEG_SIGNAL_AMPLITUDE_TOO_LARGE", 2}}},
    {"EegSampleRate",
     {{"EEG_SAMPLE_RATE_UNSPECIFIED", 0},
      {"EEG_SAMPLE_RATE_250HZ", 250},
      {"EEG_SAMPLE_RATE_256HZ", 256}}},
    {"EndReason",
     {{"END_REASON_UNSPECIFIED", 0},
      {"END_REASON_DURATION_REACHED", 1},
      {"END_REASON_USER_STOP", 2},
      {"END_REASON_DEVICE_REMOVED", 3},
      {"END_REASON_LOW_BATTERY", 4},
      {"END_REASON_ERROR", 5},
      {"END_REASON_WAKE_TIMEOUT", 6}}},
    {"MediaAction", {{"ACTION_NONE", 0}, {"PLAY", 1}, {"PAUSE", 2}, {"NEXT", 3}, {"PREV", 4}}},
    {"BtDutFrequency",
     {{"BT_DUT_FREQUENCY_UNSPECIFIED", 0},
      {"BT_DUT_FREQUENCY_LOW", 1},
      {"BT_DUT_FREQUENCY_MID", 2},
      {"BT_DUT_FREQUENCY_HIGH", 3}}},
    {"RfMode", {{"RF_MODE_IDLE", 0}, {"RF_MODE_TX", 1}, {"RF_MODE_RX", 2}}},
    {"FactoryBtOp",
     {{"PROBE", 0},
      {"GET_STATUS", 1},
      {"ENTER_DUT_MODE", 2},
      {"EXIT_DUT_MODE", 3},
      {"SET_DUT_FREQUENCY", 4},
      {"START_RF_TEST", 5},
      {"STOP_RF_TEST", 6}}},
    {"PlaybackMode",
     {{"PLAYBACK_MODE_UNSPECIFIED", 0},
      {"PLAYBACK_MODE_OFFLINE", 1},
      {"PLAYBACK_MODE_BLUETOOTH", 2}}},
    {"PpgContact", {{"PPG_CONTACT_UNKNOWN", 0}, {"PPG_CONTACT_ON", 1}, {"PPG_CONTACT_OFF", 2}}},
    {"FirmwareCheckResult",
     {{"RESULT_UNSPECIFIED", 0}, {"UPDATE_AVAILABLE", 1}, {"UP_TO_DATE", 2}, {"CHECK_FAILED", 3}}},
    {"ImuSampleRate",
     {{"IMU_SAMPLE_RATE_UNSPECIFIED", 0},
      {"IMU_SAMPLE_RATE_OFF", 1},
      {"IMU_SAMPLE_RATE_25HZ", 25},
      {"IMU_SAMPLE_RATE_50HZ", 50},
      {"IMU_SAMPLE_RATE_100HZ", 100}}},
    {"PpgReportRate",
     {{"PPG_REPORT_RATE_NONE", 0},
      {"PPG_REPORT_RATE_OFF", 1},
      {"PPG_REPORT_RATE_1HZ", 2},
      {"PPG_REPORT_RATE_5HZ", 3}}},
    {"RecoveryLevel",
     {{"RECOVERY_LEVEL_UNKNOWN", 0},
      {"RECOVERY_LEVEL_INSUFFICIENT", 1},
      {"RECOVERY_LEVEL_LIGHT", 2},
      {"RECOVERY_LEVEL_GOOD", 3},
      {"RECOVERY_LEVEL_EXCELLENT", 4}}},
    {"ScreenTemplate",
     {{"TEMPLATE_NONE", 0},
      {"TEMPLATE_FULL_IMAGE", 1},
      {"TEMPLATE_LARGE_TEXT_CENTER", 2},
      {"TEMPLATE_IMAGE_WITH_TEXT", 3}}},
    {"SessionMode",
     {{"SESSION_MODE_UNSPECIFIED", 0},
      {"SESSION_MODE_NAP_RECOVERY", 1},
      {"SESSION_MODE_TRAVEL_REST", 2},
      {"SESSION_MODE_LONG_REST", 3},
      {"SESSION_MODE_ONLINE_RECOVERY", 4}}},
    {"SessionState",
     {{"SESSION_STATE_UNSPECIFIED", 0},
      {"SESSION_STATE_STANDBY", 1},
      {"SESSION_STATE_SELF_CHECK", 2},
      {"SESSION_STATE_READY", 3},
      {"SESSION_STATE_WEAR_DETECTING", 4},
      {"SESSION_STATE_MONITORING", 5},
      {"SESSION_STATE_PAUSED", 6},
      {"SESSION_STATE_WAKING", 7},
      {"SESSION_STATE_ENDED", 8}}},
    {"SessionType",
     {{"SESSION_TYPE_UNSPECIFIED", 0}, {"SESSION_TYPE_FORMAL", 1}, {"SESSION_TYPE_DEGRADED", 2}}},
    {"SleepMetricEncoding",
     {{"SLEEP_METRIC_ENCODING_UNSPECIFIED", 0},
      {"SLEEP_METRIC_ENCODING_UINT8", 1},
      {"SLEEP_METRIC_ENCODING_UINT16_LE", 2},
      {"SLEEP_METRIC_ENCODING_UINT32_LE", 3}}},
    {"SleepMetricType",
     {{"SLEEP_METRIC_UNSPECIFIED", 0},
      {"SLEEP_METRIC_HR_X10", 1},
      {"SLEEP_METRIC_SPO2_PERCENT", 2},
      {"SLEEP_METRIC_HRV_RMSSD_MS", 3},
      {"SLEEP_METRIC_SLEEP_STAGE", 4},
      {"SLEEP_METRIC_DROWSINESS", 5},
      {"SLEEP_METRIC_POSTURE", 6},
      {"SLEEP_METRIC_PPG_CONTACT", 7},
      {"SLEEP_METRIC_EEG_QUALITY", 8},
      {"SLEEP_METRIC_EEG_LEAD_OFF", 9},
      {"SLEEP_METRIC_AUDIO_STAGE", 10},
      {"SLEEP_METRIC_AUDIO_RESOURCE_ID", 11}}},
    {"SleepOnsetStatus",
     {{"SLEEP_ONSET_STATUS_UNSPECIFIED", 0},
      {"SLEEP_ONSET_STATUS_DETECTED", 1},
      {"SLEEP_ONSET_STATUS_NOT_DETECTED", 2},
      {"SLEEP_ONSET_STATUS_INSUFFICIENT_DATA", 3}}},
    {"UiResourceType",
     {{"UI_RESOURCE_UNSPECIFIED", 0},
      {"UI_RESOURCE_IMAGE", 1},
      {"UI_RESOURCE_FONT", 2},
      {"UI_RESOURCE_ANIMATION", 3},
      {"UI_RESOURCE_THEME", 4}}},
    {"VolumeTarget",
     {{"VOLUME_TARGET_UNSPECIFIED", 0}, {"VOLUME_TARGET_MUSIC", 1}, {"VOLUME_TARGET_PROMPT", 2}}},
    {"WakeStatus",
     {{"WAKE_STATUS_UNSPECIFIED", 0},
      {"WAKE_STATUS_NOT_APPLICABLE", 1},
      {"WAKE_STATUS_CONFIRMED", 2},
      {"WAKE_STATUS_TIMEOUT", 3}}},
    {"WakeupMode",
     {{"WAKEUP_MODE_UNSPECIFIED", 0},
      {"WAKEUP_MODE_DURATION", 1},
      {"WAKEUP_MODE_ALARM", 2},
      {"WAKEUP_MODE_NONE", 3}}},
    {"WearDetectionState",
     {{"WEAR_DETECTION_STATE_UNKNOWN", 0},
      {"WEAR_DETECTION_STATE_NOT_WORN", 1},
      {"WEAR_DETECTION_STATE_PENDING_WEAR", 2},
      {"WEAR_DETECTION_STATE_WORN", 3},
      {"WEAR_DETECTION_STATE_LOOSE", 4},
      {"WEAR_DETECTION_STATE_PENDING_REMOVE", 5},
      {"WEAR_DETECTION_STATE_CONFIRMED_NOT_WORN", 6}}},
};

// Scans `all_messages()` linearly, matching on the short `name` rather than `full_name`. It gives
// nullptr when nothing matches, and every caller turns that into an assertion failure. If two
// descriptors shared a short name, the first one would win.
const MessageDesc* find_message(std::string_view name) {
  for (const MessageDesc* m : all_messages()) {
    if (m->name == name) return m;
  }
  return nullptr;
}

// The enum counterpart of `find_message`: a linear scan of `all_enums()` by short name that gives
// nullptr on a miss.
const EnumDesc* find_enum(std::string_view name) {
  for (const EnumDesc* e : all_enums()) {
    if (e->name == name) return e;
  }
  return nullptr;
}

// Checks each row of `kMessageKeys` against the reader's descriptor: the descriptor must exist,
// its qualified name must match, and its unknown-field error must list exactly the row's keys in
// order.
TEST(ReaderTables, EveryReadableMessageListsItsKeysInFieldOrder) {
  for (const auto& [name, keys] : kMessageKeys) {
    // Attaches the message name to every failure inside this iteration, so a mismatch in the long
    // key list points to its row.
    SCOPED_TRACE(name);
    const MessageDesc* desc = find_message(name);
    ASSERT_NE(desc, nullptr);
    // Every readable message lives under the one package prefix, so for example `AncSetting` must
    // have the full name `tech.quorvex.solvane.AncSetting`.
    EXPECT_EQ(desc->full_name, "tech.quorvex.solvane." + std::string(name));
    // The unknown-field error carries the list the reader builds from the
    // table; it fails on the key before the message is touched, so no
    // instance of the type is needed.
    unsigned char unused = 0;
    // The key `?` is one that no row lists, so the read must stop at the first key with an
    // unknown-field error.
    auto r = read_message(R"({"?":0})", *desc, &unused);
    ASSERT_FALSE(r.has_value());
    // `name_list` builds the expected tail from the row's keys. Because the whole string must
    // match, a key missing from the row, an extra key, or a reordered key all fail here.
    EXPECT_EQ(r.error().message, "unknown field `?`, expected " + name_list(keys));
  }
}

// For each enum, checks that the descriptor's names and numbers equal the row, and that the reader
// accepts both spellings of every value.
TEST(ReaderTables, EveryReadableEnumTakesItsNamesAndNumbers) {
  for (const auto& [name, values] : kEnumNames) {
    SCOPED_TRACE(name);
    const EnumDesc* desc = find_enum(name);
    ASSERT_NE(desc, nullptr);
    // This is an assertion rather than an expectation so that a length mismatch stops the
    // iteration before the indexed loop below reads past either vector.
    ASSERT_EQ(desc->values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(desc->values[i].name, values[i].first);
      EXPECT_EQ(desc->values[i].number, values[i].second);
      // A quoted name reads as its number. For example, `"EEG_SAMPLE_RATE_250HZ"` gives 250.
      EXPECT_EQ(read_enum("\"" + std::string(values[i].first) + "\"", *desc), values[i].second);
      // The bare number also reads back as itself, so `250` gives 250 for the same enum.
      EXPECT_EQ(read_enum(std::to_string(values[i].second), *desc), values[i].second);
    }
  }
}

// Every message and enum a readable message leads to is itself in the
// tables, so the reader never meets a type whose JSON form is unspecified.
TEST(ReaderTables, ReadableTypesAreClosed) {
  // The two name sets come from the tables alone. They serve as the reference for both closure
  // checks below.
  std::set<std::string_view> messages, enums;
  for (const auto& m : kMessageKeys) messages.insert(m.message);
  for (const auto& e : kEnumNames) enums.insert(e.enumeration);
  std::set<std::string_view> reached_enums;
  // Only fields of listed messages are walked, so the walk covers exactly the types reachable from
  // the table.
  for (std::string_view name : messages) {
    const MessageDesc* desc = find_message(name);
    ASSERT_NE(desc, nullptr) << name;
    for (const FieldDesc& f : desc->fields) {
      // A message-typed field must point to a message that has its own row, so that the first test
      // has covered its keys.
      if (f.kind == FieldKind::Message) {
        EXPECT_TRUE(messages.count(f.message->name)) << f.name;
      }
      // Reached enums are gathered here and compared as a whole at the end, rather than checked
      // one field at a time.
      if (f.kind == FieldKind::Enum) reached_enums.insert(f.enumeration->name);
      // No readable message may carry a field of kind `Float`. A failure names the offending field
      // as `Message.field`.
      EXPECT_NE(f.kind, FieldKind::Float) << name << "." << f.name;
    }
  }
  // Set equality makes the check work in both directions: every enum that is reached is listed,
  // and every listed enum is reached by some field.
  EXPECT_EQ(reached_enums, enums);
}

}  // namespace
}  // namespace solvane::proto::json
