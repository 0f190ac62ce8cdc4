// The state of a peripheral that an adapter has seen: what its
// advertisements said and, once connected, its connection, services and
// notification channel.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "locked.hpp"
#include "solvane/gattway/adapter.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/runtime/async_mutex.hpp"
#include "solvane/runtime/broadcast.hpp"
#include "winrt/ble/device.hpp"
#include "winrt/utils.hpp"

namespace solvane::gattway {

inline constexpr std::size_t kChannelSlots = 16;

struct PeripheralShared {
  PeripheralShared(std::weak_ptr<AdapterManager> m, BDAddr a, platform::Statics s, Timing t)
      : manager(std::move(m)), statics(std::move(s)), timing(t), address(a) {}

  const std::weak_ptr<AdapterManager> manager;
  const platform::Statics statics;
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

  // The state behind a handle.
  static const std::shared_ptr<PeripheralShared>& of(const Peripheral& peripheral) {
    return peripheral.shared_;
  }
};

// Applies one advertisement (platform thread, inside the map shard's lock).
void update_from_advertisement(const Peripheral& peripheral,
                               const platform::AdvertisementReceivedEventArgs& args);

}  // namespace solvane::gattway
