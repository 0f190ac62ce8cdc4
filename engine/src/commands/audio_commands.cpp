/*
 * Turns audio-control requests into MCU frames. Media actions are range-checked here, while volume
 * and focus changes are parsed from JSON. Each resulting body is placed in its own field of an
 * otherwise empty MCU envelope and then framed. Validation and parse failures come back as error
 * text in std::expected.
 */
#include "solvane/engine/commands/audio_commands.hpp"

#include <optional>
#include <utility>

#include "solvane/proto/json/message_readers.hpp"

namespace solvane::engine::commands {
namespace {

// A few numbers at most: always fits one frame.
template <class Body>
FrameCommand mcu_body(std::optional<Body> proto::AppMcu::*field, Body body) {
  proto::AppMcu message;
  // A pointer to member lets one helper fill whichever optional field of the envelope the caller
  // names.
  message.*field = std::move(body);
  return *build_mcu_request(std::move(message));
}

template <class Body>
std::expected<Body, std::string> read(proto::json::ReadResult<Body> body) {
  // A parse failure is turned into its text form, so every JSON entry point here reports errors as
  // a plain string.
  if (!body) return std::unexpected(body.error().to_string());
  return std::move(*body);
}

}  // namespace

std::expected<proto::BluetoothMediaControl, std::string> media_control(std::int32_t action) {
  // Zero gets a message listing the valid actions; other out-of-range values get a generic one.
  // For example, 0 and 5 both fail, but with different texts.
  if (action == 0) return std::unexpected("action must be PLAY(1), PAUSE(2), NEXT(3), or PREV(4)");
  if (action < 1 || action > 4) return std::unexpected("invalid Bluetooth media action");
  proto::BluetoothMediaControl body;
  body.action = action;
  return body;
}

std::expected<proto::VolumeAdjust, std::string> volume_adjust(std::string_view json) {
  return read(proto::json::volume_adjust_from_json_str(json));
}

std::expected<proto::AudioFocusChange, std::string> audio_focus_change(std::string_view json) {
  return read(proto::json::audio_focus_change_from_json_str(json));
}

FrameCommand audio_control_frame(proto::BluetoothMediaControl body) {
  return mcu_body(&proto::AppMcu::bluetooth_media_control, std::move(body));
}

FrameCommand audio_control_frame(proto::VolumeAdjust body) {
  return mcu_body(&proto::AppMcu::volume_adjust, std::move(body));
}

FrameCommand audio_control_frame(proto::AudioFocusChange body) {
  return mcu_body(&proto::AppMcu::audio_focus_change, std::move(body));
}

}  // namespace solvane::engine::commands
