// The audio controls sent as awaited requests (control_bluetooth_audio,
// adjust_volume, notify_audio_focus_change). Each body is checked at the
// call and framed only when the request's operation first runs: message ids
// then follow the order in which requests go out, and a call that starts
// nothing (refused, or made outside an event loop) takes none.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::engine::commands {

// Refuses action 0 ("action must be PLAY(1), PAUSE(2), NEXT(3), or PREV(4)")
// and any other value outside 1..4 ("invalid Bluetooth media action").
std::expected<proto::BluetoothMediaControl, std::string> media_control(std::int32_t action);

// The body read from JSON text, or the reader's display text.
std::expected<proto::VolumeAdjust, std::string> volume_adjust(std::string_view json);
std::expected<proto::AudioFocusChange, std::string> audio_focus_change(std::string_view json);

// Takes the next message id and frames the body, the one set field of an
// AppMcu, for the MCU.
FrameCommand audio_control_frame(proto::BluetoothMediaControl body);
FrameCommand audio_control_frame(proto::VolumeAdjust body);
FrameCommand audio_control_frame(proto::AudioFocusChange body);

}  // namespace solvane::engine::commands
