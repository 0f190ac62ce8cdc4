// The state behind the manager and the adapters: one adapter per Bluetooth
// radio, each with one advertisement watcher, a peripheral map and an event
// channel.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "hub/adapter_manager.hpp"
#include "solvane/gattway/adapter.hpp"
#include "solvane/gattway/platform.hpp"
#include "winrt/utils.hpp"

namespace solvane::gattway {

// The platform watcher behind a plain lock, with the registration of the
// current scan's Received handler, and the radio the adapter was made from.
struct ScanWatcher {
  std::mutex mutex;
  std::shared_ptr<platform::AdvertisementWatcher> watcher;
  std::optional<platform::EventToken> received_token;
  std::shared_ptr<platform::Radio> radio;
};

// The manager's platform and timing, shared by its copies.
struct ManagerState {
  platform::Statics statics;
  Timing timing;
};

}  // namespace solvane::gattway
