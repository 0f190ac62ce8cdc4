// The sensor switches: the sensor configuration each one sends, checked, and
// its frame. A switch is one sensor_config write, ended by the write itself;
// no answer is awaited.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::engine::commands {

// An out-of-range argument gives the text the caller raises as ValueError.
std::expected<proto::SensorConfig, std::string> eeg_on(std::uint32_t notch_filter,
                                                       std::int32_t sample_rate_hz);
proto::SensorConfig eeg_off();
std::expected<proto::SensorConfig, std::string> imu_on(bool acc, bool gyro,
                                                       std::int32_t sample_rate);
proto::SensorConfig imu_off();
std::expected<proto::SensorConfig, std::string> ppg_on(std::uint32_t mode,
                                                       std::int32_t report_rate_hz);
proto::SensorConfig ppg_off();

// Takes the next message id: build it when the write starts, so ids follow
// the order in which writes go out.
FrameCommand sensor_config_frame(proto::SensorConfig config);

}  // namespace solvane::engine::commands
