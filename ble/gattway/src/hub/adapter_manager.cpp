#include "hub/adapter_manager.hpp"

#include <fmt/format.h>

#include <mutex>

#include "solvane/log/log.hpp"

namespace solvane::gattway {
namespace {
// Named after this folder's former name; users filter their logs on it.
constexpr const char* kTarget = "gattway::common::adapter_manager";
}  // namespace

AdapterManager::Shard& AdapterManager::shard(const PeripheralId& id) const {
  return shards_[std::hash<PeripheralId>{}(id) % shards_.size()];
}

void AdapterManager::emit(CentralEvent event) {
  if (const auto* gone = std::get_if<event::DeviceDisconnected>(&event)) {
    std::optional<Peripheral> removed;  // dropped after the lock is released
    auto& s = shard(gone->id);
    std::unique_lock lock(s.mutex);
    if (auto it = s.peripherals.find(gone->id); it != s.peripherals.end()) {
      removed = std::move(it->second);
      s.peripherals.erase(it);
    }
  }
  if (!events_channel_.send(event)) {
    SOLVANE_LOG(log::Level::Trace, kTarget, "Lost central event, while nothing subscribed: {}",
                gattway::debug(event));
  }
}

std::optional<Peripheral> AdapterManager::peripheral(const PeripheralId& id) const {
  auto& s = shard(id);
  std::shared_lock lock(s.mutex);
  if (auto it = s.peripherals.find(id); it != s.peripherals.end()) return it->second;
  return std::nullopt;
}

std::vector<Peripheral> AdapterManager::peripherals() const {
  std::vector<Peripheral> out;
  for (auto& s : shards_) {
    std::shared_lock lock(s.mutex);
    for (const auto& [id, p] : s.peripherals) out.push_back(p);
  }
  return out;
}

platform::Status AdapterManager::add_peripheral(
    const platform::AdvertisementReceivedEventArgs& args) {
  auto raw = args.bluetooth_address();
  if (!raw) return std::unexpected(raw.error());
  auto address = BDAddr::from_u64(*raw);
  if (!address) return {};  // wider than 48 bits: not an address we can name
  const PeripheralId id{*address};
  auto& s = shard(id);
  // Find-or-insert and the update run under one exclusive lock, so two
  // handlers racing on a new address insert one peripheral and announce it
  // once.
  std::unique_lock lock(s.mutex);
  auto [it, inserted] =
      s.peripherals.try_emplace(id, weak_from_this(), *address, statics_, timing_);
  update_from_advertisement(it->second, args);
  if (inserted) {
    emit(event::DeviceDiscovered{id});
  } else {
    emit(event::DeviceUpdated{id});
  }
  return {};
}

std::string AdapterManager::debug() const {
  std::vector<std::string> entries;
  for (const auto& p : peripherals()) entries.push_back(p.id().debug() + ": " + p.to_string());
  return fmt::format(
      "AdapterManager {{ peripherals: {{{}}}, events_channel: Sender {{ receivers: {} }} }}",
      fmt::join(entries, ", "), events_channel_.receiver_count());
}

}  // namespace solvane::gattway
