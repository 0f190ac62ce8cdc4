/*
 * Builds sensor-configuration bodies that switch EEG, IMU or PPG streaming on or off, and frames
 * one into an MCU message. The on builders check rates and bit masks and return error text on
 * failure. The off builders set only that sensor's sub-message. sensor_config_frame gives each
 * frame a fresh msg_id and uses build_mcu_frame rather than the request builders used elsewhere.
 */
#include "solvane/engine/commands/sensor_commands.hpp"

namespace solvane::engine::commands {

std::expected<proto::SensorConfig, std::string> eeg_on(std::uint32_t notch_filter,
                                                       std::int32_t sample_rate_hz) {
  if (sample_rate_hz != proto::EegSampleRate::EEG_SAMPLE_RATE_250HZ &&
      sample_rate_hz != proto::EegSampleRate::EEG_SAMPLE_RATE_256HZ) {
    return std::unexpected("sample_rate_hz must be 250 or 256");
  }
  // Bits 0x01, 0x02 and 0x04 sum to 7, so any value above 7 has an unknown bit set; for example, 5
  // passes and 8 fails.
  if (notch_filter > 7) {
    return std::unexpected("notch_filter must contain only EEG filter bits 0x01, 0x02, and 0x04");
  }
  proto::SensorConfig config;
  auto& eeg = config.eeg_config.emplace();
  eeg.eeg_subscription = true;
  eeg.sample_rate = sample_rate_hz;
  eeg.filter = notch_filter;
  return config;
}

proto::SensorConfig eeg_off() {
  proto::SensorConfig config;
  // EEG off differs from IMU and PPG off in that no field is set explicitly, so the subscription
  // flag stays at its default.
  config.eeg_config.emplace();  // present, every field at its default
  return config;
}

std::expected<proto::SensorConfig, std::string> imu_on(bool acc, bool gyro,
                                                       std::int32_t sample_rate) {
  if (sample_rate != proto::ImuSampleRate::IMU_SAMPLE_RATE_25HZ &&
      sample_rate != proto::ImuSampleRate::IMU_SAMPLE_RATE_50HZ &&
      sample_rate != proto::ImuSampleRate::IMU_SAMPLE_RATE_100HZ) {
    return std::unexpected("sample_rate must be 25, 50, or 100");
  }
  proto::SensorConfig config;
  auto& imu = config.imu_config.emplace();
  imu.acc_subscription = acc;
  imu.gyro_subscription = gyro;
  imu.sample_rate = sample_rate;
  return config;
}

proto::SensorConfig imu_off() {
  proto::SensorConfig config;
  config.imu_config.emplace().sample_rate = proto::ImuSampleRate::IMU_SAMPLE_RATE_OFF;
  return config;
}

std::expected<proto::SensorConfig, std::string> ppg_on(std::uint32_t mode,
                                                       std::int32_t report_rate_hz) {
  // The four mode bits sum to 15; for example, 3 (RAW and HR) passes and 16 fails.
  if (mode > 15) {
    return std::unexpected(
        "mode must contain only PPG mode bits RAW(1), HR(2), HRV(4), and SPO2(8)");
  }
  std::int32_t rate = 0;
  // Hertz values are mapped to the protocol's rate enum rather than sent as they are; since 0 is
  // accepted, ppg_on can also switch reporting off.
  switch (report_rate_hz) {
    case 0: rate = proto::PpgReportRate::PPG_REPORT_RATE_OFF; break;
    case 1: rate = proto::PpgReportRate::PPG_REPORT_RATE_1HZ; break;
    case 5: rate = proto::PpgReportRate::PPG_REPORT_RATE_5HZ; break;
    default: return std::unexpected("report_rate must be 0 (off), 1, or 5 Hz");
  }
  proto::SensorConfig config;
  auto& ppg = config.ppg_config.emplace();
  ppg.ppg_mode = mode;
  ppg.ppg_rate = rate;
  return config;
}

proto::SensorConfig ppg_off() {
  proto::SensorConfig config;
  config.ppg_config.emplace().ppg_rate = proto::PpgReportRate::PPG_REPORT_RATE_OFF;
  return config;
}

FrameCommand sensor_config_frame(proto::SensorConfig config) {
  proto::AppMcu message;
  // The msg_id is drawn at framing time, so each config frame gets its own id.
  message.msg_id = next_msg_id();
  message.sensor_config = std::move(config);
  return build_mcu_frame(std::move(message));
}

}  // namespace solvane::engine::commands
