/*
 * Holds the library's process-wide state: the central adapter, the scan flag, the service UUID
 * filter and the ids of devices matched during the current scan. Each table is a leaked heap
 * object with its own shared mutex. Readers copy values out under a shared lock, and writers
 * replace them under an exclusive one. The scan flag is a lone atomic and has no lock.
 */
#include "solvane/qx_ble_core/state.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace solvane::qx_ble_core {
namespace {

// Never destroyed: BLE tasks may still run on other threads while the
// process exits.
template <class T>
T& leaked() {
  // There is one instance per type T, created on first use. The function-local static makes that
  // first creation thread-safe.
  static T* value = new T();
  return *value;
}

struct CentralAdapter {
  std::shared_mutex mutex;
  std::optional<Adapter> adapter;
};

struct ScanFilterState {
  std::shared_mutex mutex;
  std::vector<Uuid> filter;
};

struct MatchedDevices {
  std::shared_mutex mutex;
  std::set<std::string, std::less<>> ids;
};

std::atomic<bool> SCAN_STATE{false};
constexpr std::size_t BLE_MTU = 517;

}  // namespace

const Uuid& solvane_service_uuid() {
  static const Uuid uuid = *solvane::gattway::parse_uuid("4de5a20c-0001-ae19-bf63-0242ac130002");
  return uuid;
}

const std::vector<Uuid>& service_list() {
  // Never destroyed, like the state above: writes and notification tasks
  // still running at exit hold on to it.
  static const auto* list = new std::vector<Uuid>{solvane_service_uuid()};
  return *list;
}

std::optional<Adapter> get_central_adapter() {
  auto& c = leaked<CentralAdapter>();
  std::shared_lock lock(c.mutex);
  return c.adapter;
}

void store_central_adapter(Adapter adapter) {
  auto& c = leaked<CentralAdapter>();
  std::optional<Adapter> previous;  // released after the lock
  std::unique_lock lock(c.mutex);
  previous = std::exchange(c.adapter, std::move(adapter));
}

bool is_scanning() { return SCAN_STATE.load(std::memory_order_relaxed); }
void set_scanning(bool scanning) { SCAN_STATE.store(scanning, std::memory_order_relaxed); }
// This succeeds only when the flag was false, so of two callers racing to start a scan only one
// gets true. The other must not touch the flag.
bool try_begin_scan() {
  bool expected = false;
  return SCAN_STATE.compare_exchange_strong(expected, true, std::memory_order_relaxed);
}

std::vector<Uuid> service_uuid_filter() {
  auto& f = leaked<ScanFilterState>();
  std::shared_lock lock(f.mutex);
  return f.filter;
}

void replace_service_uuid_filter(std::vector<Uuid> filter) {
  auto& f = leaked<ScanFilterState>();
  std::unique_lock lock(f.mutex);
  f.filter = std::move(filter);
}

void clear_matched_device_ids() {
  auto& m = leaked<MatchedDevices>();
  std::unique_lock lock(m.mutex);
  m.ids.clear();
}

// A device that has matched once keeps reporting true on later calls with matches false, until
// clear_matched_device_ids runs. A device that never matched reports false.
bool note_matched_device(const std::string& device_id, bool matches) {
  auto& m = leaked<MatchedDevices>();
  std::unique_lock lock(m.mutex);
  if (matches) {
    m.ids.insert(device_id);
    return true;
  }
  return m.ids.contains(device_id);
}

std::size_t ble_mtu() { return BLE_MTU; }

// The backend error is wrapped with Error::from_backend, so callers see the same cause chain as
// for other backend failures.
asio::awaitable<std::expected<Peripheral, Error>> find_peripheral(
    const Adapter& adapter, solvane::gattway::PeripheralId id) {
  auto found = co_await adapter.peripheral(id);
  if (!found) co_return std::unexpected(Error::from_backend(found.error()));
  co_return std::move(*found);
}

}  // namespace solvane::qx_ble_core
