/*
 * Finds a writable characteristic on a peripheral and writes a byte buffer to it in pieces that
 * fit the MTU. find_write_characteristic looks only at characteristics of the given services,
 * preferring the requested write mode and falling back to the other. write_to_peripheral resolves
 * the peripheral, picks the characteristic and sends the pieces in order. It records its progress
 * in the caller's counter, so a later call can resume after a failed piece.
 */
#include "solvane/qx_ble_core/write.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "solvane/log/log.hpp"

namespace solvane::qx_ble_core {
namespace {
namespace gw = solvane::gattway;
using solvane::log::Level;
constexpr const char* kTarget = "qx_ble_core::write";

std::uint8_t flag_of(gw::WriteType mode) {
  return mode == gw::WriteType::WithResponse ? gw::CharPropFlags::WRITE
                                             : gw::CharPropFlags::WRITE_WITHOUT_RESPONSE;
}

gw::WriteType other(gw::WriteType mode) {
  return mode == gw::WriteType::WithResponse ? gw::WriteType::WithoutResponse
                                             : gw::WriteType::WithResponse;
}
}  // namespace

std::optional<std::pair<gw::Characteristic, gw::WriteType>> find_write_characteristic(
    const std::set<gw::Characteristic>& characteristics, const std::vector<Uuid>& services,
    gw::WriteType requested) {
  // The whole set is searched for the requested mode before the other mode is tried. A
  // requested-mode match therefore wins even when a fallback match comes earlier in the set.
  for (const gw::WriteType mode : {requested, other(requested)}) {
    for (const auto& c : characteristics) {
      const bool listed =
          std::find(services.begin(), services.end(), c.service_uuid) != services.end();
      if (listed && c.properties.contains(flag_of(mode))) return std::pair{c, mode};
    }
  }
  return std::nullopt;
}

asio::awaitable<std::expected<void, Error>> write_to_peripheral(
    const Adapter& adapter, gw::PeripheralId id, const std::vector<Uuid>& services,
    std::span<const std::uint8_t> bytes, gw::WriteType mode, std::size_t* written) {
  SOLVANE_LOG(Level::Trace, kTarget, "Writing value to peripheral: {}, data: [{}]", id.debug(),
              fmt::join(bytes, ", "));
  auto peripheral = co_await find_peripheral(adapter, id);
  if (!peripheral) co_return std::unexpected(peripheral.error());
  auto chosen = find_write_characteristic(peripheral->characteristics(), services, mode);
  if (!chosen) {
    co_return std::unexpected(
        Error::other(fmt::format("Write characteristic not found for peripheral: {}", id.debug())));
  }
  const auto& [characteristic, use] = *chosen;
  if (use != mode) {
    SOLVANE_LOG(Level::Debug, kTarget,
                "Requested BLE write mode is unavailable; using {} for characteristic {}",
                gw::debug(use), characteristic.uuid.to_string());
  }
  // Three bytes of each ATT packet are header, so with the 517-byte MTU a piece carries up to 514
  // bytes; 1200 bytes go as 514, 514 and 172.
  const std::size_t piece_size = ble_mtu() - 3;
  // Starts where an earlier call stopped. The clamp keeps a counter larger than the buffer from
  // reading past its end.
  std::size_t offset = std::min(*written, bytes.size());
  while (offset < bytes.size()) {
    const std::size_t n = std::min(piece_size, bytes.size() - offset);
    gw::Bytes piece(bytes.begin() + offset, bytes.begin() + offset + n);
    auto done = co_await peripheral->write(characteristic, std::move(piece), use);
    if (!done) co_return std::unexpected(Error::from_backend(done.error()));
    offset += n;
    *written = offset;
  }
  co_return std::expected<void, Error>{};
}

}  // namespace solvane::qx_ble_core
