/*
 * Keeps the device-serial table in one lazily created process-wide instance; writes lock it
 * exclusively and replace any earlier entry for the id, while reads share the lock and return a
 * copy of the serial.
 */
#include "qx_ble_core/state.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace qx_ble_core {
namespace {

struct DeviceSerials {
  std::shared_mutex mutex;
  // The transparent comparator lets find take a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> serials;
};

DeviceSerials& DEVICE_SERIALS() {
  static auto* table = new DeviceSerials();  // never destroyed, see callbacks.cpp
  return *table;
}

}  // namespace

void record_device_serial(std::string device_id, std::string serial) {
  auto& table = DEVICE_SERIALS();
  std::unique_lock lock(table.mutex);
  table.serials.insert_or_assign(std::move(device_id), std::move(serial));
}

std::optional<std::string> recorded_device_serial(std::string_view device_id) {
  auto& table = DEVICE_SERIALS();
  std::shared_lock lock(table.mutex);
  auto it = table.serials.find(device_id);
  if (it == table.serials.end()) return std::nullopt;
  return it->second;
}

}  // namespace qx_ble_core
