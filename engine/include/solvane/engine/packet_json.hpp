// JSON of a decoded device packet: the text handed to the application and
// the packet log's text.
#pragma once

#include <optional>
#include <string>

#include "solvane/engine/payload.hpp"
#include "solvane/proto/json/packet.hpp"

namespace solvane::engine {

// Appends {"<direction>":<envelope>} to `out` (the caller supplies it empty);
// on failure `out` holds a fragment that the caller drops.
proto::json::WriteResult device_packet_to_json(const DevicePacket& packet, std::string& out);

// The log's JSON text, or nothing when an enum of the packet has no name.
std::optional<std::string> packet_log_json(const DevicePacket& packet);

}  // namespace solvane::engine
