/*
 * Builds the fixed requests the app sends to the MCU or BT chip. Each function fills one field of
 * an empty AppMcu or AppBt envelope and frames it. Most are marker requests whose field is a
 * BoolValue set to true. The rest carry a small fixed body: the current Unix time, a record-list
 * operation, a factory-reset verification pair, or a connection action.
 */
#include "solvane/engine/commands/commands.hpp"

#include <chrono>

namespace solvane::engine::commands {
namespace {

using proto::AppBt;
using proto::AppMcu;
using proto::BoolValue;

// Argument-free requests are a few bytes: they always fit one frame.
FrameCommand mcu(AppMcu message) { return *build_mcu_request(std::move(message)); }
FrameCommand bt(AppBt message) { return *build_bt_request(std::move(message)); }

// An envelope with one command marker set to true.
FrameCommand mcu_marker(std::optional<BoolValue> AppMcu::*field) {
  // The envelope starts with every optional absent, so the frame carries only the named marker.
  AppMcu message;
  (message.*field).emplace().value = true;
  return mcu(std::move(message));
}

FrameCommand bt_marker(std::optional<BoolValue> AppBt::*field) {
  AppBt message;
  (message.*field).emplace().value = true;
  return bt(std::move(message));
}

// Disconnect and unbind share this body and differ only in the action number.
FrameCommand app_connection_control(std::int32_t action) {
  AppBt message;
  message.app_connection_control.emplace().action = action;
  return bt(std::move(message));
}

}  // namespace

FrameCommand get_device_info() { return mcu_marker(&AppMcu::get_device_info); }
FrameCommand start_session() { return mcu_marker(&AppMcu::start_session); }
FrameCommand stop_session() { return mcu_marker(&AppMcu::stop_session); }
FrameCommand get_session_state() { return mcu_marker(&AppMcu::get_session_state); }
FrameCommand get_runtime_info() { return mcu_marker(&AppMcu::get_runtime_info); }
FrameCommand get_battery_status() { return mcu_marker(&AppMcu::get_battery_status); }
FrameCommand get_session_config() { return mcu_marker(&AppMcu::get_session_config); }
FrameCommand get_sensor_config() { return mcu_marker(&AppMcu::get_sensor_config); }
FrameCommand get_alarm_config() { return mcu_marker(&AppMcu::get_alarm_config); }
FrameCommand enter_pairing() { return mcu_marker(&AppMcu::enter_pairing); }
FrameCommand power_off() { return mcu_marker(&AppMcu::power_off); }

FrameCommand snooze_session() {
  AppMcu message;
  // The snooze body is left at its defaults; only its presence is set.
  message.snooze_session.emplace();
  return mcu(std::move(message));
}

FrameCommand get_record_ids() {
  AppMcu message;
  // The record operation holds one alternative; emplacing RecordListReq selects the list request,
  // the same field record_commands fills with open, read, remove or sync-complete bodies.
  message.sleep_record.emplace().operation.emplace<proto::RecordListReq>();
  return mcu(std::move(message));
}

FrameCommand factory_reset() {
  AppMcu message;
  auto& reset = message.factory_reset.emplace();
  // Both the verification text and the user verification code are set; the text comes from a
  // build-time macro.
  reset.verify_string = SOLVANE_FACTORY_RESET_TEXT;
  reset.verify_code = proto::FactoryResetVerifyCode::FACTORY_RESET_VERIFY_CODE_USER;
  return mcu(std::move(message));
}

std::uint64_t unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // duration_cast truncates toward zero, so a time 1.9 ms after the epoch becomes 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives 0 rather than a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

FrameCommand sync_time() {
  AppMcu message;
  message.sync_timestamp_ms = unix_time_ms();
  return mcu(std::move(message));
}

FrameCommand bt_get_device_info() {
  AppBt message;
  // Here get_device_info is assigned true directly rather than going through bt_marker like the
  // other BT markers.
  message.get_device_info = true;
  return bt(std::move(message));
}

FrameCommand get_audio_list() { return bt_marker(&AppBt::get_audio_list); }
FrameCommand get_ui_resource_list() { return bt_marker(&AppBt::get_ui_resource_list); }
FrameCommand build_app_disconnect() {
  return app_connection_control(proto::AppConnectionAction::DISCONNECT);
}
FrameCommand build_app_unbind() {
  return app_connection_control(proto::AppConnectionAction::UNBIND);
}

}  // namespace solvane::engine::commands
