// How an audio upload cuts the file into windows of packets: the plan the
// device's start answer fixes, one window cut from an offset, and which
// packets an attempt sends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "solvane/proto/messages.hpp"

namespace solvane::resource {

struct WindowPlan {
  std::uint32_t packet_data_len = 0;    // at most 512
  std::uint32_t window_packets = 0;     // at most 32
  std::uint32_t window_fill_limit = 0;  // at most 4096
  std::uint32_t window_byte_cap = 0;    // at most 4608
  bool operator==(const WindowPlan&) const = default;
};

// From the UPLOAD_START answer's capability fields; 0 means the default.
WindowPlan plan_windows(const proto::AudioResourceResp& start, std::uint64_t chunk_size);

struct Packet {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const Packet&) const = default;
};

struct Window {
  std::uint32_t id = 0;
  std::uint32_t start = 0;
  std::vector<Packet> packets;  // in file order, at most 32
  std::uint32_t end = 0;
  bool final = false;       // end is the file's size
  std::uint32_t crc32 = 0;  // CRC-32 (zip) of the bytes from start to end
  bool operator==(const Window&) const = default;
};

// The window that starts at `offset` (below the file's size).
Window cut_window(const WindowPlan& plan, std::span<const std::uint8_t> file, std::uint32_t offset,
                  std::uint32_t id);

// The OtaWindow that describes it to the device.
proto::OtaWindow ota_window(const Window& window);

// The indexes of the packets an attempt sends: all of them, or, after a
// NEED_RETRANSMIT answer, those whose bit of `received_bitmap` is clear.
std::vector<std::uint32_t> packets_to_send(const Window& window, bool selective,
                                           std::uint32_t received_bitmap);

// Whether the bitmap marks every packet of the window received (the low n
// bits; all 32 for 32 packets).
bool all_received(const Window& window, std::uint32_t received_bitmap);

}  // namespace solvane::resource
