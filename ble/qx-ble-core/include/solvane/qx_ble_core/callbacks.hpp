// Callback slots: one replaceable callable per kind of event, and the seven
// slots of the BLE core.
//
// Threading: every member may be called from any thread. A delivery copies
// a shared handle on the callable under the slot's read lock and calls it
// after releasing the lock, so a callable may replace its own slot, and a
// setter never waits for a delivery that waits in turn for something the
// setter holds (the Python interpreter lock). A replaced callable is
// released after the write lock is dropped; a delivery already running
// finishes with the callable it copied.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "solvane/gattway/types.hpp"
#include "solvane/qx_ble_core/address.hpp"

namespace solvane::qx_ble_core {

namespace detail {
// Logs an exception that escaped a callable; nothing unwinds into the
// delivering thread.
void report_callback_failure(std::exception_ptr error);
}  // namespace detail

template <class... Args>
class CallbackSlot {
 public:
  using Callable = std::function<void(Args...)>;

  void replace(Callable callable) {
    auto fresh = std::make_shared<const Callable>(std::move(callable));
    std::shared_ptr<const Callable> previous;
    {
      std::unique_lock lock(mutex_);
      previous = std::exchange(callable_, std::move(fresh));
    }
  }

  void empty() {
    std::shared_ptr<const Callable> previous;
    {
      std::unique_lock lock(mutex_);
      previous = std::exchange(callable_, nullptr);
    }
  }

  bool is_set() const {
    std::shared_lock lock(mutex_);
    return callable_ != nullptr;
  }

  // Calls the stored callable with the arguments, or drops them when the
  // slot is empty. Gives whether a callable was found.
  bool fire(Args... args) const {
    std::shared_ptr<const Callable> callable;
    {
      std::shared_lock lock(mutex_);
      callable = callable_;
    }
    if (!callable) return false;
    try {
      (*callable)(std::move(args)...);
    } catch (...) {
      detail::report_callback_failure(std::current_exception());
    }
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Callable> callable_;
};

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
