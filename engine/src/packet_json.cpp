/*
 * Converts a device packet to JSON through the proto writers, handing them a borrowed view of its
 * message.
 */
#include "solvane/engine/packet_json.hpp"

namespace solvane::engine {

namespace {

// The view is the raw pointer held by the alternative's unique_ptr, valid only while the packet
// lives.
proto::json::PacketRef borrow(const DevicePacket& packet) {
  return std::visit([](const auto& p) -> proto::json::PacketRef { return p.message.get(); },
                    packet);
}

}  // namespace

proto::json::WriteResult device_packet_to_json(const DevicePacket& packet, std::string& out) {
  return proto::json::device_packet_to_json(borrow(packet), out);
}

std::optional<std::string> packet_log_json(const DevicePacket& packet) {
  return proto::json::packet_log_json(borrow(packet));
}

}  // namespace solvane::engine
