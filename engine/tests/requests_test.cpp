#include "solvane/engine/requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "solvane/engine/frame.hpp"
#include "solvane/testing/hex.hpp"

namespace solvane::engine {
namespace {

using ::solvane::testing::hex;

Bytes varint(std::uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Checks the frame around the payload (family 25: 11-byte header, CRC last)
// and returns the payload.
Bytes payload_of(const FrameCommand& cmd, std::uint8_t destination) {
  const Bytes& f = cmd.frame;
  EXPECT_GE(f.size(), 13u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), hex("51 52 56 58 02 01"));
  const std::size_t n = f[6] | (f[7] << 8);
  EXPECT_EQ(f.size(), 11 + n + 2);
  EXPECT_EQ(f[8], 1);  // from the application
  EXPECT_EQ(f[9], destination);
  const std::uint16_t crc = crc16_modbus(std::span(f).first(f.size() - 2));
  EXPECT_EQ(f[f.size() - 2], crc & 0xFF);
  EXPECT_EQ(f[f.size() - 1], crc >> 8);
  return Bytes(f.begin() + 11, f.end() - 2);
}

// The payload is the msg_id field, then exactly `body`.
void expect_payload(const FrameCommand& cmd, std::uint8_t destination, std::string_view body) {
  Bytes expected = {0x08};
  const Bytes id = varint(cmd.msg_id);
  expected.insert(expected.end(), id.begin(), id.end());
  const Bytes rest = hex(body);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(payload_of(cmd, destination), expected);
}

TEST(RequestBuilders, FactoryBtRequestGoesToEitherChip) {
  struct Case {
    std::int32_t op, frequency, rf_mode, tx_power;
    const char* bt_body;   // AppBt after msg_id
    const char* mcu_body;  // AppMcu after msg_id
  };
  const Case cases[] = {
      // a probe sets no field: the body is present and empty
      {0, 0, 0, 0, "32 00", "82 05 02 32 00"},
      {proto::FactoryBtOp::SET_DUT_FREQUENCY, proto::BtDutFrequency::BT_DUT_FREQUENCY_HIGH, 0, 0,
       "32 04 08 04 10 03", "82 05 06 32 04 08 04 10 03"},
      {proto::FactoryBtOp::START_RF_TEST, 0, proto::RfMode::RF_MODE_TX, 8,
       "32 06 08 05 18 01 20 08", "82 05 08 32 06 08 05 18 01 20 08"},
      // a negative power level is a sign-extended ten-byte varint
      {0, 0, 0, -1, "32 0B 20 FF FF FF FF FF FF FF FF FF 01",
       "82 05 0D 32 0B 20 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    proto::FactoryBtReq req;
    req.op = c.op;
    req.frequency_point = c.frequency;
    req.rf_mode = c.rf_mode;
    req.tx_power_level = c.tx_power;
    SCOPED_TRACE(c.bt_body);
    expect_payload(build_factory_bt_request(req, false), 2, c.bt_body);
    expect_payload(build_factory_bt_request(req, true), 3, c.mcu_body);
  }
}

TEST(RequestBuilders, RecordChunkRequestIsAReadOperation) {
  expect_payload(build_record_chunk_request(7, 480, 480), 3,
                 "F2 01 0A 1A 08 10 07 18 E0 03 20 E0 03");
  // zero fields are left out, but the read member is still written
  expect_payload(build_record_chunk_request(0, 0, 0), 3, "F2 01 02 1A 00");
  expect_payload(build_record_chunk_request(0xFFFFFFFF, 1, 0), 3,
                 "F2 01 0A 1A 08 10 FF FF FF FF 0F 18 01");

  // Read back, the frame holds exactly the request.
  const FrameCommand cmd = build_record_chunk_request(12, 960, 240);
  auto decoded = proto::decode_app_mcu(payload_of(cmd, 3));
  ASSERT_TRUE(decoded);
  proto::AppMcu expected;
  expected.msg_id = cmd.msg_id;
  expected.sleep_record.emplace().operation = proto::RecordReadReq{12, 960, 240};
  EXPECT_EQ(*decoded, expected);
}

TEST(RequestBuilders, AudioWindowRequestCommitsTheWindow) {
  proto::OtaWindow window;
  window.window_id = 3;
  window.start_offset = 1024;
  window.packet_lengths = {200, 200, 40};
  window.window_crc32 = 0xFFFFFFFF;
  window.final_window = true;
  auto cmd =
      build_audio_window_request(9, 4, proto::AudioResourceType::AUDIO_RESOURCE_WAKE_MUSIC, window);
  ASSERT_TRUE(cmd);
  expect_payload(*cmd, 2,
                 "E2 03 1E"                    // audio_resource
                 " 08 05 10 02 18 04 30 09"    // cmd commit, type, resource_id, session_id
                 " 7A 14 08 03 10 80 08"       // window: window_id, start_offset
                 " 1A 05 C8 01 C8 01 28"       // packet_lengths, packed
                 " 20 FF FF FF FF 0F 28 01");  // window_crc32 as a varint, final_window

  // An all-default window is still carried.
  auto empty = build_audio_window_request(0, 0, 0, {});
  ASSERT_TRUE(empty);
  expect_payload(*empty, 2, "E2 03 04 08 05 7A 00");
}

TEST(RequestBuilders, OversizedWindowIsRefusedWithoutTakingAnId) {
  proto::OtaWindow window;
  window.packet_lengths.assign(40000, 200);  // 80000 bytes of varints
  const std::uint32_t before = build_record_chunk_request(1, 0, 1).msg_id;
  auto cmd = build_audio_window_request(1, 1, 1, window);
  ASSERT_FALSE(cmd);
  EXPECT_GT(cmd.error().bytes, kMaxPayload);
  EXPECT_EQ(build_record_chunk_request(1, 0, 1).msg_id, before + 1);
}

TEST(RequestBuilders, EveryRequestTakesTheNextId) {
  const std::uint32_t a = build_record_chunk_request(1, 0, 1).msg_id;
  const std::uint32_t b = build_factory_bt_request({}, true).msg_id;
  const std::uint32_t c = build_factory_bt_request({}, false).msg_id;
  const std::uint32_t d = build_audio_window_request(0, 0, 0, {})->msg_id;
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(d, a + 3);
}

}  // namespace
}  // namespace solvane::engine
