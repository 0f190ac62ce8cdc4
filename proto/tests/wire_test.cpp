// The writer's safety net and the size cache, below the generated code: a
// short length estimate grows the buffer instead of overrunning it, and the
// cache keeps its order past its inline capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "solvane/proto/generated_codec.hpp"

namespace solvane::proto {
namespace {

// Byte buffers around and across the sizes whose blocks are kept for reuse:
// each keeps its own contents through frees and reuses of the others, on
// this thread and when freed on another.
TEST(Bytes, KeptBlocksNeverShareOrShrink) {
  const std::size_t sizes[] = {1,    1023, 1024, 1025,  2047,  2048,  2049, 4096,
                               5000, 8193, 40000, 65535, 65536, 65537, 200000};
  struct Held {
    Bytes bytes;
    std::uint8_t seed;
    std::size_t written;  // a grown buffer's new part is left as it was
  };
  auto fill = [](std::size_t n, std::uint8_t seed) {
    Held h{Bytes(n), seed, n};
    for (std::size_t i = 0; i < n; ++i) h.bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return h;
  };
  auto intact = [](const Held& h) {
    for (std::size_t i = 0; i < h.written; ++i)
      if (h.bytes[i] != static_cast<std::uint8_t>(h.seed + i * 7)) return false;
    return true;
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<Held> held;
    for (int k = 0; k < 40; ++k) {
      held.push_back(fill(sizes[(k * 5 + round) % std::size(sizes)], static_cast<std::uint8_t>(k)));
      if (k % 3 == 2) held.erase(held.begin() + k / 4);  // frees one, kept or not
      if (k % 5 == 4) held.back().bytes.resize(held.back().bytes.size() * 2 + 1);  // a larger block
    }
    for (const auto& h : held) EXPECT_TRUE(intact(h)) << h.bytes.size();
    // Half are freed on another thread, which keeps or frees those blocks.
    std::vector<Held> away(std::make_move_iterator(held.begin()),
                           std::make_move_iterator(held.begin() + held.size() / 2));
    std::thread([moved = std::move(away)]() mutable { moved.clear(); }).join();
    for (std::size_t i = held.size() / 2; i < held.size(); ++i) {
      EXPECT_TRUE(intact(held[i])) << held[i].bytes.size();
    }
    for (std::size_t n : sizes) EXPECT_TRUE(intact(fill(n, 9))) << n;
  }
}

TEST(Encoder, ShortEstimateGrowsInsteadOfOverrunning) {
  for (std::size_t estimate : {0u, 1u, 5u, 9u, 10u, 11u}) {
    SCOPED_TRACE(estimate);
    wire::Encoder e(estimate);
    e.varint(std::numeric_limits<std::uint64_t>::max());  // ten bytes
    std::uint8_t* p = e.cursor();
    p = e.ensure(p, 3);
    p = wire::put_varint(p, 300);
    p = e.put_raw(p, "abc", 3);
    const float f[] = {1.5f};
    p = e.ensure(p, 1);
    *p++ = 0x0D;
    p = e.put_floats(p, f);
    e.set_cursor(p);
    e.raw("", 0);
    const Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                            0xAC, 0x02, 'a',  'b',  'c',  0x0D, 0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(std::move(e).finish(), expected);
  }
}

TEST(Encoder, AppendsAfterExistingBytes) {
  Bytes out = {0x01, 0x02};
  encode_anc_setting(26, AncSetting{1, 2}, out);
  encode_anc_setting(3, AncSetting{}, out);
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 0xD2, 0x01, 0x04, 0x08, 0x01, 0x10, 0x02, 0x1A, 0x00}));
}

// More nested bodies than the cache holds inline, at several depths: the
// encoding still matches its computed length and reads back.
TEST(SizeCache, OrderSurvivesGrowth) {
  for (std::size_t events : {31u, 32u, 33u, 200u, 400u}) {
    SCOPED_TRACE(events);
    SleepRecordUpload u;
    u.metadata.emplace();
    for (std::size_t i = 0; i < events; ++i) {
      auto& e = u.events.emplace_back();
      e.elapsed_ms = static_cast<std::uint32_t>(i * 1000);
      if (i % 2) {
        e.event.emplace<WearDetectionEvent>().eeg_status.emplace().lead_off = true;
      } else {
        e.event =
            SleepSensorFaultEvent{static_cast<std::uint32_t>(i), -static_cast<std::int32_t>(i)};
      }
    }
    u.summary.emplace().sleep_onset.emplace().elapsed_ms = 7;
    const Bytes bytes = encode_sleep_record_upload(u);
    EXPECT_EQ(bytes.size(), encoded_len(u));
    // Allocated once: the measured length and the encoder's headroom.
    EXPECT_EQ(bytes.capacity(), bytes.size() + wire::Encoder::kSlop);
    auto back = decode_sleep_record_upload(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, u);
  }
}

// Bodies with every field at its widest: their length prefixes stay one byte.
TEST(EncodedLength, WidestFixedBodies) {
  const std::uint32_t u = 0xFFFFFFFF;
  struct Case {
    const char* name;
    std::size_t len;
    std::size_t expected;
  };
  const Case cases[] = {
      {"AlarmConfig", alarm_config_encoded_len({u, true, u, u, u, u, u, u, true}), 46},
      {"WakeConfig", wake_config_encoded_len({u, u, u, u, true}), 26},
      {"DisplayConfig", display_config_encoded_len({true, u, u, u}), 20},
      {"AncSetting", anc_setting_encoded_len({-1, -1}), 22},
      {"AudioSliceConfig", audio_slice_config_encoded_len({u, -1, true, u}), 25},
  };
  for (const auto& c : cases) EXPECT_EQ(c.len, c.expected) << c.name;
}

TEST(RepeatedMessages, FailedElementIsNotAppended) {
  // Two records, the second cut short: the list keeps only the first.
  RecordListResp list;
  const Bytes body = {0x08, 0x0A, 0x02, 0x08, 0x01, 0x0A, 0x02, 0x08, 0x80};
  wire::Decoder d(body);
  EXPECT_FALSE(merge_record_list_resp(WireType::LengthDelimited, list, d, 5));
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records[0].record_id, 1u);
}

}  // namespace
}  // namespace solvane::proto
