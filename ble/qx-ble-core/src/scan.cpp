/*
 * Starts and stops scanning on the central adapter, using the shared scan flag so that only one
 * scan runs at a time. start_scan_with_uuids claims the flag first and gives it back on each later
 * failure, then stores the UUID filter and clears the matched ids before asking the backend to
 * scan. stop_scan empties the two discovery callback slots even when no scan is running.
 */
#include "solvane/qx_ble_core/scan.hpp"

#include <fmt/format.h>

#include "solvane/log/log.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/qx_ble_core/state.hpp"

namespace solvane::qx_ble_core {
namespace {
namespace gw = solvane::gattway;
using solvane::log::Level;
constexpr const char* kTarget = "qx_ble_core::scan";
}  // namespace

asio::awaitable<std::expected<void, Error>> start_scan_with_uuids(std::vector<Uuid> service_uuids,
                                                                  gw::GattTransport transport) {
  // BR/EDR is refused before the flag is claimed, so this path leaves no scan state behind.
  if (transport == gw::GattTransport::BrEdr) {
    co_return std::unexpected(Error::other(kBrEdrRefused));
  }
  std::vector<std::string> texts;
  for (const auto& u : service_uuids) texts.push_back(u.to_string());
  SOLVANE_LOG(Level::Info, kTarget, "start_scan_with_uuids: [{}]", fmt::join(texts, ", "));
  if (!try_begin_scan()) co_return std::unexpected(Error::other("Scan already running."));
  auto adapter = get_central_adapter();
  if (!adapter) {
    set_scanning(false);
    co_return std::unexpected(Error::other("No central adapter available."));
  }
  replace_service_uuid_filter(std::move(service_uuids));
  clear_matched_device_ids();
  // The backend gets an empty filter, while the UUID list stays in the shared state that
  // replace_service_uuid_filter set just above.
  auto started = co_await adapter->start_scan_with_transport(gw::ScanFilter{}, transport);
  if (!started) {
    set_scanning(false);
    co_return std::unexpected(Error::from_backend(started.error()));
  }
  co_return std::expected<void, Error>{};
}

asio::awaitable<void> stop_scan() {
  SOLVANE_LOG(Level::Info, kTarget, "stop_scan");
  MANUFACTURER_DATA_CALLBACK().empty();
  DEVICE_DISCOVERED_CALLBACK().empty();
  if (!is_scanning()) co_return;
  if (auto adapter = get_central_adapter()) (void)co_await adapter->stop_scan();
  set_scanning(false);
}

}  // namespace solvane::qx_ble_core
