// How a file is cut into windows of packets and which packets an attempt
// sends again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <vector>

#include "window_plan.hpp"

namespace solvane::resource {
namespace {

// Bytes follow i*7+3 wrapped to eight bits, so they vary along the file and a CRC over a wrong
// range would differ.
std::vector<std::uint8_t> file_of(std::size_t n) {
  std::vector<std::uint8_t> file(n);
  for (std::size_t i = 0; i < n; ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return file;
}

// Packet lengths in window order, so a whole window can be compared against one expected list.
std::vector<std::uint32_t> lengths(const Window& w) {
  std::vector<std::uint32_t> out;
  for (const auto& p : w.packets) out.push_back(p.length);
  return out;
}

// A zero field stands for the default, as the first cases below show.
proto::AudioResourceResp caps(std::uint32_t packet, std::uint32_t packets, std::uint32_t ack,
                              std::uint32_t window) {
  proto::AudioResourceResp r;
  r.max_packet_data_len = packet;
  r.max_window_packets = packets;
  r.ack_threshold = ack;
  r.max_window_length = window;
  return r;
}

TEST(WindowPlan, DeviceCapsAreBoundedAndZeroMeansTheDefault) {
  struct Case {
    proto::AudioResourceResp start;
    std::uint64_t chunk_size;
    WindowPlan plan;
  };
  // Defaults are packet 512, 32 packets, fill 4096 and window 4608. The chunk size sets the packet
  // length under the 512 cap: 480 stays 480, 100000 becomes 512, and 0 becomes 1. Larger device
  // values fall back to those caps.
  const Case cases[] = {
      {caps(0, 0, 0, 0), 480, {480, 32, 4096, 4608}},
      {caps(0, 0, 0, 0), 100000, {512, 32, 4096, 4608}},
      {caps(0, 0, 0, 0), 0, {1, 32, 4096, 4608}},
      {caps(200, 8, 1000, 1500), 480, {200, 8, 1000, 1500}},
      {caps(1000, 50, 9000, 9000), 480, {512, 32, 4096, 4608}},
      // A chunk size past 32 bits is capped, not truncated to a small length.
      {caps(0, 0, 0, 0), (1ull << 32) + 5, {512, 32, 4096, 4608}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk_size);
    EXPECT_EQ(plan_windows(c.start, c.chunk_size), c.plan);
  }
}

TEST(WindowPlan, FullWindowsStopAtTheFirstLimitReached) {
  struct Case {
    const char* name;
    proto::AudioResourceResp start;
    std::vector<std::uint32_t> lengths;
  };
  // Worked sums: 512+488 reaches the window length of 1000 exactly, eight 512-byte packets reach
  // the fill limit of 4096, 32 packets of 100 are only 3200 bytes, and 512+512 meets a fill limit
  // of 1024.
  const Case cases[] = {
      // 4320 bytes: the ninth packet crosses the fill limit of 4096.
      {"defaults, chunk 480", caps(0, 0, 0, 0), std::vector<std::uint32_t>(9, 480)},
      {"window length 1000", caps(512, 0, 0, 1000), {512, 488}},
      {"packet length capped", caps(1000, 0, 0, 0), std::vector<std::uint32_t>(8, 512)},
      {"packet count capped", caps(100, 50, 0, 0), std::vector<std::uint32_t>(32, 100)},
      {"fill limit exact", caps(512, 0, 1024, 0), {512, 512}},
  };
  const auto file = file_of(20000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Window id 4 starts at offset 1000 of a 20000-byte file, so no case reaches the file's end
    // and every window here is expected to be non-final.
    const Window w = cut_window(plan_windows(c.start, 480), file, 1000, 4);
    EXPECT_EQ(lengths(w), c.lengths);
    EXPECT_EQ(w.id, 4u);
    EXPECT_EQ(w.start, 1000u);
    // Packets must tile the window with no gap: each offset follows the previous packet, the
    // window end is the last packet's end, and the zlib CRC-32 (seed 0) covers exactly that byte
    // range.
    std::uint32_t offset = 1000;
    for (const auto& p : w.packets) {
      EXPECT_EQ(p.offset, offset);
      offset += p.length;
    }
    EXPECT_EQ(w.end, offset);
    EXPECT_FALSE(w.final);
    EXPECT_EQ(w.crc32, ::crc32(0, file.data() + 1000, offset - 1000));
  }
}

TEST(WindowPlan, LastWindowEndsAtTheFileAndIsFinal) {
  const auto file = file_of(1000);
  // From offset 100, the 900 remaining bytes make three 300-byte packets, and the window is final
  // because it reaches the end of the file.
  const Window w = cut_window(plan_windows(caps(300, 0, 0, 0), 480), file, 100, 1);
  EXPECT_EQ(lengths(w), (std::vector<std::uint32_t>{300, 300, 300}));
  EXPECT_EQ(w.end, 1000u);
  EXPECT_TRUE(w.final);

  // A one-byte file still yields one packet of length 1, and that packet is final.
  const Window one = cut_window(plan_windows(caps(0, 0, 0, 0), 480), file_of(1), 0, 1);
  EXPECT_EQ(one.packets, (std::vector<Packet>{{0, 1}}));
  EXPECT_TRUE(one.final);

  const proto::OtaWindow ota = ota_window(w);
  EXPECT_EQ(ota.window_id, 1u);
  EXPECT_EQ(ota.start_offset, 100u);
  EXPECT_EQ(ota.packet_lengths, (std::vector<std::uint32_t>{300, 300, 300}));
  EXPECT_EQ(ota.window_crc32, w.crc32);
  EXPECT_TRUE(ota.final_window);
}

TEST(WindowPlan, RetransmissionSendsOnlyTheClearBits) {
  const auto file = file_of(10000);
  // The first window is limited to three 100-byte packets. The second uses all 32 bits of the
  // bitmap.
  const Window three = cut_window(plan_windows(caps(100, 3, 0, 0), 480), file, 0, 1);
  const Window full = cut_window(plan_windows(caps(100, 32, 0, 0), 480), file, 0, 1);
  ASSERT_EQ(full.packets.size(), 32u);
  std::vector<std::uint32_t> all32(32);
  std::iota(all32.begin(), all32.end(), 0u);

  struct Case {
    const Window* window;
    bool selective;
    std::uint32_t bitmap;
    std::vector<std::uint32_t> sent;
    bool all;
  };
  // Bit i set means packet i arrived, and only clear bits below the packet count are resent. For
  // example, 0b101 leaves bit 1 clear, so only packet 1 is sent. A non-selective attempt sends
  // every packet whatever the bitmap says.
  const Case cases[] = {
      {&three, false, 0b111, {0, 1, 2}, true},  // a first attempt sends all
      {&three, true, 0b000, {0, 1, 2}, false},
      {&three, true, 0b101, {1}, false},
      {&three, true, 0b010, {0, 2}, false},
      {&three, true, 0b111, {}, true},
      {&three, true, 0xFFFFFFF8u, {0, 1, 2}, false},  // bits past the window count nothing
      {&full, true, 0xFFFFFFFFu, {}, true},
      {&full, true, 0x7FFFFFFFu, {31}, false},
      {&full, false, 0, all32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitmap);
    EXPECT_EQ(packets_to_send(*c.window, c.selective, c.bitmap), c.sent);
    EXPECT_EQ(all_received(*c.window, c.bitmap), c.all);
  }
}

}  // namespace
}  // namespace solvane::resource
