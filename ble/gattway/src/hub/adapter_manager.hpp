// The hub of an adapter: its peripheral map, which the advertisement
// handler fills, and its event channel, through which the adapter, its
// peripherals and its radio report.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "solvane/gattway/adapter.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/runtime/broadcast.hpp"
#include "winrt/peripheral.hpp"

namespace solvane::gattway {

// Threading: all members may be called from any thread; the Received and
// StateChanged handlers call them on platform threads.
class AdapterManager : public std::enable_shared_from_this<AdapterManager> {
 public:
  AdapterManager(platform::Statics statics, Timing timing)
      : statics_(std::move(statics)), timing_(timing) {}

  // Sends the event to every receiver; DeviceDisconnected first removes the
  // peripheral from the map. Must not run under a shard lock.
  void emit(CentralEvent event);
  EventStream subscribe() const { return events_channel_.subscribe(); }

  std::optional<Peripheral> peripheral(const PeripheralId& id) const;
  std::vector<Peripheral> peripherals() const;

  // Adds or updates the advertiser's peripheral (Received path). Emits
  // DeviceDiscovered only when this call inserted it.
  platform::Status add_peripheral(const platform::AdvertisementReceivedEventArgs& args);

  std::string debug() const;

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<PeripheralId, Peripheral> peripherals;
  };
  Shard& shard(const PeripheralId& id) const;

  platform::Statics statics_;
  Timing timing_;
  mutable std::array<Shard, 16> shards_;
  runtime::BroadcastSender<CentralEvent> events_channel_ =
      runtime::broadcast_sender<CentralEvent>(kChannelSlots);
};

}  // namespace solvane::gattway
