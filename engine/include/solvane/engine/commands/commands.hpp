// The argument-free device commands: each fills one body of a fresh envelope,
// takes the next message id and frames it. They cannot fail.
#pragma once

#include <cstdint>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine::commands {

// MCU commands.
FrameCommand get_device_info();
FrameCommand start_session();
FrameCommand stop_session();
FrameCommand snooze_session();
FrameCommand get_session_state();
FrameCommand get_runtime_info();
FrameCommand get_battery_status();
FrameCommand get_session_config();
FrameCommand get_sensor_config();
FrameCommand get_alarm_config();
FrameCommand get_record_ids();
FrameCommand factory_reset();
FrameCommand enter_pairing();
FrameCommand power_off();
FrameCommand sync_time();

// BT-chip commands.
FrameCommand bt_get_device_info();
FrameCommand get_audio_list();
FrameCommand get_ui_resource_list();
FrameCommand build_app_disconnect();
FrameCommand build_app_unbind();

// Whole milliseconds since 1970-01-01 UTC by the system clock, 0 before 1970.
std::uint64_t unix_time_ms();

}  // namespace solvane::engine::commands
