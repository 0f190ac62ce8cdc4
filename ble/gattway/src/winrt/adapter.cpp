/*
 * Implements the manager and its adapters on the platform radio API. Manager::adapters lists the
 * radios and, for each Bluetooth radio, makes one advertisement watcher and an AdapterManager. It
 * also registers a state handler on that radio, which emits StateUpdate events. start_scan clears
 * the platform's service filter, sets active scanning and swaps in a single Received handler; that
 * handler filters by service and passes matches to AdapterManager::add_peripheral. stop_scan stops
 * the watcher and removes the handler, and ScanWatcher's mutex orders these calls on each adapter.
 */
#include "winrt/adapter.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "solvane/log/log.hpp"

namespace solvane::gattway {
namespace {

// State of one scan's Received handler.
struct ReceivedFilter {
  std::vector<platform::Guid> services;
  std::mutex mutex;
  // Addresses that once advertised every wanted service; later advertisements from these addresses
  // pass even when they lack those services.
  std::set<std::uint64_t> matched_addresses;
  // Shared with the adapter, so the handler keeps the AdapterManager alive for as long as the
  // platform holds it.
  std::shared_ptr<AdapterManager> manager;
};

std::vector<platform::Guid> advertised_services(
    const platform::AdvertisementReceivedEventArgs& args) {
  std::vector<platform::Guid> out;
  auto adv = args.advertisement();
  // A failed or null step at any level yields an empty or partial list rather than an error.
  if (!adv || !*adv) return out;
  auto list = (*adv)->service_uuids();
  if (!list || !*list) return out;
  auto n = (*list)->size();
  if (!n) return out;
  for (std::uint32_t i = 0; i < *n; ++i) {
    // Entries whose lookup fails are skipped.
    if (auto g = (*list)->get_at(i)) out.push_back(*g);
  }
  return out;
}

// Platform thread, one advertisement at a time per watcher.
platform::Status on_received(ReceivedFilter& filter,
                             const platform::AdvertisementReceivedEventArgs& args) {
  auto address = args.bluetooth_address();
  if (!address) return std::unexpected(address.error());
  // An empty service list lets every advertisement through to add_peripheral.
  if (!filter.services.empty()) {
    const auto advertised = advertised_services(args);
    bool all = true;
    for (const auto& wanted : filter.services) {
      if (std::find(advertised.begin(), advertised.end(), wanted) == advertised.end()) {
        all = false;
        break;
      }
    }
    // The lock covers only the address set; the service check runs before it, and add_peripheral
    // runs after it is released.
    std::lock_guard lock(filter.mutex);
    if (all) {
      // With a filter of {A, B}, an advertisement carrying A, B and C records the address, and a
      // later advertisement from that address carrying only A still passes.
      filter.matched_addresses.insert(*address);
    } else if (!filter.matched_addresses.contains(*address)) {
      return {};
    }
  }
  return filter.manager->add_peripheral(args);
}

CentralAdapterState adapter_state(const platform::Radio& radio) {
  auto state = radio.state();
  if (state && *state == platform::RadioState::On) return CentralAdapterState::PoweredOn;
  if (state && *state == platform::RadioState::Off) return CentralAdapterState::PoweredOff;
  return CentralAdapterState::Unknown;
}

}  // namespace

Manager::Manager(const PlatformEntryPoints& platform, Timing timing)
    : state_(std::make_shared<const ManagerState>(platform.statics, timing)) {}

asio::awaitable<Result<std::vector<Adapter>>> Manager::adapters() const {
  // Held by the task: the handle it was started from may go first.
  const auto state = state_;
  const platform::Statics& statics = state->statics;
  auto op = statics.get_radios_async();
  if (!op) co_return std::unexpected(platform_failure(op.error()));
  auto radios = co_await await_op(*op);
  if (!radios) co_return std::unexpected(platform_failure(radios.error()));
  std::vector<Adapter> adapters;
  for (const auto& radio : *radios) {
    if (!radio) continue;
    auto kind = radio->kind();
    if (!kind || *kind != platform::RadioKind::Bluetooth) continue;
    auto watcher =
        statics.create_advertisement_watcher(std::make_shared<platform::AdvertisementFilter>());
    // A call that succeeds but returns a null object becomes the no_object error, so the single
    // check below covers both cases.
    if (watcher && !*watcher) watcher = std::unexpected(no_object());
    // A failure on any Bluetooth radio ends the whole call and discards the adapters already
    // built.
    if (!watcher) co_return std::unexpected(platform_failure(watcher.error()));
    auto scan = std::make_shared<ScanWatcher>();
    scan->watcher = *watcher;
    scan->radio = radio;
    auto manager = std::make_shared<AdapterManager>(statics, state->timing);
    // The handler holds its own shared reference to the AdapterManager, so state events can still
    // be emitted through it.
    auto token = radio->add_state_changed([manager](const platform::Radio& r) -> platform::Status {
      manager->emit(event::StateUpdate{adapter_state(r)});
      return {};
    });
    if (!token) {
      // The adapter still works, only without state reports.
      std::fprintf(stderr, "radio.StateChanged error: %s\n",
                   platform_display(token.error()).c_str());
    }
    adapters.emplace_back(std::move(manager), std::move(scan));
  }
  co_return adapters;
}

Adapter::Adapter(std::shared_ptr<AdapterManager> manager, std::shared_ptr<ScanWatcher> watcher)
    : manager_(std::move(manager)), watcher_(std::move(watcher)) {}

EventStream Adapter::events() const { return manager_->subscribe(); }

asio::awaitable<Result<void>> Adapter::start_scan(ScanFilter filter) const {
  // Holding the watcher mutex keeps start_scan and stop_scan on the same adapter from interleaving
  // their changes to the watcher and its handler token.
  std::lock_guard lock(watcher_->mutex);
  auto& watcher = *watcher_->watcher;
  // The platform sees every advertisement; the handler filters.
  auto platform_filter = watcher.advertisement_filter();
  if (platform_filter && !*platform_filter) platform_filter = std::unexpected(no_object());
  if (!platform_filter) co_return std::unexpected(platform_failure(platform_filter.error()));
  auto advertisement = (*platform_filter)->advertisement();
  if (advertisement && !*advertisement) advertisement = std::unexpected(no_object());
  if (!advertisement) co_return std::unexpected(platform_failure(advertisement.error()));
  auto uuids = (*advertisement)->service_uuids();
  if (uuids && !*uuids) uuids = std::unexpected(no_object());
  if (!uuids) co_return std::unexpected(platform_failure(uuids.error()));
  // Clearing the platform's service list means the platform filters nothing; the wanted services
  // go to the handler instead.
  if (auto cleared = (*uuids)->clear(); !cleared) {
    co_return std::unexpected(platform_failure(cleared.error()));
  }
  if (auto mode = watcher.set_scanning_mode(platform::ScanningMode::Active); !mode) {
    co_return std::unexpected(platform_failure(mode.error()));
  }
  (void)watcher.set_allow_extended_advertisements(true);
  // One live handler per watcher: every earlier scan's handler would see each
  // advertisement again.
  if (watcher_->received_token) {
    (void)watcher.remove_received(*watcher_->received_token);
    watcher_->received_token.reset();
  }
  // Each scan gets a fresh filter state, so addresses matched during an earlier scan do not carry
  // over.
  auto state = std::make_shared<ReceivedFilter>();
  state->services = uuids_to_guids(filter.services);
  state->manager = manager_;
  auto token = watcher.add_received([state](const platform::AdvertisementWatcher&,
                                            const platform::AdvertisementReceivedEventArgs& args) {
    return on_received(*state, args);
  });
  if (!token) co_return std::unexpected(platform_failure(token.error()));
  // The token is stored before start, so the next start_scan or stop_scan removes this handler
  // even if start fails.
  watcher_->received_token = *token;
  if (auto started = watcher.start(); !started) {
    co_return std::unexpected(platform_failure(started.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Adapter::start_scan_with_transport(ScanFilter filter,
                                                                 GattTransport transport) const {
  // BR/EDR is rejected up front; any other transport behaves exactly like start_scan.
  if (transport == GattTransport::BrEdr) {
    co_return std::unexpected(
        Error::not_supported("GATT over BR/EDR is not supported by this platform"));
  }
  co_return co_await start_scan(std::move(filter));
}

asio::awaitable<Result<void>> Adapter::stop_scan() const {
  std::lock_guard lock(watcher_->mutex);
  // The stop is tried first and the handler removed whatever its outcome; only then is the stop
  // error returned.
  auto stopped = watcher_->watcher->stop();
  if (watcher_->received_token) {
    (void)watcher_->watcher->remove_received(*watcher_->received_token);
    watcher_->received_token.reset();
  }
  if (!stopped) co_return std::unexpected(platform_failure(stopped.error()));
  co_return Result<void>{};
}

asio::awaitable<Result<Peripheral>> Adapter::peripheral(PeripheralId id) const {
  // Returns a copy from the map; DeviceNotFound follows when the id was never seen or a
  // DeviceDisconnected event has removed it.
  if (auto p = manager_->peripheral(id)) co_return *p;
  co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
}

std::string Adapter::debug() const { return "Adapter { manager: " + manager_->debug() + " }"; }

// Produces a bracketed, comma-separated list of each adapter's debug form.
std::string debug(const std::vector<Adapter>& adapters) {
  std::vector<std::string> parts;
  for (const auto& a : adapters) parts.push_back(a.debug());
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

}  // namespace solvane::gattway
