// The commit of an upload's window, framed beside the engine's requests: it
// takes the next message id as they do.
#include <gtest/gtest.h>

#include "requests.hpp"
#include "solvane/engine/commands/factory_commands.hpp"
#include "solvane/engine/commands/record_commands.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/testing/request_frames.hpp"

namespace solvane::resource {
namespace {

using engine::FrameCommand;
using engine::kMaxPayload;
using engine::commands::build_factory_bt_request;
using engine::commands::build_record_chunk_request;
using ::solvane::testing::expect_payload;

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
}  // namespace solvane::resource
