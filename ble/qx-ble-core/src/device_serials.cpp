/*
 * Keeps a process-wide map from device id to serial behind a shared mutex, so lookups can run
 * together while a record holds the mutex alone. Recording an id again overwrites its serial, and
 * an unknown id reads as nullopt.
 */
#include "solvane/qx_ble_core/device_serials.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace solvane::qx_ble_core {
namespace {

struct DeviceSerials {
  std::shared_mutex mutex;
  // The transparent comparator lets a lookup by string_view search without building a std::string.
  std::map<std::string, std::string, std::less<>> serials;
};

// Never destroyed: BLE tasks may still run on other threads while the
// process exits.
DeviceSerials& device_serials() {
  static auto* table = new DeviceSerials();
  return *table;
}

}  // namespace

void record_device_serial(std::string device_id, std::string serial) {
  auto& table = device_serials();
  std::unique_lock lock(table.mutex);
  table.serials.insert_or_assign(std::move(device_id), std::move(serial));
}

std::optional<std::string> recorded_device_serial(std::string_view device_id) {
  auto& table = device_serials();
  std::shared_lock lock(table.mutex);
  auto it = table.serials.find(device_id);
  if (it == table.serials.end()) return std::nullopt;
  return it->second;
}

}  // namespace solvane::qx_ble_core
