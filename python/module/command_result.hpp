// The (msg_id, frame) pair every command builder returns to Python.
#pragma once

#include <expected>
#include <string>

#include "binding/python.hpp"
#include "solvane/engine/msg_builder.hpp"

namespace solvane::py {

// A new 2-tuple (int, bytes), or null with the error set.
PyObject* command_result(const engine::FrameCommand& command);

// The command, or ValueError with the builder's refusal: a check's fixed
// text, the JSON reader's text or the frame size refusal.
PyObject* command_result(const std::expected<engine::FrameCommand, std::string>& command);
PyObject* command_result(
    const std::expected<engine::FrameCommand, engine::PayloadTooLarge>& command);

}  // namespace solvane::py
