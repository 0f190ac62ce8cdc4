// The shared state of an adapter: its peripheral map and its event channel.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "solvane/gattway/types.hpp"
#include "solvane/gattway/winrt/peripheral.hpp"
#include "solvane/runtime/broadcast.hpp"

namespace solvane::gattway {

// A subscriber reads every event sent after it subscribed; one that falls
// more than the channel's 16 slots behind is told how many it missed.
using EventStream = runtime::BroadcastReceiver<CentralEvent>;

// Threading: all members may be called from any thread; the Received and
// StateChanged handlers call them on platform threads.
class AdapterManager : public std::enable_shared_from_this<AdapterManager> {
 public:
  AdapterManager(sim_platform::Statics statics, Timing timing)
      : statics_(std::move(statics)), timing_(timing) {}

  // Sends the event to every receiver; DeviceDisconnected first removes the
  // peripheral from the map. Must not run under a shard lock.
  void emit(CentralEvent event);
  EventStream subscribe() const { return events_channel_.subscribe(); }

  std::optional<Peripheral> peripheral(const PeripheralId& id) const;
  std::vector<Peripheral> peripherals() const;

  // Adds or updates the advertiser's peripheral (Received path). Emits
  // DeviceDiscovered only when this call inserted it.
  sim_platform::Status add_peripheral(const sim_platform::AdvertisementReceivedEventArgs& args);

  std::string debug() const;

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<PeripheralId, Peripheral> peripherals;
  };
  Shard& shard(const PeripheralId& id) const;

  sim_platform::Statics statics_;
  Timing timing_;
  mutable std::array<Shard, 16> shards_;
  runtime::BroadcastSender<CentralEvent> events_channel_ =
      runtime::broadcast_sender<CentralEvent>(kChannelSlots);
};

}  // namespace solvane::gattway
