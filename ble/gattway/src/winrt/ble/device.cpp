// Service discovery: services from the platform's cache; characteristics
// and descriptors asked of the device first, under a limit, then from the
// cache.
#include "winrt/ble/device.hpp"

#include <fmt/format.h>

#include <chrono>

#include "solvane/log/log.hpp"
#include "solvane/runtime/deadline.hpp"
#include "winrt/peripheral.hpp"

namespace solvane::gattway {
namespace {

constexpr const char* kTarget = "gattway::winrt::ble::device";
constexpr const char* kPeripheralTarget = "gattway::winrt::peripheral";

using CharacteristicList = std::vector<std::shared_ptr<platform::GattCharacteristic>>;
using DescriptorList = std::vector<std::shared_ptr<platform::GattDescriptor>>;

// Asks the device, bypassing the cache, within uncached_discovery_timeout. If that limit passes,
// it asks the cache with no limit. Unreachable and AccessDenied give an empty list rather than an
// error, so the service is still recorded with no characteristics. ProtocolError and any other
// status fail the service.
asio::awaitable<Result<CharacteristicList>> query_characteristics(
    std::shared_ptr<platform::GattDeviceService> service, Timing timing) {
  using Outcome = platform::Result<std::shared_ptr<platform::GattCharacteristicsResult>>;
  auto op = service->get_characteristics_async(platform::BluetoothCacheMode::Uncached);
  if (!op) co_return std::unexpected(platform_failure(op.error()));
  const auto deadline = std::chrono::steady_clock::now() + timing.uncached_discovery_timeout;
  // An empty optional means the deadline passed before the uncached operation finished.
  std::optional<Outcome> uncached = co_await runtime::with_deadline(deadline, await_op(*op));
  Outcome outcome;
  if (uncached) {
    outcome = std::move(*uncached);
  } else {
    // The uncached operation is left to finish on its own.
    SOLVANE_LOG(log::Level::Warn, kTarget,
                "Uncached characteristic discovery timed out, falling back to cached mode");
    auto cached = service->get_characteristics_async(platform::BluetoothCacheMode::Cached);
    if (!cached) co_return std::unexpected(platform_failure(cached.error()));
    outcome = co_await await_op(*cached);
  }
  if (!outcome) co_return std::unexpected(platform_failure(outcome.error()));
  const auto service_text = object_debug("GattDeviceService", service.get());
  // A null result object is treated as a failed status read, using no_object.
  auto status = *outcome ? (*outcome)->status() : std::unexpected(no_object());
  if (!status) {
    co_return std::unexpected(Error::other("get_characteristics for " + service_text +
                                           " failed: " + platform_debug(status.error())));
  }
  switch (*status) {
    case platform::GattCommunicationStatus::Success: {
      auto list = (*outcome)->characteristics();
      if (!list) co_return std::unexpected(platform_failure(list.error()));
      SOLVANE_LOG(log::Level::Debug, kTarget, "characteristics Ok({})", list->size());
      co_return std::move(*list);
    }
    case platform::GattCommunicationStatus::Unreachable:
    case platform::GattCommunicationStatus::AccessDenied:
      SOLVANE_LOG(log::Level::Debug, kTarget, "characteristic read failed due to {}",
                  status_text(*status));
      co_return CharacteristicList{};
    case platform::GattCommunicationStatus::ProtocolError:
      co_return std::unexpected(Error::other("get_characteristics for " + service_text +
                                             " encountered a protocol error"));
  }
  // A status the platform does not define: the query failed.
  co_return std::unexpected(
      Error::other("get_characteristics for " + service_text + " failed: " + status_text(*status)));
}

// Descriptors of each characteristic; an empty list where a query failed.
// The uncached queries run together under one limit.
asio::awaitable<std::vector<DescriptorList>> query_descriptors(const CharacteristicList& chars,
                                                               Timing timing) {
  using Outcome = platform::Result<std::shared_ptr<platform::GattDescriptorsResult>>;
  // Every uncached operation is started before any is awaited, so they run together. One deadline,
  // taken after all have started, bounds the total wait. For example, with a 5 s limit and three
  // characteristics, the third wait gets whatever time the first two left.
  std::vector<
      std::optional<platform::AsyncOperation<std::shared_ptr<platform::GattDescriptorsResult>>>>
      ops;
  for (const auto& c : chars) {
    auto op = c->get_descriptors_async(platform::BluetoothCacheMode::Uncached);
    // A characteristic whose operation could not be started keeps an empty slot, so ops stays
    // aligned by index with chars.
    ops.push_back(op ? std::optional(*op) : std::nullopt);
  }
  const auto deadline = std::chrono::steady_clock::now() + timing.uncached_discovery_timeout;
  // One entry per characteristic, at the same index. Each entry stays empty unless its query fully
  // succeeds.
  std::vector<DescriptorList> out(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!ops[i]) continue;
    std::optional<Outcome> uncached = co_await runtime::with_deadline(deadline, await_op(*ops[i]));
    Outcome outcome;
    if (uncached) {
      outcome = std::move(*uncached);
    } else {
      SOLVANE_LOG(log::Level::Warn, kTarget,
                  "Uncached descriptor discovery timed out, falling back to cached mode");
      auto cached = chars[i]->get_descriptors_async(platform::BluetoothCacheMode::Cached);
      // Every failure for one characteristic only skips it. This function never returns an error.
      if (!cached) continue;
      outcome = co_await await_op(*cached);
    }
    if (!outcome || !*outcome) continue;
    auto status = (*outcome)->status();
    if (!status || *status != platform::GattCommunicationStatus::Success) continue;
    auto list = (*outcome)->descriptors();
    if (!list) continue;
    SOLVANE_LOG(log::Level::Debug, kTarget, "descriptors Ok({})", list->size());
    out[i] = std::move(*list);
  }
  co_return out;
}

// Runs under device_lock, so it cannot overlap connect, disconnect or pairing. Services come from
// the platform cache.
asio::awaitable<Result<void>> discover_impl(std::shared_ptr<PeripheralShared> s) {
  auto guard = co_await s->device_lock.lock();
  if (!s->device) co_return std::unexpected(Error(Error::Kind::NotConnected));
  BLEConnection& connection = *s->device;

  auto op = connection.device->get_gatt_services_async(platform::BluetoothCacheMode::Cached);
  if (!op) co_return std::unexpected(platform_failure(op.error()));
  auto result = co_await await_op(*op);
  // A null result object becomes the no_object failure.
  if (result && !*result) result = std::unexpected(no_object());
  if (!result) co_return std::unexpected(platform_failure(result.error()));
  auto status = (*result)->status();
  if (!status) co_return std::unexpected(platform_failure(status.error()));
  // On a status other than Success, connection.services keeps its earlier list, and discovery goes
  // on over that list.
  if (*status == platform::GattCommunicationStatus::Success) {
    auto services = (*result)->services();
    if (!services) co_return std::unexpected(platform_failure(services.error()));
    connection.services = std::move(*services);
    SOLVANE_LOG(log::Level::Debug, kTarget, "services {}", connection.services.size());
  }

  const auto services = connection.services;
  for (const auto& service : services) {
    auto guid = service->uuid();
    if (!guid) continue;
    const Uuid uuid = guid_to_uuid(*guid);
    {
      std::lock_guard lock(s->services_mutex);
      // A service already in the map is skipped, so a repeated discovery adds only new services
      // and never refreshes known ones. The lock is released before the awaits below.
      if (s->services.contains(uuid)) continue;
    }
    // A failed service is logged and skipped, and the remaining services are still discovered.
    auto chars = co_await query_characteristics(service, s->timing);
    if (!chars) {
      SOLVANE_LOG(log::Level::Warn, kPeripheralTarget, "get_characteristics_async {}",
                  chars.error().debug());
      continue;
    }
    // Keyed by UUID in the platform's order: a later duplicate wins.
    std::map<Uuid, std::shared_ptr<platform::GattCharacteristic>> by_uuid;
    for (const auto& c : *chars) {
      if (auto cu = c->uuid()) by_uuid[guid_to_uuid(*cu)] = c;
    }
    CharacteristicList kept;
    // kept follows the map's UUID order, the same order as the walk below, so descriptors[i]
    // belongs to the i-th characteristic there.
    for (const auto& [cu, c] : by_uuid) kept.push_back(c);
    const auto descriptors = co_await query_descriptors(kept, s->timing);

    BLEService entry{uuid, {}};
    std::size_t i = 0;
    for (const auto& [cu, c] : by_uuid) {
      BLECharacteristic ch(c);
      for (const auto& d : descriptors[i++]) {
        // Descriptors whose UUID cannot be read are left out. For a repeated descriptor UUID,
        // emplace keeps the first.
        if (auto du = d->uuid()) ch.descriptors.emplace(guid_to_uuid(*du), BLEDescriptor{c, d});
      }
      entry.characteristics.emplace(cu, std::move(ch));
    }
    std::lock_guard lock(s->services_mutex);
    // emplace leaves an existing entry for this UUID untouched.
    s->services.emplace(uuid, std::move(entry));
  }
  // Reports success even when every service was skipped.
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> Peripheral::discover_services() const {
  return discover_impl(shared_);
}

}  // namespace solvane::gattway
