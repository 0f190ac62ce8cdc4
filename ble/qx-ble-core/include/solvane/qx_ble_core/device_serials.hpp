// The recorded device serials: device id -> the peripheral's local name
// recorded at connect, the serial the engine falls back on when a device
// reports none.
// Kept apart from the rest of the BLE state so that the engine reaches it
// without compiling against the backend.
//
// Threading: both functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::qx_ble_core {

// Entries are replaced, never removed.
void record_device_serial(std::string device_id, std::string serial);
std::optional<std::string> recorded_device_serial(std::string_view device_id);

}  // namespace solvane::qx_ble_core
