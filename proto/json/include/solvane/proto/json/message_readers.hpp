// Named JSON readers of the messages the application gives as JSON. Each is
// the generic reader of reader.hpp applied to one message type; nested
// messages are read by the same generic code with their own tables.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "solvane/proto/json/reader.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::proto::json {

// Sensor settings and the wear-detection member of a sleep-record event.
inline ReadResult<SensorConfig> sensor_config_from_json(std::string_view text) {
  return from_json<SensorConfig>(text);
}
inline ReadResult<WearDetectionEvent> wear_detection_event_from_json(std::string_view text) {
  return from_json<WearDetectionEvent>(text);
}
// The two sparse sample-rate enums take only their named numbers.
inline std::expected<std::int32_t, std::string> eeg_sample_rate_from_number(JsonNumber n) {
  return enum_from_number(EegSampleRate::descriptor(), n);
}
inline std::expected<std::int32_t, std::string> imu_sample_rate_from_number(JsonNumber n) {
  return enum_from_number(ImuSampleRate::descriptor(), n);
}

// Session, alarm and ANC settings.
inline ReadResult<SessionConfig> session_config_from_json(std::string_view text) {
  return from_json<SessionConfig>(text);
}
inline ReadResult<AudioConfig> audio_config_from_json(std::string_view text) {
  return from_json<AudioConfig>(text);
}
inline ReadResult<AlarmConfig> alarm_config_from_json(std::string_view text) {
  return from_json<AlarmConfig>(text);
}
inline ReadResult<AncSetting> anc_setting_from_json(std::string_view text) {
  return from_json<AncSetting>(text);
}
inline ReadResult<std::int32_t> session_state_from_json(std::string_view text) {
  return read_enum(text, SessionState::descriptor());
}

// Sleep records.
inline ReadResult<SleepRecordUploadMetricSeries> upload_metric_series_from_json(
    std::string_view text) {
  return from_json<SleepRecordUploadMetricSeries>(text);
}
inline ReadResult<SleepRecordUpload> sleep_record_upload_from_json(std::string_view text) {
  return from_json<SleepRecordUpload>(text);
}
inline ReadResult<SleepSessionSummary> sleep_session_summary_from_json(std::string_view text) {
  return from_json<SleepSessionSummary>(text);
}

// Transfer chunks.
inline ReadResult<OtaData> ota_data_from_json(std::string_view text) {
  return from_json<OtaData>(text);
}
inline ReadResult<OtaPacket> ota_packet_from_json(std::string_view text) {
  return from_json<OtaPacket>(text);
}
inline ReadResult<OtaWindow> ota_window_from_json(std::string_view text) {
  return from_json<OtaWindow>(text);
}

// Bodies of the JSON-built device requests.
inline ReadResult<VolumeAdjust> volume_adjust_from_json_str(std::string_view text) {
  return from_json<VolumeAdjust>(text);
}
inline ReadResult<AudioFocusChange> audio_focus_change_from_json_str(std::string_view text) {
  return from_json<AudioFocusChange>(text);
}
inline ReadResult<FactoryBtReq> factory_bt_req_from_json(std::string_view text) {
  return from_json<FactoryBtReq>(text);
}
inline ReadResult<AudioResourceReq> audio_resource_req_from_json(std::string_view text) {
  return from_json<AudioResourceReq>(text);
}
inline ReadResult<UiResourceReq> ui_resource_req_from_json(std::string_view text) {
  return from_json<UiResourceReq>(text);
}
inline ReadResult<BluetoothMediaControl> bluetooth_media_control_from_json(std::string_view text) {
  return from_json<BluetoothMediaControl>(text);
}
inline ReadResult<FirmwareUpdateCheckResult> firmware_update_check_result_from_json(
    std::string_view text) {
  return from_json<FirmwareUpdateCheckResult>(text);
}
inline ReadResult<ScreenDisplayReq> screen_display_req_from_json(std::string_view text) {
  return from_json<ScreenDisplayReq>(text);
}
inline ReadResult<DeviceInfoConfig> device_info_config_from_json(std::string_view text) {
  return from_json<DeviceInfoConfig>(text);
}

}  // namespace solvane::proto::json
