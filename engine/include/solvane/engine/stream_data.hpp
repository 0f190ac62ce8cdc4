// The data records handed to the application's callbacks, and their
// conversions from the device's stream messages. Plain values: the Python
// module turns each into an instance of its class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/proto/messages.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"

namespace solvane::engine {

// The BLE core's record: the same five texts whether read from the standard
// characteristics at connect or from the device's DeviceInfo message.
using qx_ble_core::BLEDeviceInfo;

struct DeviceBatteryStatus {
  std::uint8_t level = 0;  // percent, at most 100
  bool charging = false;
  bool low_battery = false;
  bool operator==(const DeviceBatteryStatus&) const = default;
};

struct EEGData {
  std::uint32_t seq_num = 0;
  std::uint32_t timestamp_ms = 0;  // device uptime
  std::uint32_t sample_rate_hz = 0;
  std::uint32_t filter = 0;
  bool is_filtered = false;
  std::uint8_t lead_off_status = 0;  // 0 unknown, 1 electrode detached, 2 connected
  std::uint8_t signal_quality = 0;
  std::vector<float> eeg_voltages;  // Fp1-Fp2 in microvolts
  bool operator==(const EEGData&) const = default;
};

struct EEGBandPower {
  double delta_power = 0;
  double theta_power = 0;
  double alpha_power = 0;
  double beta_power = 0;
  double gamma_power = 0;
  double total_power = 0;
  std::uint32_t seq_num = 0;
  std::uint32_t timestamp_ms = 0;
  std::uint32_t sample_rate_hz = 0;
  std::uint32_t window_samples = 0;
  bool operator==(const EEGBandPower&) const = default;
};

struct SensorSample3D {
  float x = 0;
  float y = 0;
  float z = 0;
  bool operator==(const SensorSample3D&) const = default;
};

struct IMUData {
  std::uint32_t seq_num = 0;
  std::uint32_t timestamp_ms = 0;
  std::uint32_t sample_rate = 0;
  proto::Bytes acc_data;
  proto::Bytes gyro_data;
  float acc_scale = 0;
  float gyro_scale = 0;
  std::vector<SensorSample3D> acc_samples;
  std::vector<SensorSample3D> gyro_samples;
  bool operator==(const IMUData&) const = default;
};

struct PPGData {
  std::uint32_t seq_num = 0;
  std::uint32_t timestamp_ms = 0;
  std::uint32_t raw_sample_rate_hz = 0;
  std::uint32_t mode = 0;
  float heart_rate = 0;
  std::uint8_t contact_state = 0;
  std::uint8_t hr_confidence = 0;
  std::uint8_t hrv_confidence = 0;
  std::uint8_t spo2 = 0;
  std::uint8_t spo2_confidence = 0;
  std::vector<std::uint32_t> rr_intervals;
  std::vector<std::int32_t> raw_green;
  std::vector<std::int32_t> raw_ir;
  std::vector<std::int32_t> raw_red;
  bool operator==(const PPGData&) const = default;
};

struct AudioAncSetting {
  std::int32_t mode = 0;
  std::int32_t level = 0;
  bool operator==(const AudioAncSetting&) const = default;
};

struct AudioEvent {
  std::uint64_t timestamp = 0;
  std::int32_t event_type = 0;
  std::int32_t volume_target = 0;
  std::int32_t playback_state = 0;
  std::uint32_t volume = 0;
  std::optional<AudioAncSetting> anc;
  bool operator==(const AudioEvent&) const = default;
};

// The reported serial, trimmed; for an empty one or a placeholder
// ("unknown_sn", "SOLVANE-UNKNOWN", any case) the serial recorded for the
// device at connect, when there is a non-empty one. Thread-safe.
std::string resolve_device_serial(std::string_view device_id, std::string_view reported);

BLEDeviceInfo device_info_from_message(std::string_view device_id, proto::DeviceInfo message);
DeviceBatteryStatus battery_status_from_message(const proto::BatteryStatus& message);
EEGData eeg_data_from_message(proto::EegData message);
// Accelerometer and gyroscope bytes alike become samples of three signed
// 16-bit little-endian values times their scale.
IMUData imu_data_from_message(proto::ImuData message);
PPGData ppg_data_from_message(proto::PpgData message);
AudioEvent audio_event_from_message(const proto::AudioEvent& message);

}  // namespace solvane::engine
