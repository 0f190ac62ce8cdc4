// The backend's handles: the manager that opens the Bluetooth platform, one
// adapter per Bluetooth radio (an advertisement watcher, a peripheral map and
// an event channel) and the peripherals an adapter has seen. Each handle is
// a shared pointer to state that only the backend sees, so that nothing
// compiled against this header compiles against the platform.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "solvane/gattway/error.hpp"
#include "solvane/gattway/timing.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/runtime/broadcast.hpp"

namespace solvane::gattway {

// The platform's entry points; the seam header (platform.hpp) defines them.
struct PlatformEntryPoints;
// State of the backend, defined in its sources.
class AdapterManager;
struct ScanWatcher;
struct PeripheralShared;
struct ManagerState;

// A subscriber reads every event sent after it subscribed; one that falls
// more than the channel's 16 slots behind is told how many it missed.
using EventStream = runtime::BroadcastReceiver<CentralEvent>;
using NotificationStream = runtime::BroadcastReceiver<ValueNotification>;

// A shared handle: copies refer to the same peripheral.
//
// Threading: every operation may be called from any thread; the awaitable
// ones run as tasks on the runtime. Platform handlers (connection status,
// PDU size, value changed) update the peripheral on platform threads.
class Peripheral {
 public:
  Peripheral(std::weak_ptr<AdapterManager> manager, BDAddr address,
             const PlatformEntryPoints& platform, Timing timing);

  PeripheralId id() const;
  // The same peripheral object: one the adapter dropped and a later one of
  // the same address differ.
  bool operator==(const Peripheral& other) const { return shared_ == other.shared_; }
  BDAddr address() const;

  asio::awaitable<Result<void>> connect() const;
  // BrEdr is refused; Le and Auto connect.
  asio::awaitable<Result<void>> connect_with_transport(GattTransport transport) const;
  asio::awaitable<Result<void>> disconnect() const;
  asio::awaitable<Result<void>> discover_services() const;
  asio::awaitable<Result<void>> pair() const;
  asio::awaitable<Result<Bytes>> read(const Characteristic& characteristic) const;
  asio::awaitable<Result<void>> write(const Characteristic& characteristic, Bytes value,
                                      WriteType type) const;
  asio::awaitable<Result<void>> subscribe(const Characteristic& characteristic) const;

  // A snapshot, field by field; not atomic across fields.
  PeripheralProperties properties() const;
  NotificationStream notifications() const;
  // Every discovered characteristic, ordered by uuid, then service uuid.
  std::set<Characteristic> characteristics() const;

  bool is_connected() const;
  std::uint16_t mtu() const;
  // Tasks waiting for the device lock now.
  std::size_t device_lock_waiting() const;

  // Address, properties, services and " connected" when connected.
  std::string to_string() const;

 private:
  // The backend's sources reach the state through it.
  friend struct PeripheralShared;
  std::shared_ptr<PeripheralShared> shared_;
};

// Cheap to copy; copies share everything.
class Adapter {
 public:
  Adapter(std::shared_ptr<AdapterManager> manager, std::shared_ptr<ScanWatcher> watcher);

  // Every event sent after this call.
  EventStream events() const;
  // Scans for every advertisement; only those naming all the filter's
  // services (or from an address that once did) reach the peripheral map.
  asio::awaitable<Result<void>> start_scan(ScanFilter filter) const;
  asio::awaitable<Result<void>> start_scan_with_transport(ScanFilter filter,
                                                          GattTransport transport) const;
  asio::awaitable<Result<void>> stop_scan() const;
  asio::awaitable<Result<Peripheral>> peripheral(PeripheralId id) const;
  std::string adapter_info() const { return "WinRT"; }

  // Opaque outside the backend; two adapters with the same manager are one.
  const std::shared_ptr<AdapterManager>& manager() const { return manager_; }
  std::string debug() const;

 private:
  std::shared_ptr<AdapterManager> manager_;
  std::shared_ptr<ScanWatcher> watcher_;
};

std::string debug(const std::vector<Adapter>& adapters);

// Holds the platform's entry points and the backend's timing; cheap to copy.
class Manager {
 public:
  explicit Manager(const PlatformEntryPoints& platform, Timing timing = {});
  // One adapter per Bluetooth radio, in the platform's order.
  asio::awaitable<Result<std::vector<Adapter>>> adapters() const;
  std::string debug() const { return "Manager"; }

 private:
  std::shared_ptr<const ManagerState> state_;
};

// A manager of the Bluetooth platform in use (use_bluetooth_platform, in
// platform.hpp), with its timing; none before one was set. May be called
// from any thread.
std::optional<Manager> bluetooth_manager();

}  // namespace solvane::gattway
