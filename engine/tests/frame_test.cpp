/*
 * Checks the framing layer: the CRC-16/MODBUS checksum against its check value and a bitwise
 * reference, the header that encode_frame puts ahead of a payload for each family, and the
 * builders that turn proto messages into frames. Decoding is tested from both ends:
 * parse_logged_frame reads back a built frame, and decode_device_payload chooses an envelope from
 * the source and destination ids. Ids from next_msg_id are shared process-wide state. The id tests
 * therefore check that ids stay unique across threads and that a refused request takes no id. A
 * last test captures the log records through an installed sink.
 */
#include "solvane/engine/frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/payload.hpp"
#include "solvane/log/log.hpp"
#include "solvane/testing/hex.hpp"

namespace solvane::engine {
namespace {

using ::solvane::testing::hex;

TEST(Crc16Modbus, CheckValues) {
  const std::string check = "123456789";
  // 0x4B37 is the standard check value of CRC-16/MODBUS for the nine ASCII digits. An empty span
  // returns the initial value 0xFFFF untouched.
  EXPECT_EQ(crc16_modbus({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
            0x4B37);
  EXPECT_EQ(crc16_modbus({}), 0xFFFF);
}

// Four bytes per step must agree with the plain bit-by-bit definition for
// every length and alignment of the tail.
TEST(Crc16Modbus, AgreesWithTheBitwiseDefinition) {
  std::vector<std::uint8_t> data(67);
  std::uint32_t x = 1;
  // A linear congruential generator seeded with 1 fills the buffer from bits 16 to 23 of each
  // state, so the data is the same on every run.
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  // Every prefix length from 0 to 67 is tried, which hits each remainder modulo four many times.
  for (std::size_t len = 0; len <= data.size(); ++len) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i) {
      crc ^= data[i];
      // Reference step: shift right one bit, and XOR in the reflected polynomial 0xA001 whenever
      // the bit shifted out was 1.
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    EXPECT_EQ(crc16_modbus({data.data(), len}), crc) << len;
  }
}

TEST(EncodeFrame, FamilyHeaders) {
  const Bytes payload = {0x08, 0x01};
  // Both calls frame the same payload. The legacy frame comes out one byte longer, so its header
  // holds one more byte. The last two bytes of each frame are the checksum.
  EXPECT_EQ(encode_frame(frame_builder_new(kFamilySolvane), payload, 2),
            hex("51 52 56 58 02 01 02 00 01 02 00 08 01 64 0B "));
  EXPECT_EQ(encode_frame(frame_builder_new(kFamilySolvaneLegacy), payload, 3),
            hex("51 52 56 58 02 0F 02 02 00 01 03 00 08 01 66 8C "));
}

TEST(BuildBtFrame, BoolValueAndPlainBoolFields) {
  proto::AppBt message;
  message.msg_id = 1;
  message.get_audio_list.emplace().value = false;
  message.app_connection_control.emplace();
  const auto cmd = build_bt_frame(message);
  EXPECT_EQ(cmd.msg_id, 1u);
  // Payload: msg_id, app_connection_control with action 0, get_audio_list false.
  const Bytes payload(cmd.frame.begin() + 11, cmd.frame.end() - 2);
  EXPECT_EQ(payload, hex("08 01 92 02 00 EA 03 00 "));
}

TEST(ParseLoggedFrame, AcceptsOwnFramesAndRefusesMalformedOnes) {
  proto::AppMcu message;
  message.msg_id = 7;
  message.start_session.emplace().value = true;
  Bytes frame = build_mcu_frame(message).frame;

  auto packet = parse_logged_frame(frame);
  ASSERT_TRUE(packet);
  ASSERT_TRUE(std::holds_alternative<App2Mcu>(*packet));
  // Round trip: the decoded App2Mcu message equals the one that was built.
  EXPECT_EQ(*std::get<App2Mcu>(*packet).message, message);

  // A wrong checksum is not examined; trailing bytes are ignored.
  Bytes damaged = frame;
  damaged.back() ^= 0xFF;
  damaged.push_back(0x00);
  EXPECT_TRUE(parse_logged_frame(damaged));

  // Ten bytes are shorter than the 11-byte header, so nothing is parsed.
  EXPECT_FALSE(parse_logged_frame(Bytes(frame.begin(), frame.begin() + 10)));
  Bytes kavet = frame;
  // Byte 5 holds the project id. A value that belongs to no accepted family makes the frame
  // refused.
  kavet[5] = 7;
  EXPECT_FALSE(parse_logged_frame(kavet));
  Bytes long_claim = frame;
  // Setting byte 6 to 0xFF makes the frame announce more bytes than it holds.
  long_claim[6] = 0xFF;
  EXPECT_FALSE(parse_logged_frame(long_claim));
  Bytes bad_payload = frame;
  bad_payload[11] = 0x00;  // field number 0
  EXPECT_FALSE(parse_logged_frame(bad_payload));
}

struct DirectionCase {
  std::uint8_t source, destination;
  int variant;  // DevicePacket index, or -1 for an unsupported direction
};

TEST(DecodeDevicePayload, ChoosesEnvelopeByDirection) {
  // Each row gives source, destination and expected variant. The payload is empty, and it decodes
  // for every supported direction.
  const DirectionCase cases[] = {
      {3, 1, 3},  {3, 7, 3},  {3, 2, -1}, {3, 4, -1}, {0, 3, 2},   {9, 2, 0},  {1, 1, -1},
      {1, 4, -1}, {4, 1, -1}, {4, 3, -1}, {2, 1, 1},  {2, 255, 1}, {2, 3, -1}, {200, 3, 2},
  };
  for (const auto& c : cases) {
    auto packet = decode_device_payload(c.source, c.destination, {});
    if (c.variant < 0) {
      ASSERT_FALSE(packet) << int(c.source) << "->" << int(c.destination);
      // The error carries the source and destination that were refused.
      EXPECT_EQ(std::get<UnsupportedDirection>(packet.error()),
                (UnsupportedDirection{c.source, c.destination, 25}));
    } else {
      ASSERT_TRUE(packet) << int(c.source) << "->" << int(c.destination);
      EXPECT_EQ(static_cast<int>(packet->index()), c.variant);
    }
  }
}

TEST(DecodeDevicePayload, DecodesPayloadsAndReportsErrors) {
  // A reply from source 2 to destination 1 decodes as Bt2App, with its msg id and error fields.
  auto bt = decode_device_payload(2, 1, hex("08 05 10 03 "));
  ASSERT_TRUE(bt);
  const auto& reply = *std::get<Bt2App>(*bt).message;
  EXPECT_EQ(reply.msg_id, 5u);
  EXPECT_EQ(reply.error, 3);

  auto app = decode_device_payload(1, 2, hex("10 01 "));
  ASSERT_TRUE(app);
  EXPECT_TRUE(std::get<App2Bt>(*app).message->get_device_info);

  // The same field sent with a length-delimited wire type is refused. The error names the message,
  // the field and both wire types.
  auto wrong = decode_device_payload(1, 2, hex("12 00 "));
  ASSERT_FALSE(wrong);
  const auto& error = std::get<proto::DecodeError>(wrong.error());
  EXPECT_EQ(error.message(),
            "failed to decode Protobuf message: AppBt.get_device_info: invalid wire type: "
            "LengthDelimited (expected Varint)");
}

TEST(MessageIds, ConcurrentBuildersNeverShareAnId) {
  // Four threads take 2000 ids each. After sorting, no two neighbours are equal, so all 8000 ids
  // differ.
  constexpr int kPerThread = 2000;
  std::vector<std::uint32_t> ids[4];
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < kPerThread; ++i) list.push_back(next_msg_id());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::uint32_t> all;
  for (auto& list : ids) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(BuildRequest, PayloadTooLargeTakesNoId) {
  proto::AppMcu big;
  // A 70000-byte address gives a payload of 70014 bytes, over the 65535-byte limit of one frame.
  big.device_info_config.emplace().mac_address.assign(70000, 0xAB);
  const std::uint32_t before = next_msg_id();
  auto refused = build_mcu_request(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "request too large for one frame: 70014 bytes of payload, the limit is 65535");
  // The next id is just one past the id taken before the refused build, so the refusal consumed
  // none.
  EXPECT_EQ(next_msg_id(), before + 1);

  // Just below the limit still frames, with the id in the payload.
  proto::AppBt fits;
  fits.device_info_config.emplace().mac_address.assign(65535 - 6 - 5 - 4, 0x01);
  auto built = build_bt_request(fits);
  ASSERT_TRUE(built);
  // The id is before + 2 because the check above took before + 1.
  EXPECT_EQ(built->msg_id, before + 2);
}

}  // namespace
}  // namespace solvane::engine

namespace solvane::engine {
namespace {

struct CapturedRecord {
  log::Level level;
  std::string target, message;
};

// The records live in a function-local static. They outlive the sink object handed to
// install_sink, and the test reads them through the class.
class CaptureSink : public log::Sink {
 public:
  static std::vector<CapturedRecord>& records() {
    static std::vector<CapturedRecord> r;
    return r;
  }
  void write(const log::Record& record) override {
    records().push_back({record.level, std::string(record.target), std::string(record.message)});
  }
};

TEST(EngineLog, BuilderAndDecodeErrorRecords) {
  log::install_sink(std::make_unique<CaptureSink>());
  log::set_max_level(log::Level::Debug);
  // Cleared after installing, so records left from an earlier run in the same process do not
  // count.
  CaptureSink::records().clear();

  frame_builder_new(kFamilySolvane);
  frame_builder_new(kFamilySolvaneLegacy);
  EXPECT_FALSE(decode_device_payload(1, 2, hex("12 00 ")));
  // An unsupported direction returns an error but writes no record. That leaves three records: one
  // per builder and one for the decode error.
  EXPECT_FALSE(decode_device_payload(4, 2, {}));  // unsupported directions are silent

  // Logging is switched off before the checks, so later tests add nothing to this sink.
  log::set_max_level(log::Level::Off);
  const auto& r = CaptureSink::records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target, "solvane_sdk::proto::msg_builder");
  EXPECT_EQ(r[0].level, log::Level::Debug);
  // The prefix bytes print as lowercase hex without leading zeros.
  EXPECT_EQ(r[0].message,
            "BuilderType: Solvane, Project ID: 0x1, Header version: 2, header_prefix: [51, 52, 56, "
            "58, 2, 1]");
  EXPECT_EQ(r[1].message,
            "BuilderType: SolvaneLegacy, Project ID: 0xf, Header version: 2, header_prefix: [51, "
            "52, 56, 58, 2, f, 2]");
  EXPECT_EQ(r[2].target, "solvane_sdk::proto::enums");
  EXPECT_EQ(r[2].level, log::Level::Error);
  EXPECT_EQ(r[2].message,
            "Decoding error for type proto::solvane::AppBt: failed to decode Protobuf message: "
            "AppBt.get_device_info: invalid wire type: LengthDelimited (expected Varint)");
}

}  // namespace
}  // namespace solvane::engine
