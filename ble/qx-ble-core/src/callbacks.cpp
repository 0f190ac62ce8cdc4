/*
 * Defines the seven process-wide callback slots and the helpers that log and deliver
 * connection-state, adapter-state and battery-level reports. Each slot is a heap object made on
 * first call and never freed, reached through leaked<Slot, Tag>; slots of the same type would
 * share one object unless they take different tags. The helpers format the address into a device
 * id only when the slot holds a callable.
 */
#include "solvane/qx_ble_core/callbacks.hpp"

#include <fmt/format.h>

#include "solvane/log/log.hpp"

namespace solvane::qx_ble_core {

namespace {
// Never destroyed: deliveries may run on other threads while the process exits.
// The tag keeps apart the statics of slots that share a type.
template <class Slot, int Tag = 0>
Slot& leaked() {
  // Function-local static initialisation runs once even when first calls come from several threads
  // at the same moment.
  static Slot* slot = new Slot();
  return *slot;
}
}  // namespace

CallbackSlot<std::uint8_t>& ADAPTER_STATE_CALLBACK() {
  return leaked<CallbackSlot<std::uint8_t>>();
}
CallbackSlot<ScanResult>& DEVICE_DISCOVERED_CALLBACK() {
  return leaked<CallbackSlot<ScanResult>>();
}
CallbackSlot<ScanResult>& MANUFACTURER_DATA_CALLBACK() {
  // Tag 1 because this slot has the same type as the device-discovered slot; with tag 0 both
  // functions would return one object.
  return leaked<CallbackSlot<ScanResult>, 1>();
}
CallbackSlot<std::string, std::uint8_t>& CONNECTION_STATE_CALLBACK() {
  return leaked<CallbackSlot<std::string, std::uint8_t>>();
}
CallbackSlot<std::string, std::vector<std::uint8_t>>& RECEIVED_DATA_CALLBACK() {
  return leaked<CallbackSlot<std::string, std::vector<std::uint8_t>>>();
}
CallbackSlot<std::string, std::uint8_t>& BATTERY_LEVEL_CALLBACK() {
  // Tag 1 because this slot has the same type as the connection-state slot.
  return leaked<CallbackSlot<std::string, std::uint8_t>, 1>();
}
CallbackSlot<BDAddr>& LINK_LOST_CALLBACK() { return leaked<CallbackSlot<BDAddr>>(); }

std::string debug(const BLEDeviceInfo& info) {
  // The doubled braces are fmt escapes for literal braces.
  return fmt::format(
      "BLEDeviceInfo {{ manufacturer: \"{}\", model: \"{}\", serial: \"{}\", hardware: "
      "\"{}\", firmware: \"{}\" }}",
      info.manufacturer, info.model, info.serial, info.hardware, info.firmware);
}

const char* debug_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Disconnecting: return "Disconnecting";
    case ConnectionState::Disconnected: return "Disconnected";
  }
  // Reached only for a byte outside the four enumerators, such as a ConnectionState cast from 7.
  return "Unknown";
}

void run_connection_state_callback(const BDAddr& address, ConnectionState state) {
  SOLVANE_LOG(solvane::log::Level::Debug, "qx_ble_core::callbacks",
              "run_connection_state_callback: {}, {}", address_text(address), debug_name(state));
  auto& slot = CONNECTION_STATE_CALLBACK();
  if (!slot.is_set()) return;
  // The byte is the enumerator's value, so Disconnected arrives as 3.
  slot.fire(address_text(address), static_cast<std::uint8_t>(state));
}

void run_adapter_state_callback(solvane::gattway::CentralAdapterState state) {
  SOLVANE_LOG(solvane::log::Level::Info, "qx_ble_core::callbacks", "run_adapter_state_callback: {}",
              solvane::gattway::debug(state));
  // A false result from fire is taken as the empty slot; the Info record above is written either
  // way.
  if (!ADAPTER_STATE_CALLBACK().fire(static_cast<std::uint8_t>(state))) {
    SOLVANE_LOG(solvane::log::Level::Error, "qx_ble_core::callbacks",
                "Adapter state callback is not set");
  }
}

void run_battery_level_callback(const BDAddr& address, std::uint8_t level) {
  // No log record and no range check here: the connect read passes only levels below 101, while
  // the notification task passes any first byte.
  auto& slot = BATTERY_LEVEL_CALLBACK();
  if (!slot.is_set()) return;
  slot.fire(address_text(address), level);
}

}  // namespace solvane::qx_ble_core
