/*
 * Tests the command builders against their frame bytes: the argument-free commands, the time sync
 * and the audio controls. Frames are checked in two ways. body_after_id strips the header, trailer
 * and msg_id field so the body can be compared with a hex string. parse_logged_frame decodes a
 * frame back into its envelope. get_device_info and the audio frame builders draw ids from one
 * counter, so get_device_info serves as a probe: each call takes the next id, and the gap between
 * two probes shows how many ids the calls between them used.
 */
#include "solvane/engine/commands/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "solvane/engine/commands/audio_commands.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/engine/payload.hpp"
#include "solvane/testing/hex.hpp"

namespace solvane::engine {
namespace {

using ::solvane::testing::hex;

// The payload after the msg_id field (key 0x08 and its varint).
Bytes body_after_id(const FrameCommand& cmd) {
  // Drops the 11 bytes before the payload and the 2 after it. The at() calls below throw, rather
  // than read past the end, on a frame that is too short.
  Bytes payload(cmd.frame.begin() + 11, cmd.frame.end() - 2);
  EXPECT_EQ(payload.at(0), 0x08);
  std::size_t i = 1;
  while (payload.at(i) & 0x80) ++i;
  return Bytes(payload.begin() + static_cast<std::ptrdiff_t>(i + 1), payload.end());
}

struct CommandCase {
  const char* name;
  FrameCommand (*build)();
  // The byte expected at frame[9]: 3 is the MCU, as the audio test notes, and the other commands
  // listed here go to 2.
  std::uint8_t destination;
  const char* body;  // hex of the payload after msg_id
};

TEST(ArgumentFreeCommands, FramesCarryExactlyOneBody) {
  const CommandCase cases[] = {
      {"get_device_info", commands::get_device_info, 3, "1A 02 08 01 "},
      {"get_runtime_info", commands::get_runtime_info, 3, "22 02 08 01 "},
      {"get_battery_status", commands::get_battery_status, 3, "32 02 08 01 "},
      {"get_session_config", commands::get_session_config, 3, "52 02 08 01 "},
      {"start_session", commands::start_session, 3, "62 02 08 01 "},
      {"stop_session", commands::stop_session, 3, "6A 02 08 01 "},
      {"get_session_state", commands::get_session_state, 3, "72 02 08 01 "},
      {"snooze_session", commands::snooze_session, 3, "7A 00 "},
      {"get_sensor_config", commands::get_sensor_config, 3, "A2 01 02 08 01 "},
      {"get_alarm_config", commands::get_alarm_config, 3, "E2 01 02 08 01 "},
      {"get_record_ids", commands::get_record_ids, 3, "F2 01 02 0A 00 "},
      {"factory_reset", commands::factory_reset, 3,
       "92 03 16 0A 12 46 41 43 54 4F 52 59 5F 52 45 53 45 54 5F 55 53 45 52 10 01 "},
      {"enter_pairing", commands::enter_pairing, 3, "9A 03 02 08 01 "},
      {"power_off", commands::power_off, 3, "A2 03 02 08 01 "},
      {"bt_get_device_info", commands::bt_get_device_info, 2, "10 01 "},
      {"get_audio_list", commands::get_audio_list, 2, "EA 03 02 08 01 "},
      {"get_ui_resource_list", commands::get_ui_resource_list, 2, "FA 03 02 08 01 "},
      {"build_app_disconnect", commands::build_app_disconnect, 2, "92 02 02 08 01 "},
      {"build_app_unbind", commands::build_app_unbind, 2, "92 02 02 08 02 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameCommand first = c.build();
    const FrameCommand second = c.build();
    // Building twice shows that each call takes exactly one new id.
    EXPECT_EQ(second.msg_id, first.msg_id + 1);
    EXPECT_EQ(first.frame[8], 1);  // source APP
    EXPECT_EQ(first.frame[9], c.destination);
    EXPECT_EQ(body_after_id(first), hex(c.body));
    // The frame reads back as the envelope of its destination.
    auto packet = parse_logged_frame(first.frame);
    ASSERT_TRUE(packet);
    // parse_logged_frame yields a variant whose alternative 2 is the MCU envelope, App2Mcu below,
    // and whose alternative 0 is the envelope of frames sent to 2.
    EXPECT_EQ(packet->index(), c.destination == 3 ? 2u : 0u);
  }
}

TEST(ArgumentFreeCommands, SyncTimeCarriesTheClock) {
  // Reading the clock before and after bounds the timestamp the command must carry.
  const std::uint64_t before = commands::unix_time_ms();
  const FrameCommand cmd = commands::sync_time();
  const std::uint64_t after = commands::unix_time_ms();
  auto packet = parse_logged_frame(cmd.frame);
  ASSERT_TRUE(packet);
  const auto& message = *std::get<App2Mcu>(*packet).message;
  EXPECT_EQ(message.msg_id, cmd.msg_id);
  EXPECT_GE(message.sync_timestamp_ms, before);
  EXPECT_LE(message.sync_timestamp_ms, after);
  // Comparing with a message that holds only msg_id and the timestamp shows that no other field is
  // set.
  proto::AppMcu expected;
  expected.msg_id = cmd.msg_id;
  expected.sync_timestamp_ms = message.sync_timestamp_ms;
  EXPECT_EQ(message, expected);
}

// The audio controls are checked at the call and framed when their request
// runs: a check, passed or refused, must not take a message id, or ids
// would be spent by calls that never send.
TEST(AudioControls, ChecksTakeNoIdAndRefuseWithTheirTexts) {
  struct Case {
    std::int32_t action;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {1, nullptr},
      {4, nullptr},
      {0, "action must be PLAY(1), PAUSE(2), NEXT(3), or PREV(4)"},
      {5, "invalid Bluetooth media action"},
      {-1, "invalid Bluetooth media action"},
      {INT32_MIN, "invalid Bluetooth media action"},
  };
  // One probe runs before the checks and one after. The second must equal before + 1, so neither
  // the accepted nor the refused checks took an id.
  const std::uint32_t before = commands::get_device_info().msg_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto body = commands::media_control(c.action);
    if (c.refusal) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.refusal);
    } else {
      ASSERT_TRUE(body);
      EXPECT_EQ(body->action, c.action);
    }
  }
  EXPECT_TRUE(commands::volume_adjust(R"({"target":"VOLUME_TARGET_MUSIC","volume":7})"));
  EXPECT_TRUE(commands::audio_focus_change("{}"));
  // The reader's own text, with where it stopped.
  for (const char* bad : {"{", "[]", R"({"volume":-1})", R"({"unknown":1})"}) {
    SCOPED_TRACE(bad);
    auto volume = commands::volume_adjust(bad);
    ASSERT_FALSE(volume);
    EXPECT_NE(volume.error().find(" at line "), std::string::npos) << volume.error();
    auto focus = commands::audio_focus_change(bad);
    ASSERT_FALSE(focus);
    EXPECT_NE(focus.error().find(" at line "), std::string::npos) << focus.error();
  }
  EXPECT_EQ(commands::get_device_info().msg_id, before + 1);
}

TEST(AudioControls, FramesCarryTheBodyAndTakeTheNextId) {
  proto::VolumeAdjust volume;
  volume.target = 1;
  volume.volume = 7;
  struct Case {
    const char* name;
    FrameCommand command;
    const char* body;  // hex of the payload after msg_id
  };
  const std::uint32_t before = commands::get_device_info().msg_id;
  // The array elements are built in order, so the frames take ids before + 1 onward in the order
  // listed.
  const Case cases[] = {
      {"media control", commands::audio_control_frame(*commands::media_control(2)),
       "DA 01 02 08 02"},
      {"volume", commands::audio_control_frame(volume), "CA 01 04 08 01 10 07"},
      // present though empty: an absent body would be no request at all
      {"empty volume", commands::audio_control_frame(proto::VolumeAdjust{}), "CA 01 00"},
      {"focus", commands::audio_control_frame(proto::AudioFocusChange{}), "C2 01 00"},
  };
  std::uint32_t expected_id = before + 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command.msg_id, expected_id++);
    EXPECT_EQ(c.command.frame[9], 3);  // to the MCU
    EXPECT_EQ(body_after_id(c.command), hex(c.body));
  }
}

}  // namespace
}  // namespace solvane::engine
