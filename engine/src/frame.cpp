/*
 * Builds and reads device frames. Each frame is a magic-and-project prefix, a little-endian 16-bit
 * payload length, source, destination and a reserved byte, then the payload and a little-endian
 * CRC-16/MODBUS over everything before it. frame_builder_unlogged sets the prefix for a family,
 * encode_frame writes frames with it, and parse_logged_frame reads one back for the packet log.
 * The CRC tables are built at compile time and shared by every call of crc16_modbus.
 */
#include "solvane/engine/frame.hpp"

#include <array>

#include "solvane/log/log.hpp"

namespace solvane::engine {
namespace {

// Byte-wise table for the reflected CRC: entry i is i shifted right eight times, XORed with 0xA001
// after each shift that drops a set bit.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

// Tables for four bytes per step: the byte-wise loop waits for each table
// load before the next byte, which bounds the inbound road.
constexpr std::array<std::array<std::uint16_t, 256>, 4> make_crc_slices() {
  std::array<std::array<std::uint16_t, 256>, 4> t{};
  t[0] = kCrcTable;
  for (std::size_t k = 1; k < 4; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      // Each step pushes the previous slice through one more zero byte, so t[k][i] is the CRC
      // effect of byte value i followed by k zero bytes.
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ kCrcTable[t[k - 1][i] & 0xFF]);
    }
  }
  return t;
}
constexpr auto kCrcSlices = make_crc_slices();

constexpr std::uint8_t kHeaderVersion = 2;

std::string_view builder_type_name(std::uint8_t type) {
  switch (type) {
    case kFamilyKavet: return "Kavet";
    case kFamilySolvaneLegacy: return "SolvaneLegacy";
    default: return "Solvane";
  }
}

}  // namespace

std::uint8_t current_msg_type() {
  static const std::uint8_t type = kFamilySolvane;
  return type;
}

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 4; n -= 4, p += 4) {
    // x folds the group's first two bytes into the 16-bit CRC. Its low and high bytes then lie
    // three and two bytes before the group's end, and p[2] and p[3] lie one and zero bytes before
    // it, which picks slices 3, 2, 1 and 0.
    const std::uint16_t x = static_cast<std::uint16_t>(crc ^ (p[0] | (p[1] << 8)));
    crc = static_cast<std::uint16_t>(kCrcSlices[3][x & 0xFF] ^ kCrcSlices[2][x >> 8] ^
                                     kCrcSlices[1][p[2]] ^ kCrcSlices[0][p[3]]);
  }
  // Up to three leftover bytes take the plain byte-wise step; an empty span returns the initial
  // 0xFFFF unchanged.
  for (; n > 0; --n, ++p)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ *p) & 0xFF]);
  return crc;
}

FrameBuilder frame_builder_unlogged(std::uint8_t builder_type) {
  // Solvane gets project ID 1 and a six-byte prefix; any other family puts its own type in as the
  // ID and adds a seventh byte 0x02.
  const std::uint8_t project_id = builder_type == kFamilySolvane ? 1 : builder_type;
  FrameBuilder builder;
  builder.header_prefix = {'Q', 'R', 'V', 'X', kHeaderVersion, project_id};
  if (builder_type != kFamilySolvane) builder.header_prefix.push_back(0x02);
  builder.builder_type = builder_type;
  return builder;
}

void log_frame_builder(const FrameBuilder& builder) {
  // Returns before the hex prefix string is built when Debug is off for this target.
  if (!log::enabled(log::Level::Debug, "solvane_sdk::proto::msg_builder")) return;
  std::string prefix = "[";
  for (std::size_t i = 0; i < builder.header_prefix.size(); ++i) {
    if (i) prefix += ", ";
    prefix += fmt::format("{:x}", builder.header_prefix[i]);
  }
  prefix += "]";
  log::write(
      log::Level::Debug, "solvane_sdk::proto::msg_builder", "engine/src/msg_builder", 0,
      fmt::format("BuilderType: {}, Project ID: 0x{:x}, Header version: {}, header_prefix: {}",
                  builder_type_name(builder.builder_type), builder.header_prefix[5],
                  builder.header_version, prefix));
}

FrameBuilder frame_builder_new(std::uint8_t builder_type) {
  FrameBuilder builder = frame_builder_unlogged(builder_type);
  log_frame_builder(builder);
  return builder;
}

Bytes encode_frame(const FrameBuilder& builder, std::span<const std::uint8_t> payload,
                   std::uint8_t destination) {
  Bytes frame;
  frame.reserve(builder.header_prefix.size() + 5 + payload.size() + 2);
  frame.insert(frame.end(), builder.header_prefix.begin(), builder.header_prefix.end());
  const auto n = static_cast<std::uint16_t>(payload.size());
  frame.push_back(static_cast<std::uint8_t>(n & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(SolvaneModuleId::APP));
  frame.push_back(destination);
  frame.push_back(builder.reserved);
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The CRC covers prefix, length, both addresses, the reserved byte and the payload, and is
  // appended low byte first.
  const std::uint16_t crc = crc16_modbus(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// Accepts only header version 2 with project ID 1 (11-byte header) or kFamilySolvaneLegacy
// (12-byte header); any other case yields nullopt.
std::optional<DevicePacket> parse_logged_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 11 || frame[0] != 'Q' || frame[1] != 'R' || frame[2] != 'V' ||
      frame[3] != 'X' || frame[4] != kHeaderVersion) {
    return std::nullopt;
  }
  std::size_t header;
  if (frame[5] == 1) {
    header = 11;
  } else if (frame[5] == kFamilySolvaneLegacy) {
    header = 12;
  } else {
    return std::nullopt;
  }
  if (frame.size() < header + 2) return std::nullopt;
  // With an 11-byte header the length sits at bytes 6 and 7, source at 8, destination at 9 and the
  // payload from 11; a 12-byte header moves each one byte later.
  const std::size_t at = header - 5;
  const std::size_t n =
      static_cast<std::size_t>(frame[at]) | static_cast<std::size_t>(frame[at + 1]) << 8;
  if (frame.size() < header + n + 2) return std::nullopt;
  auto packet =
      decode_device_payload(frame[header - 3], frame[header - 2], frame.subspan(header, n));
  if (!packet) return std::nullopt;
  return std::move(*packet);
}

}  // namespace solvane::engine
