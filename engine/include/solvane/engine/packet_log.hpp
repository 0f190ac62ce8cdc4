// The packet log: one record per frame sent to or received from a device,
// under the target solvane_sdk::proto::packet_log. Streams and transfers
// are summarised, and only a sample of them is written.
//
// Threading: called from many threads at once; the sampling counters are
// atomic and no lock is taken.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "solvane/engine/payload.hpp"

namespace solvane::engine {

// Whether a packet record would be written anywhere: callers skip decoding
// a frame only to log it when not.
bool packet_log_enabled();

// `direction` is "TX" or "RX".
void log_packet(std::string_view direction, std::string_view device_id, const DevicePacket& packet);

// An Error record for a frame whose write failed; nothing for bytes that are
// not a frame of this system.
void log_failed_packet(std::string_view device_id, std::span<const std::uint8_t> written,
                       std::string_view error);

std::string format_ota_summary(std::string_view label, std::uint32_t msg_id, std::int32_t state,
                               std::uint32_t offset);
std::string format_ui_resource_summary(const proto::BtApp& message);

}  // namespace solvane::engine
