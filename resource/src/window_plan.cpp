/*
 * Turns the device's UPLOAD_START capability answer into a WindowPlan, cuts the file from an
 * offset into one Window of packets with a zlib CRC-32 of its bytes, and copies that window into
 * the OtaWindow sent to the device. packets_to_send and all_received then read the device's 32-bit
 * received bitmap against the window's packets, one bit per packet index. Every plan field comes
 * out at least 1, so a window cut below the file's size holds at least one packet.
 */
#include "window_plan.hpp"

#include <zlib.h>

#include <algorithm>

namespace solvane::resource {
namespace {

// The most the BT chip takes, whatever its start answer says.
constexpr std::uint32_t kMaxPacketData = 512;
constexpr std::uint32_t kMaxWindowPackets = 32;  // one bit each in received_bitmap
constexpr std::uint32_t kMaxWindowFill = 4096;
constexpr std::uint32_t kMaxWindowBytes = 4608;

// A request of 0 takes the cap, anything else is clamped to it: capped(0, 32) and capped(40, 32)
// give 32, capped(8, 32) gives 8.
std::uint32_t capped(std::uint32_t asked, std::uint32_t cap) {
  return asked == 0 ? cap : std::min(asked, cap);
}

}  // namespace

WindowPlan plan_windows(const proto::AudioResourceResp& start, std::uint64_t chunk_size) {
  WindowPlan plan;
  if (start.max_packet_data_len != 0) {
    plan.packet_data_len = std::min(start.max_packet_data_len, kMaxPacketData);
  } else if (chunk_size != 0) {
    plan.packet_data_len =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_size, kMaxPacketData));
  } else {
    // Without a device limit or a chunk size, one-byte packets still let cut_window make progress.
    plan.packet_data_len = 1;
  }
  plan.window_packets = capped(start.max_window_packets, kMaxWindowPackets);
  plan.window_fill_limit = capped(start.ack_threshold, kMaxWindowFill);
  plan.window_byte_cap = capped(start.max_window_length, kMaxWindowBytes);
  return plan;
}

Window cut_window(const WindowPlan& plan, std::span<const std::uint8_t> file, std::uint32_t offset,
                  std::uint32_t id) {
  Window window;
  window.id = id;
  window.start = offset;
  // The file's size fits 32 bits (the upload refuses larger files).
  const auto size = static_cast<std::uint32_t>(file.size());
  // Past the end there is nothing to cut (callers stay below the size).
  const std::uint32_t from = std::min(offset, size);
  std::uint32_t cursor = from;
  std::uint32_t filled = 0;
  // With 512-byte packets, 32 packets, fill limit 4096 and cap 4608, a large file stops after 8
  // packets, when filled reaches 4096.
  while (window.packets.size() < plan.window_packets && filled < plan.window_fill_limit) {
    const std::uint32_t room = filled >= plan.window_byte_cap ? 0 : plan.window_byte_cap - filled;
    const std::uint32_t length = std::min({plan.packet_data_len, size - cursor, room});
    if (length == 0) break;
    window.packets.push_back(Packet{cursor, length});
    cursor += length;
    filled += length;
    if (cursor == size) break;
  }
  window.end = cursor;
  window.final = cursor == size;
  const auto bytes = file.subspan(from, cursor - from);
  window.crc32 =
      static_cast<std::uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size()));
  return window;
}

proto::OtaWindow ota_window(const Window& window) {
  proto::OtaWindow out;
  out.window_id = window.id;
  out.start_offset = window.start;
  out.packet_lengths.reserve(window.packets.size());
  for (const Packet& packet : window.packets) out.packet_lengths.push_back(packet.length);
  out.window_crc32 = window.crc32;
  out.final_window = window.final;
  return out;
}

std::vector<std::uint32_t> packets_to_send(const Window& window, bool selective,
                                           std::uint32_t received_bitmap) {
  std::vector<std::uint32_t> indexes;
  for (std::uint32_t i = 0; i < window.packets.size(); ++i) {
    if (selective && i < 32 && (received_bitmap >> i) & 1u) continue;
    indexes.push_back(i);
  }
  return indexes;
}

bool all_received(const Window& window, std::uint32_t received_bitmap) {
  const std::size_t n = window.packets.size();
  // Shifting 1u by 32 is undefined, so a full window takes the all-ones mask directly; 3 packets
  // give 0b111.
  const std::uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  return (received_bitmap & mask) == mask;
}

}  // namespace solvane::resource
