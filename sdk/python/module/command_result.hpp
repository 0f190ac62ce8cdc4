// The (msg_id, frame) pair every command builder returns to Python.
#pragma once

#include "binding/python.hpp"
#include "proto/msg_builder.hpp"

namespace solvane::py {

// A new 2-tuple (int, bytes), or null with the error set.
PyObject* command_result(const engine::FrameCommand& command);

}  // namespace solvane::py
