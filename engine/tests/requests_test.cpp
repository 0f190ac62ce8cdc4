#include <gtest/gtest.h>

#include <string>

#include "solvane/engine/commands/factory_commands.hpp"
#include "solvane/engine/commands/record_commands.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/testing/hex.hpp"
#include "solvane/testing/request_frames.hpp"

namespace solvane::engine::commands {
namespace {

using ::solvane::testing::expect_payload;
using ::solvane::testing::hex;
using ::solvane::testing::payload_of;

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

}  // namespace
}  // namespace solvane::engine::commands
