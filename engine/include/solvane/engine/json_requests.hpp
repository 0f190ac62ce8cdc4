// Device requests whose body the application gives as JSON text. A text the
// reader refuses takes no message id; the error is the reader's display text
// ("... at line {} column {}") or the frame builder's size refusal, and the
// Python layer raises either as ValueError.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine {

// A FactoryBtReq, to the BT chip, or inside a FactoryTestReq to the MCU.
std::expected<FrameCommand, std::string> factory_bt_request_from_json(std::string_view json,
                                                                      bool through_mcu);

// An AudioResourceReq in the `audio_resource` body of an AppBt.
std::expected<FrameCommand, std::string> audio_resource_request_from_json(std::string_view json);

// MCU commands: the message read becomes the one body of an AppMcu, present
// even when it holds only defaults.
std::expected<FrameCommand, std::string> set_session_config_from_json(std::string_view json);
std::expected<FrameCommand, std::string> set_sensor_config_from_json(std::string_view json);
std::expected<FrameCommand, std::string> set_alarm_config_from_json(std::string_view json);
std::expected<FrameCommand, std::string> set_anc_setting_from_json(std::string_view json);
std::expected<FrameCommand, std::string> audio_focus_change_from_json(std::string_view json);
std::expected<FrameCommand, std::string> volume_adjust_from_json(std::string_view json);
std::expected<FrameCommand, std::string> bluetooth_media_control_from_json(std::string_view json);
std::expected<FrameCommand, std::string> firmware_update_check_result_from_json(
    std::string_view json);

// BT-chip commands: the same, in an AppBt.
std::expected<FrameCommand, std::string> screen_display_request_from_json(std::string_view json);
std::expected<FrameCommand, std::string> bt_set_device_info_config_from_json(std::string_view json);
std::expected<FrameCommand, std::string> ui_resource_request_from_json(std::string_view json);

}  // namespace solvane::engine
