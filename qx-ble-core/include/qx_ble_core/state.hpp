// Process-wide BLE state that the device engine reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx_ble_core {

// DEVICE_SERIALS: device id -> the peripheral's local name recorded at
// connect. Empty until a connect fills it; entries are replaced, never
// removed. Thread-safe (reader-writer lock).
void record_device_serial(std::string device_id, std::string serial);
std::optional<std::string> recorded_device_serial(std::string_view device_id);

}  // namespace qx_ble_core
