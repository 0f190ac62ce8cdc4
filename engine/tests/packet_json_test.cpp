/*
 * Checks that device_packet_to_json wraps a message's JSON in an object keyed by its envelope
 * name, and that packet_log_json gives the same text. An enum value with no name makes both fail.
 */
#include "solvane/engine/packet_json.hpp"

#include <gtest/gtest.h>

namespace solvane::engine {
namespace {

TEST(PacketJson, DirectionNamesFollowTheEnvelope) {
  proto::AppBt app_bt;
  app_bt.msg_id = 1;
  proto::BtApp bt_app;
  bt_app.msg_id = 2;
  proto::AppMcu app_mcu;
  app_mcu.msg_id = 3;
  proto::McuApp mcu_app;
  mcu_app.msg_id = 4;
  const std::pair<DevicePacket, std::string> cases[] = {
      {App2Bt{std::make_unique<proto::AppBt>(app_bt)}, R"({"App2Bt":{"msgId":1}})"},
      {Bt2App{std::make_unique<proto::BtApp>(bt_app)}, R"({"Bt2App":{"msgId":2}})"},
      {App2Mcu{std::make_unique<proto::AppMcu>(app_mcu)}, R"({"App2Mcu":{"msgId":3}})"},
      {Mcu2App{std::make_unique<proto::McuApp>(mcu_app)}, R"({"Mcu2App":{"msgId":4}})"},
  };
  for (const auto& [packet, expected] : cases) {
    std::string text;
    // Each message has only msg_id set, so the text shows just msgId under the envelope name.
    ASSERT_TRUE(device_packet_to_json(packet, text));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(packet_log_json(packet), expected);
  }
}

TEST(PacketJson, UnnamedEnumFailsTextAndLog) {
  proto::McuApp reply;
  reply.error = 42;
  const DevicePacket packet = Mcu2App{std::make_unique<proto::McuApp>(reply)};
  std::string text;
  auto written = device_packet_to_json(packet, text);
  ASSERT_FALSE(written);
  // The error text names the value that has no name.
  EXPECT_EQ(written.error().message(), "Invalid variant 42");
  EXPECT_FALSE(packet_log_json(packet));
}

}  // namespace
}  // namespace solvane::engine
