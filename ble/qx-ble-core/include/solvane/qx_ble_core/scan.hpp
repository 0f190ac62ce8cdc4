// Scanning: the adapter's watcher runs without a platform filter; the
// central event listener filters by service_uuid_filter() and reports.
//
// Threading: both run as tasks of the shared runtime, possibly at once.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <vector>

#include "solvane/gattway/types.hpp"
#include "solvane/qx_ble_core/error.hpp"

namespace solvane::qx_ble_core {

inline constexpr const char* kBrEdrRefused =
    "GATT over BR/EDR is supported only on macOS, iOS, and Android";

// Fails with kBrEdrRefused, "Scan already running.", "No central adapter
// available." or the backend's text. Of two starts at the same moment
// exactly one gets past the scan-running check.
asio::awaitable<std::expected<void, Error>> start_scan_with_uuids(
    std::vector<solvane::gattway::Uuid> service_uuids, solvane::gattway::GattTransport transport);

// Empties the device-discovered and manufacturer-data slots and stops a
// running scan; never fails.
asio::awaitable<void> stop_scan();

}  // namespace solvane::qx_ble_core
