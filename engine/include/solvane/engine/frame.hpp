// Device frames: "QRVX" magic, family header, 16-bit payload length, source
// and destination modules, protobuf payload, CRC-16/MODBUS.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "solvane/engine/payload.hpp"
#include "solvane/proto/wire.hpp"

namespace solvane::engine {

using proto::Bytes;

// Node numbers of the frame header.
enum class SolvaneModuleId : std::uint8_t { APP = 1, BT = 2, MCU = 3, CES = 4 };

// Device families (the module's MsgType): the frame header's project byte.
inline constexpr std::uint8_t kFamilySolvane = 25;
inline constexpr std::uint8_t kFamilyKavet = 7;
inline constexpr std::uint8_t kFamilySolvaneLegacy = 15;

// The family of this process, fixed at Solvane (kFamilySolvane).
std::uint8_t current_msg_type();

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);

struct FrameBuilder {
  Bytes header_prefix;  // magic, header version, project ID [, extra byte]
  std::uint8_t builder_type = 0;
  std::uint8_t header_version = 2;
  std::uint8_t reserved = 0;
};

// The builder of a family, with its Debug record ("BuilderType: ...").
FrameBuilder frame_builder_new(std::uint8_t builder_type);
// The same in two steps, for a builder made under a lock (a function-local
// static): the record may enter Python, so it is written once the lock is
// released.
FrameBuilder frame_builder_unlogged(std::uint8_t builder_type);
void log_frame_builder(const FrameBuilder& builder);

// The largest payload the 16-bit length field can describe.
inline constexpr std::size_t kMaxPayload = 0xFFFF;

// Header prefix, length, source APP, destination, reserved, payload, CRC.
// The payload must fit the length field (callers check kMaxPayload).
Bytes encode_frame(const FrameBuilder& builder, std::span<const std::uint8_t> payload,
                   std::uint8_t destination);

// Reads back a frame this system wrote (for the packet log): none for a frame
// that is malformed or does not decode. The checksum is not verified.
std::optional<DevicePacket> parse_logged_frame(std::span<const std::uint8_t> frame);

}  // namespace solvane::engine
