// A peripheral that an adapter has seen: what its advertisements said and,
// once connected, its connection, services and notification channel.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "solvane/gattway/common/locked.hpp"
#include "solvane/gattway/error.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/gattway/winrt/ble/device.hpp"
#include "solvane/gattway/winrt/utils.hpp"
#include "solvane/runtime/async_mutex.hpp"
#include "solvane/runtime/broadcast.hpp"
#include "solvane/sim_platform/platform.hpp"

namespace solvane::gattway {

class AdapterManager;

using NotificationStream = runtime::BroadcastReceiver<ValueNotification>;

inline constexpr std::size_t kChannelSlots = 16;

struct PeripheralShared {
  PeripheralShared(std::weak_ptr<AdapterManager> m, BDAddr a, sim_platform::Statics s, Timing t)
      : manager(std::move(m)), statics(std::move(s)), timing(t), address(a) {}

  const std::weak_ptr<AdapterManager> manager;
  const sim_platform::Statics statics;
  const Timing timing;

  // Filled by discovery, emptied by disconnect; never locked across a wait.
  mutable std::mutex services_mutex;
  std::map<Uuid, BLEService> services;

  runtime::BroadcastSender<ValueNotification> notifications =
      runtime::broadcast_sender<ValueNotification>(kChannelSlots);

  // Serialises connect, disconnect, discovery, pairing and subscription.
  runtime::AsyncMutex device_lock;
  std::unique_ptr<BLEConnection> device;  // guarded by device_lock

  Locked<std::optional<std::string>> local_name;
  Locked<std::optional<std::string>> advertisement_name;
  Locked<std::optional<std::int16_t>> tx_power_level;
  Locked<std::optional<std::int16_t>> rssi;
  Locked<std::map<std::uint16_t, Bytes>> manufacturer_data;
  Locked<std::map<Uuid, Bytes>> service_data;
  Locked<std::set<Uuid>> advertised_services;
  Locked<std::optional<AddressType>> address_type;
  Locked<std::optional<std::uint32_t>> class_of_device;

  const BDAddr address;
  std::atomic<std::uint16_t> mtu{23};
  std::atomic<bool> connected{false};
};

// A shared handle: copies refer to the same peripheral.
//
// Threading: every operation may be called from any thread; the awaitable
// ones run as tasks on the runtime. Platform handlers (connection status,
// PDU size, value changed) update the peripheral on platform threads.
class Peripheral {
 public:
  Peripheral(std::weak_ptr<AdapterManager> manager, BDAddr address, sim_platform::Statics statics,
             Timing timing);

  PeripheralId id() const { return PeripheralId{shared_->address}; }
  // The same peripheral object: one the adapter dropped and a later one of
  // the same address differ.
  bool operator==(const Peripheral& other) const { return shared_ == other.shared_; }
  BDAddr address() const { return shared_->address; }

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

  bool is_connected() const { return shared_->connected.load(); }
  std::uint16_t mtu() const { return shared_->mtu.load(); }
  // Tasks waiting for the device lock now.
  std::size_t device_lock_waiting() const { return shared_->device_lock.waiting(); }

  // Hands the event to the adapter manager, if it still exists.
  void emit_event(CentralEvent event) const;
  // Applies one advertisement (platform thread, inside the map shard's lock).
  void update_from_advertisement(const sim_platform::AdvertisementReceivedEventArgs& args) const;

  // Address, properties, services and " connected" when connected.
  std::string to_string() const;

 private:
  std::shared_ptr<PeripheralShared> shared_;
};

}  // namespace solvane::gattway
