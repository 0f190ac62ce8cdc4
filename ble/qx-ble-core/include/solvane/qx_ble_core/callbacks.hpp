// The seven callback slots of the BLE core and what they carry.
//
// Threading: see CallbackSlot; the run_* functions may be called from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solvane/gattway/types.hpp"
#include "solvane/qx_ble_core/address.hpp"
#include "solvane/support/callback_slot.hpp"

namespace solvane::qx_ble_core {

using support::CallbackSlot;

// A discovered device as the scan reports it.
struct ScanResult {
  std::string id;                          // device id
  std::string name;                        // advertised local name, "N/A" when none
  std::vector<std::string> service_uuids;  // lower-case hyphenated
  std::int16_t rssi = 0;
  bool operator==(const ScanResult&) const = default;
};

// The standard Device Information texts of a device.
struct BLEDeviceInfo {
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string hardware;
  std::string firmware;
  bool operator==(const BLEDeviceInfo&) const = default;
};
// BLEDeviceInfo { manufacturer: "...", model: "...", ... }
std::string debug(const BLEDeviceInfo& info);

// The seven slots, created empty on first use and never destroyed.
// Adapter state: Unknown 0, PoweredOn 1, PoweredOff 2.
CallbackSlot<std::uint8_t>& ADAPTER_STATE_CALLBACK();
CallbackSlot<ScanResult>& DEVICE_DISCOVERED_CALLBACK();
CallbackSlot<ScanResult>& MANUFACTURER_DATA_CALLBACK();
// (device id, connection state: Connecting 0, Connected 1, Disconnecting 2,
// Disconnected 3).
CallbackSlot<std::string, std::uint8_t>& CONNECTION_STATE_CALLBACK();
// (device id, notified bytes), both owned by the callee.
CallbackSlot<std::string, std::vector<std::uint8_t>>& RECEIVED_DATA_CALLBACK();
// (device id, battery level as reported).
CallbackSlot<std::string, std::uint8_t>& BATTERY_LEVEL_CALLBACK();
// The address of a device whose link the platform reported down, before
// the Disconnected report; filled with the engine's clean-up.
CallbackSlot<BDAddr>& LINK_LOST_CALLBACK();

enum class ConnectionState : std::uint8_t {
  Connecting = 0,
  Connected = 1,
  Disconnecting = 2,
  Disconnected = 3
};
const char* debug_name(ConnectionState state);

// Debug record, then (address text, state byte) to CONNECTION_STATE_CALLBACK.
void run_connection_state_callback(const BDAddr& address, ConnectionState state);

// Info record, then the state byte to ADAPTER_STATE_CALLBACK; an Error
// record "Adapter state callback is not set" when the slot is empty.
void run_adapter_state_callback(solvane::gattway::CentralAdapterState state);

// Delivers (address text, level) to BATTERY_LEVEL_CALLBACK; the level is
// passed as given (callers that range-check do so themselves). The text is
// formatted only when a callable is set.
void run_battery_level_callback(const BDAddr& address, std::uint8_t level);

}  // namespace solvane::qx_ble_core
