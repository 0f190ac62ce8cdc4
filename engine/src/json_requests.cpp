/*
 * Turns a JSON text into a framed request for the BT or MCU chip. Each public function pairs one
 * reader with the envelope field its body goes in, and body_from_json reads, wraps and frames that
 * body through the shared request builders. Every failure, whether a refused text or an oversized
 * body, comes back as an error string instead of a frame.
 */
#include "solvane/engine/json_requests.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "solvane/engine/commands/factory_commands.hpp"
#include "solvane/proto/json/message_readers.hpp"

namespace solvane::engine {
namespace {

// A reader takes the JSON text and returns either the parsed body or an error that offers
// to_string.
template <class Message>
using Reader = proto::json::ReadResult<Message> (*)(std::string_view);

// Reads the body, then frames it. Strings, base64 data and packet lists come
// from the caller, so the body can outgrow one frame; that is refused before
// an id is taken, like a text the reader refuses.
template <class Envelope, class Message>
std::expected<FrameCommand, std::string> body_from_json(std::string_view json, Reader<Message> read,
                                                        std::optional<Message> Envelope::*field) {
  auto body = read(json);
  if (!body) return std::unexpected(body.error().to_string());
  // The envelope starts default-constructed and gets only the one optional field, set through the
  // member pointer.
  Envelope message;
  message.*field = std::move(*body);
  std::expected<FrameCommand, PayloadTooLarge> command;
  // AppMcu envelopes go to the MCU builder; every other envelope type goes to the BT builder.
  if constexpr (std::is_same_v<Envelope, proto::AppMcu>) {
    command = build_mcu_request(std::move(message));
  } else {
    command = build_bt_request(std::move(message));
  }
  // PayloadTooLarge becomes its message text, which names the byte count and the limit.
  if (!command) return std::unexpected(command.error().message());
  return std::move(*command);
}

}  // namespace

namespace json = proto::json;
using proto::AppBt;
using proto::AppMcu;

// Unlike the wrappers below, this request is built by the factory command code, which also takes
// through_mcu; only the reader's errors are turned into text here.
std::expected<FrameCommand, std::string> factory_bt_request_from_json(std::string_view json,
                                                                      bool through_mcu) {
  auto request = json::factory_bt_req_from_json(json);
  if (!request) return std::unexpected(request.error().to_string());
  return commands::build_factory_bt_request(std::move(*request), through_mcu);
}

std::expected<FrameCommand, std::string> audio_resource_request_from_json(std::string_view json) {
  // The BT-bound wrappers are this one, screen display, device info config and UI resource; the
  // others target the MCU.
  return body_from_json(json, json::audio_resource_req_from_json, &AppBt::audio_resource);
}

// An invalid session config returns the reader's error and consumes no msg_id.
std::expected<FrameCommand, std::string> set_session_config_from_json(std::string_view json) {
  return body_from_json(json, json::session_config_from_json, &AppMcu::session_config);
}

std::expected<FrameCommand, std::string> set_sensor_config_from_json(std::string_view json) {
  return body_from_json(json, json::sensor_config_from_json, &AppMcu::sensor_config);
}

std::expected<FrameCommand, std::string> set_alarm_config_from_json(std::string_view json) {
  return body_from_json(json, json::alarm_config_from_json, &AppMcu::set_alarm_config);
}

std::expected<FrameCommand, std::string> set_anc_setting_from_json(std::string_view json) {
  return body_from_json(json, json::anc_setting_from_json, &AppMcu::anc_setting);
}

std::expected<FrameCommand, std::string> audio_focus_change_from_json(std::string_view json) {
  return body_from_json(json, json::audio_focus_change_from_json_str, &AppMcu::audio_focus_change);
}

std::expected<FrameCommand, std::string> volume_adjust_from_json(std::string_view json) {
  return body_from_json(json, json::volume_adjust_from_json_str, &AppMcu::volume_adjust);
}

std::expected<FrameCommand, std::string> bluetooth_media_control_from_json(std::string_view json) {
  return body_from_json(json, json::bluetooth_media_control_from_json,
                        &AppMcu::bluetooth_media_control);
}

std::expected<FrameCommand, std::string> firmware_update_check_result_from_json(
    std::string_view json) {
  return body_from_json(json, json::firmware_update_check_result_from_json,
                        &AppMcu::firmware_update_check_result);
}

std::expected<FrameCommand, std::string> screen_display_request_from_json(std::string_view json) {
  return body_from_json(json, json::screen_display_req_from_json, &AppBt::screen_display);
}

std::expected<FrameCommand, std::string> bt_set_device_info_config_from_json(
    std::string_view json) {
  return body_from_json(json, json::device_info_config_from_json, &AppBt::device_info_config);
}

std::expected<FrameCommand, std::string> ui_resource_request_from_json(std::string_view json) {
  return body_from_json(json, json::ui_resource_req_from_json, &AppBt::ui_resource);
}

}  // namespace solvane::engine
