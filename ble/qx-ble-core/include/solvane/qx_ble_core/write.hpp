// Writes to the device's write characteristic, in pieces of BLE_MTU - 3
// bytes.
//
// Threading: runs as a task of the shared runtime; writes to the same or
// different devices may run at once and are not ordered against each other.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "solvane/qx_ble_core/error.hpp"
#include "solvane/qx_ble_core/state.hpp"

namespace solvane::qx_ble_core {

// The first characteristic of the listed services with the requested
// mode's property, else the first with the other mode's, with the mode to
// use; none when no characteristic of the services can be written.
std::optional<std::pair<solvane::gattway::Characteristic, solvane::gattway::WriteType>>
find_write_characteristic(const std::set<solvane::gattway::Characteristic>& characteristics,
                          const std::vector<Uuid>& services, solvane::gattway::WriteType requested);

// Writes `bytes` from `*written` on, piece after piece, and leaves in
// `*written` how many bytes of the value have reached the device, so that a
// retry can go on from the piece that failed rather than write the earlier
// pieces twice. An empty value (or one written already) writes nothing.
asio::awaitable<std::expected<void, Error>> write_to_peripheral(
    const Adapter& adapter, solvane::gattway::PeripheralId id, const std::vector<Uuid>& services,
    std::span<const std::uint8_t> bytes, solvane::gattway::WriteType mode, std::size_t* written);

}  // namespace solvane::qx_ble_core
