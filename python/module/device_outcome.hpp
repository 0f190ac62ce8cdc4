// Outcomes of the device operations as the awaitables hand them to Python.
// Threading: on runtime workers; internal_error takes the interpreter lock.
#pragma once

#include <expected>
#include <string_view>

#include "binding/bridge.hpp"
#include "solvane/qx_ble_core/error.hpp"

namespace solvane::py::device {

// The awaitable internal-error exception, made as an ordinary error value
// (never thrown, never under a lock of the system).
bridge::Error internal_error(std::string_view message);

// () on success; a device id that is not an address, or an empty value
// where one was needed, gives the internal-error exception; any other error
// a RuntimeError with its display text.
bridge::Outcome unit_or_error(const std::expected<void, qx_ble_core::Error>& result);

}  // namespace solvane::py::device
