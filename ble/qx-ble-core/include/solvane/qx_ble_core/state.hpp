// Process-wide BLE state: the central adapter, the scan flag and filter,
// the devices the running scan matched and the write MTU (the recorded
// device serials are in device_serials.hpp; the Bluetooth platform the
// adapter is opened on is the backend's, gattway/platform.hpp). Each is
// created on first use and never destroyed.
//
// Threading: every function may be called from any thread; each piece has
// its own lock (the scan flag is atomic), and no lock is held while another
// is taken.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "solvane/gattway/adapter.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/qx_ble_core/error.hpp"

namespace solvane::qx_ble_core {

using solvane::gattway::Adapter;
using solvane::gattway::Peripheral;
using solvane::gattway::Uuid;

// The service of the headband: 4de5a20c-0001-ae19-bf63-0242ac130002.
const Uuid& solvane_service_uuid();
// The service list every connect and write uses: the service alone.
const std::vector<Uuid>& service_list();

// The central adapter: a copy of the stored one, none before the first
// successful initialisation.
std::optional<Adapter> get_central_adapter();
void store_central_adapter(Adapter adapter);

// SCAN_STATE.
bool is_scanning();
void set_scanning(bool scanning);
// Sets the flag when it was clear, in one step; false when it was set.
bool try_begin_scan();

// The running scan's service filter and the ids of the devices it matched.
std::vector<Uuid> service_uuid_filter();
void replace_service_uuid_filter(std::vector<Uuid> filter);
void clear_matched_device_ids();
// Adds the id when `matches`; gives whether the id is (now) in the set.
bool note_matched_device(const std::string& device_id, bool matches);

// BLE_MTU: 517; pieces of a write hold BLE_MTU - 3 bytes.
std::size_t ble_mtu();

// The adapter's peripheral, or the backend's error as a general error.
asio::awaitable<std::expected<Peripheral, Error>> find_peripheral(
    const Adapter& adapter, solvane::gattway::PeripheralId id);

}  // namespace solvane::qx_ble_core
