// The BLE core and the module's BLE layer against a simulated headband.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>

#include "ble_fixture.hpp"
#include "model/device.hpp"
#include "proto/request_manager.hpp"
#include "proto/solvane/commands.hpp"
#include "qx_ble_core/scan.hpp"

namespace solvane::ble::testing {
namespace {

using engine::RequestDuration;
using simband::Chip;
using simband::Reply;

constexpr RequestDuration kLong{10, 0};
// Long enough for an answer on a loaded machine, short enough that the
// cases expected to end by their deadline keep the suite quick.
constexpr RequestDuration kShort{0, 300'000'000};

engine::RequestResult<proto::McuApp> request(const std::string& id, engine::FrameCommand cmd,
                                             RequestDuration timeout = kLong) {
  return run(engine::request_mcu(write_path(), timeout, id, std::move(cmd.frame), cmd.msg_id));
}

TEST_F(BleTest, ConnectSetsTheDeviceUpAndARequestGetsItsAnswer) {
  auto b = band();
  connect(*b);
  EXPECT_EQ(recorder->state_list(b->device_id()), (std::vector<int>{kConnecting, kConnected}));
  EXPECT_EQ(recorder->copy(recorder->battery),
            (std::vector<std::pair<std::string, int>>{{b->device_id(), 87}}));
  auto infos = recorder->copy(recorder->infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].first, b->device_id());
  EXPECT_EQ(infos[0].second,
            (qx_ble_core::BLEDeviceInfo{"Quorvex", "SV-1", "SN0001", "HW2", "FW1.2.3"}));
  EXPECT_EQ(qx_ble_core::recorded_device_serial(b->device_id()), "Solvane-0001");

  auto answer = request(b->device_id(), engine::commands::get_device_info());
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  ASSERT_TRUE(answer->device_info);
  EXPECT_EQ(answer->device_info->serial_number, "SN0001");
  auto bt_cmd = engine::commands::bt_get_device_info();
  auto bt = run(engine::request_bt(write_path(), kLong, b->device_id(), std::move(bt_cmd.frame),
                                   bt_cmd.msg_id));
  ASSERT_TRUE(bt.has_value()) << bt.error().message();
  EXPECT_EQ(bt->device_info->device_name, "Solvane-0001");
  EXPECT_EQ(b->requests(), (std::vector<std::string>{"mcu.get_device_info", "bt.get_device_info"}));
  // The write was logged as a sent packet.
  bool tx = false;
  for (auto& r : log->take())
    tx = tx || (r.target == "solvane_sdk::proto::packet_log" && r.message.starts_with("TX"));
  EXPECT_TRUE(tx);
}

// Every scripted misbehaviour of the device, and how the request ends.
TEST_F(BleTest, ScriptedRepliesEndTheRequestAsTheEngineSays) {
  auto b = band();
  connect(*b);
  struct Case {
    const char* name;
    Reply reply;
    bool answered;
    const char* error;  // start of the error text when not answered
  };
  auto with = [](auto change) {
    Reply r;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"plain", {}, true, ""},
      {"error code", with([](Reply& r) { r.error_code = 4; }), false, "MCU response error"},
      {"held past the deadline", with([](Reply& r) { r.hold = true; }), false, "Timed out waiting"},
      {"no reply", with([](Reply& r) { r.none = true; }), false, "Timed out waiting"},
      {"duplicate", with([](Reply& r) { r.duplicate = true; }), true, ""},
      // The other chip's answer with the same id ends the request, without a body.
      {"from the other chip", with([](Reply& r) { r.other_chip = true; }), true, ""},
      {"undecodable", with([](Reply& r) { r.undecodable = true; }), false, "Timed out waiting"},
      {"bad CRC first", with([](Reply& r) { r.bad_crc_first = true; }), true, ""},
      {"split", with([](Reply& r) {
         r.split_at = {1, 4, 7, 11, 12};
       }),
       true, ""},
      {"junk before", with([](Reply& r) {
         r.junk_before = {0x00, 'Q', 'R', 0xFF, 'Q'};
       }),
       true, ""},
  };
  for (const Case& c : cases) {
    b->script(Chip::MCU, "get_battery_status", c.reply);
    auto answer = request(b->device_id(), engine::commands::get_battery_status(),
                          c.answered ? kLong : kShort);
    b->release_held();  // a held reply arrives after its request ended
    if (c.answered) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
      if (c.reply.other_chip) {
        EXPECT_FALSE(answer->battery_status) << c.name;
      } else {
        ASSERT_TRUE(answer->battery_status) << c.name;
        EXPECT_EQ(answer->battery_status->level, 87u) << c.name;
      }
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_TRUE(answer.error().message().starts_with(c.error))
          << c.name << ": " << answer.error().message();
    }
  }
  // Late and duplicate replies found no waiter and did not disturb later ones.
  b->clear_scripts();
  EXPECT_TRUE(request(b->device_id(), engine::commands::get_battery_status()).has_value());
}

}  // namespace
}  // namespace solvane::ble::testing
