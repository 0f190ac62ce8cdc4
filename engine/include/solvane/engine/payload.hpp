// Payload decoding by direction: a frame's source and destination modules
// select which envelope its payload is.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>

#include "solvane/proto/generated_codec.hpp"

namespace solvane::engine {

// One decoded payload with its direction; the variant order is fixed
// (App2Bt, Bt2App, App2Mcu, Mcu2App) and the names are the JSON keys.
struct App2Bt {
  std::unique_ptr<proto::AppBt> message;
};
struct Bt2App {
  std::unique_ptr<proto::BtApp> message;
};
struct App2Mcu {
  std::unique_ptr<proto::AppMcu> message;
};
struct Mcu2App {
  std::unique_ptr<proto::McuApp> message;
};
using DevicePacket = std::variant<App2Bt, Bt2App, App2Mcu, Mcu2App>;

struct UnsupportedDirection {
  std::uint8_t source;
  std::uint8_t destination;
  std::uint8_t msg_type;  // current_msg_type() at the time of the call
  bool operator==(const UnsupportedDirection&) const = default;
};
using PacketDecodeError = std::variant<UnsupportedDirection, proto::DecodeError>;

// Logs an Error record for a payload that fails to decode.
std::expected<DevicePacket, PacketDecodeError> decode_device_payload(
    std::uint8_t source, std::uint8_t destination, std::span<const std::uint8_t> payload);

}  // namespace solvane::engine
