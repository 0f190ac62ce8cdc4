// The backend's manager and adapters: one adapter per Bluetooth radio, each
// with one advertisement watcher, a peripheral map and an event channel.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "solvane/gattway/common/adapter_manager.hpp"
#include "solvane/gattway/error.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/gattway/winrt/utils.hpp"
#include "solvane/sim_platform/platform.hpp"

namespace solvane::gattway {

// The platform watcher behind a plain lock, with the registration of the
// current scan's Received handler.
struct ScanWatcher {
  std::mutex mutex;
  std::shared_ptr<sim_platform::AdvertisementWatcher> watcher;
  std::optional<sim_platform::EventToken> received_token;
};

// Cheap to copy; copies share everything.
class Adapter {
 public:
  Adapter(std::shared_ptr<AdapterManager> manager, std::shared_ptr<ScanWatcher> watcher,
          std::shared_ptr<sim_platform::Radio> radio)
      : manager_(std::move(manager)), watcher_(std::move(watcher)), radio_(std::move(radio)) {}

  // Every event sent after this call.
  EventStream events() const { return manager_->subscribe(); }
  // Scans for every advertisement; only those naming all the filter's
  // services (or from an address that once did) reach the peripheral map.
  asio::awaitable<Result<void>> start_scan(ScanFilter filter) const;
  asio::awaitable<Result<void>> start_scan_with_transport(ScanFilter filter,
                                                          GattTransport transport) const;
  asio::awaitable<Result<void>> stop_scan() const;
  asio::awaitable<Result<Peripheral>> peripheral(PeripheralId id) const;
  std::string adapter_info() const { return "WinRT"; }

  const std::shared_ptr<AdapterManager>& manager() const { return manager_; }
  std::string debug() const;

 private:
  std::shared_ptr<AdapterManager> manager_;
  std::shared_ptr<ScanWatcher> watcher_;
  std::shared_ptr<sim_platform::Radio> radio_;
};

std::string debug(const std::vector<Adapter>& adapters);

// Holds the platform's entry points and the backend's timing.
class Manager {
 public:
  explicit Manager(sim_platform::Statics statics, Timing timing = {})
      : statics_(std::move(statics)), timing_(timing) {}
  // One adapter per Bluetooth radio, in the platform's order.
  asio::awaitable<Result<std::vector<Adapter>>> adapters() const;
  std::string debug() const { return "Manager"; }

 private:
  sim_platform::Statics statics_;
  Timing timing_;
};

}  // namespace solvane::gattway
