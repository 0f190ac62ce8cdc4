/*
 * Converts decoded device messages into the SDK's device info, battery, EEG, IMU, PPG and
 * audio-event values, moving strings and buffers out of messages taken by value. Percentages are
 * capped at 100, and non-positive sample rates are replaced (256 for EEG, 0 for IMU). A reported
 * serial is trimmed and, when it is empty or a placeholder, replaced by the device's recorded
 * serial if there is one. IMU bytes are decoded into scaled three-axis samples, and the raw bytes
 * are kept.
 */
#include "solvane/engine/stream_data.hpp"

#include <cstring>
#include <utility>

#include "solvane/qx_ble_core/device_serials.hpp"
#include "solvane/support/utf8.hpp"

namespace solvane::engine {
namespace {

// Values over 100 become 100, so a reported 250 gives 100, and the cast to uint8 cannot wrap.
std::uint8_t cap_percent(std::uint32_t value) {
  return static_cast<std::uint8_t>(value > 100 ? 100 : value);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Strips whitespace code points from both ends. An invalid UTF-8 sequence at either end stops the
// trimming and stays in the result.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    const support::Utf8Scalar c = support::utf8_scalar_at(s);
    if (!c.valid || !is_unicode_space(c.code)) break;
    s.remove_prefix(c.length);
  }
  while (!s.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = s.size() - 1;
    // Walks back over continuation bytes (10xxxxxx), at most three, since a UTF-8 code point has
    // at most four bytes. For U+3000, encoded E3 80 80, start stops on E3.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4) {
      --start;
    }
    const support::Utf8Scalar c = support::utf8_scalar_at(s.substr(start));
    // A sequence that does not end exactly at the end of the view, such as stray continuation
    // bytes, ends the trim just as an invalid one does.
    if (!c.valid || start + c.length != s.size() || !is_unicode_space(c.code)) break;
    s.remove_suffix(c.length);
  }
  return s;
}

// Only A–Z are folded, so every other byte, non-ASCII included, must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each six bytes are three little-endian int16 axes, x then y then z, each multiplied by scale.
// Trailing bytes short of a whole sample are dropped. With scale 0.5, bytes FE FF give -2 × 0.5 =
// -1.
std::vector<SensorSample3D> samples_of(const proto::Bytes& bytes, float scale) {
  std::vector<SensorSample3D> samples;
  samples.reserve(bytes.size() / 6);
  for (std::size_t i = 0; i + 6 <= bytes.size(); i += 6) {
    auto axis = [&](std::size_t at) {
      const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at]) |
                                                 (static_cast<std::uint16_t>(bytes[at + 1]) << 8));
      return static_cast<float>(raw) * scale;
    };
    samples.push_back({axis(i), axis(i + 2), axis(i + 4)});
  }
  return samples;
}

}  // namespace

std::string resolve_device_serial(std::string_view device_id, std::string_view reported) {
  const std::string_view trimmed = trim_unicode(reported);
  // Placeholders match after trimming and regardless of ASCII case, so " Unknown_SN " also falls
  // back.
  if (trimmed.empty() || equals_ascii_ci(trimmed, "unknown_sn") ||
      equals_ascii_ci(trimmed, "SOLVANE-UNKNOWN")) {
    // When no non-empty serial is recorded, the trimmed report is returned as it is, placeholder
    // or empty.
    if (auto recorded = qx_ble_core::recorded_device_serial(device_id);
        recorded && !recorded->empty()) {
      return std::move(*recorded);
    }
  }
  return std::string(trimmed);
}

BLEDeviceInfo device_info_from_message(std::string_view device_id, proto::DeviceInfo message) {
  return BLEDeviceInfo{
      .manufacturer = "Quorvex",
      .model = std::move(message.model),
      .serial = resolve_device_serial(device_id, message.serial_number),
      .hardware = std::move(message.hardware_version),
      .firmware = std::move(message.firmware_version),
  };
}

DeviceBatteryStatus battery_status_from_message(const proto::BatteryStatus& message) {
  return {cap_percent(message.level), message.charging, message.low_battery};
}

EEGData eeg_data_from_message(proto::EegData message) {
  EEGData data;
  data.seq_num = message.seq_num;
  data.timestamp_ms = message.timestamp_ms;
  data.sample_rate_hz =
      message.sample_rate_hz > 0 ? static_cast<std::uint32_t>(message.sample_rate_hz) : 256;
  data.filter = message.filter;
  data.is_filtered = message.filter != 0;
  if (message.electrode_status) {
    // lead_off true maps to 1 and false to 2. With no electrode status, both fields keep the
    // EEGData defaults.
    data.lead_off_status = message.electrode_status->lead_off ? 1 : 2;
    data.signal_quality = static_cast<std::uint8_t>(message.electrode_status->signal_quality);
  }
  data.eeg_voltages = std::move(message.eeg_voltages);
  return data;
}

IMUData imu_data_from_message(proto::ImuData message) {
  IMUData data;
  data.seq_num = message.seq_num;
  data.timestamp_ms = message.timestamp_ms;
  data.sample_rate = message.sample_rate > 0 ? static_cast<std::uint32_t>(message.sample_rate) : 0;
  data.acc_scale = message.acc_scale;
  data.gyro_scale = message.gyro_scale;
  // Samples are decoded before the byte buffers are moved into data, because samples_of reads the
  // message's buffers.
  data.acc_samples = samples_of(message.acc_data, message.acc_scale);
  data.gyro_samples = samples_of(message.gyro_data, message.gyro_scale);
  data.acc_data = std::move(message.acc_data);
  data.gyro_data = std::move(message.gyro_data);
  return data;
}

PPGData ppg_data_from_message(proto::PpgData message) {
  PPGData data;
  data.seq_num = message.seq_num;
  data.timestamp_ms = message.timestamp_ms;
  data.raw_sample_rate_hz = message.raw_sample_rate_hz;
  data.mode = message.mode;
  // Without a report, only the header fields are set, and the rest keep the PPGData defaults.
  if (!message.report) return data;
  proto::PpgReport& report = *message.report;
  data.contact_state = report.contact > 0 ? static_cast<std::uint8_t>(report.contact) : 0;
  if (report.hr) {
    // hr arrives in tenths: 725 gives 72.5.
    data.heart_rate = static_cast<float>(report.hr->hr) / 10.0f;
    data.hr_confidence = cap_percent(report.hr->confidence);
  }
  if (report.hrv) {
    data.rr_intervals = std::move(report.hrv->rr_intervals);
    data.hrv_confidence = cap_percent(report.hrv->confidence);
  }
  if (report.spo2) {
    data.spo2 = cap_percent(report.spo2->spo2);
    data.spo2_confidence = cap_percent(report.spo2->confidence);
  }
  // Each RawData is split across three parallel vectors, so entry i of each vector comes from the
  // same reading.
  data.raw_green.reserve(report.raw.size());
  data.raw_ir.reserve(report.raw.size());
  data.raw_red.reserve(report.raw.size());
  for (const proto::RawData& raw : report.raw) {
    data.raw_green.push_back(raw.green);
    data.raw_ir.push_back(raw.ir);
    data.raw_red.push_back(raw.red);
  }
  return data;
}

AudioEvent audio_event_from_message(const proto::AudioEvent& message) {
  AudioEvent event;
  event.timestamp = message.timestamp;
  event.event_type = message.type;
  event.volume_target = message.volume_target;
  event.playback_state = message.playback_state;
  event.volume = message.volume;
  if (message.anc) event.anc = AudioAncSetting{message.anc->mode, message.anc->level};
  return event;
}

}  // namespace solvane::engine
