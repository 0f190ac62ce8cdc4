// Adapter set-up and the central event listener.
//
// Threading: initialize_central_adapter runs as a task of the shared
// runtime; the listener it starts is a detached task of the same runtime.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>

#include "solvane/qx_ble_core/error.hpp"

namespace solvane::qx_ble_core {

// Opens the Bluetooth platform's first adapter, stores it with
// store_central_adapter and starts one more central event listener on it.
// Fails with "No Bluetooth adapters found." or the backend's error, leaving
// the state as it was. Installing the received-data hook is the caller's part.
asio::awaitable<std::expected<void, Error>> initialize_central_adapter();

}  // namespace solvane::qx_ble_core
