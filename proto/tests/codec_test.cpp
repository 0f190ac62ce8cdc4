// Codec rules over the envelopes: error texts and their (message, field)
// paths, the recursion budget, merging, and encoded lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/testing/hex.hpp"

namespace solvane::proto {
namespace {

using ::solvane::testing::hex;

std::string mcu_error(const Bytes& input) {
  auto r = decode_mcu_app(input);
  return r ? std::string("ok") : r.error().message();
}

std::string app_mcu_error(const Bytes& input) {
  auto r = decode_app_mcu(input);
  return r ? std::string("ok") : r.error().message();
}

struct ErrorCase {
  const char* input;
  const char* message;
};

TEST(Decode, ErrorTextsAndPaths) {
  const std::string p = "failed to decode Protobuf message: ";
  const ErrorCase cases[] = {
      {"", "ok"},
      {"00", "invalid tag value: 0"},
      {"0F", "invalid wire type value: 7"},
      {"0E", "invalid wire type value: 6"},
      {"80", "invalid varint"},
      {"80 80 80 80 10", "invalid key value: 4294967296"},
      // msg_id given as a length-delimited field
      {"0A 00", "McuApp.msg_id: invalid wire type: LengthDelimited (expected Varint)"},
      {"08", "McuApp.msg_id: invalid varint"},
      // ten-byte varints: a tenth byte of 1 fits in 64 bits, 2 does not
      {"08 80 80 80 80 80 80 80 80 80 01", "ok"},
      {"08 80 80 80 80 80 80 80 80 80 02", "McuApp.msg_id: invalid varint"},
      {"08 80 80 80 80 80 80 80 80 80 80 01", "McuApp.msg_id: invalid varint"},
      // a nested length beyond the input, and a field running past the nested length
      {"1A 05 0A 01", "McuApp.device_info: buffer underflow"},
      {"1A 02 0A 02 41 42", "McuApp.device_info: delimited length exceeded"},
      {"1A 03 12 01 FF",
       "DeviceInfo.model: McuApp.device_info: invalid string value: data is not UTF-8 encoded"},
      {"1A 02 12 05", "DeviceInfo.model: McuApp.device_info: buffer underflow"},
      // a bad key inside a body carries only the enclosing pair
      {"1A 01 00", "McuApp.device_info: invalid tag value: 0"},
      {"1A 00 1A 01", "McuApp.device_info: buffer underflow"},
      // get_sync_time_req is a plain bool
      {"3A 00", "McuApp.get_sync_time_req: invalid wire type: LengthDelimited (expected Varint)"},
      {"32 01 08", "BatteryStatus.level: McuApp.battery_status: invalid varint"},
      // unknown fields of every wire type are skipped; their errors have no pair
      {"28 05 29 01 02 03 04 05 06 07 08 2A 01 00 2D 01 02 03 04", "ok"},
      {"2B 08 01 12 00 2C", "ok"},
      {"2B 08 01 34", "unexpected end group tag"},
      {"2C", "unexpected end group tag"},
      {"2B 08 01", "invalid varint"},
      {"29 01 02", "buffer underflow"},
      {"2D 01", "buffer underflow"},
      {"2A 05 00", "buffer underflow"},
  };
  for (const auto& c : cases) {
    const std::string expected = std::string(c.message) == "ok" ? "ok" : p + c.message;
    EXPECT_EQ(mcu_error(hex(c.input)), expected) << c.input;
  }
}

// Groups nested n deep as an unknown field 5 of the top level, innermost empty.
Bytes nested_groups(int n, const Bytes& innermost = {}) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(0x2B);
  out.insert(out.end(), innermost.begin(), innermost.end());
  for (int i = 0; i < n; ++i) out.push_back(0x2C);
  return out;
}

TEST(Decode, RecursionBudget) {
  const std::string limit = "failed to decode Protobuf message: recursion limit reached";
  EXPECT_EQ(mcu_error(nested_groups(100)), "ok");
  EXPECT_EQ(mcu_error(nested_groups(101)), limit);
  EXPECT_EQ(mcu_error(nested_groups(100, hex("08 01"))), limit);
  // An unclosed group ends at the end of the input instead of looping.
  EXPECT_EQ(mcu_error(Bytes(50, 0x2B)), "failed to decode Protobuf message: invalid varint");
}

TEST(Decode, KnownAndNestedFields) {
  auto m = decode_mcu_app(hex("08 05 10 0A 38 01"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg_id, 5u);
  EXPECT_EQ(m->error, 10);  // a number without a name is kept
  EXPECT_TRUE(m->get_sync_time_req);

  // -1 in an enum: ten bytes on the wire both ways.
  McuApp negative;
  negative.error = -1;
  const Bytes encoded = encode(negative);
  EXPECT_EQ(encoded, hex("10 FF FF FF FF FF FF FF FF FF 01"));
  auto back = decode_mcu_app(encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error, -1);

  // Empty input is the default message.
  auto empty = decode_app_mcu({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AppMcu{});
}

// Varints of every length up to five bytes, shortest or not, with and without
// more input after them (the reads take a different way near the end).
TEST(Decode, VarintLengthsAndForms) {
  struct Case {
    const char* input;
    std::uint32_t msg_id;
    bool sync = true;  // get_sync_time_req
  };
  const Case cases[] = {
      {"08 7F", 127, false},
      {"08 80 01", 128, false},
      {"08 80 01 38 01", 128},
      {"08 FF 7F", 16383, false},
      {"08 FF 7F 38 01", 16383},
      {"08 80 80 01", 16384, false},
      {"08 80 80 01 38 01", 16384},
      {"08 FF FF 7F 38 01", 2097151},
      {"08 80 80 80 01 38 01", 2097152},
      {"08 FF FF FF 7F", 268435455, false},
      {"08 FF FF FF 7F 38 01", 268435455},
      {"08 80 80 80 80 01 38 01", 268435456},
      {"08 FF FF FF FF 0F 38 01", 4294967295},
      // longer forms than needed read as the same number
      {"08 80 00 38 01", 0},
      {"08 81 80 00 38 01", 1},
      {"08 81 80 80 00 38 01", 1},
      {"08 FF FF FF FF 7F 38 01", 4294967295},
      // a key in a longer form than needed, and fields out of order
      {"88 00 05 38 01", 5},
      {"38 01 08 06", 6},
      {"08 01 38 01 08 07", 7},
  };
  for (const auto& c : cases) {
    auto m = decode_mcu_app(hex(c.input));
    ASSERT_TRUE(m) << c.input << ": " << m.error().message();
    EXPECT_EQ(m->msg_id, c.msg_id) << c.input;
    EXPECT_EQ(m->get_sync_time_req, c.sync) << c.input;
  }
}

// Text checks wherever the first byte past ASCII falls, inside or after the
// runs that are checked a word at a time.
TEST(Decode, TextIsCheckedWhereverItLeavesAscii) {
  const std::pair<Bytes, bool> tails[] = {
      {{0xC3, 0xA9}, true},              // é
      {{0xE2, 0x82, 0xAC}, true},        // €
      {{0xF0, 0x9F, 0x98, 0x80}, true},  // an emoji
      {{0xFF}, false},
      {{0xC3}, false},                   // cut short
      {{0xE2, 0x28, 0xA1}, false},
      {{0xED, 0xA0, 0x80}, false},       // a surrogate
      {{0xC0, 0xAF}, false},             // overlong
  };
  for (std::size_t before = 0; before <= 20; ++before) {
    for (const auto& [tail, ok] : tails) {
      for (std::size_t after : {0u, 1u, 9u}) {
        Bytes text(before, 'a');
        text.insert(text.end(), tail.begin(), tail.end());
        text.insert(text.end(), after, 'b');
        Bytes input = {0x1A, static_cast<std::uint8_t>(text.size() + 2), 0x12,
                       static_cast<std::uint8_t>(text.size())};
        input.insert(input.end(), text.begin(), text.end());
        auto m = decode_mcu_app(input);
        ASSERT_EQ(m.has_value(), ok) << before << " " << after << " " << tail.size();
        if (ok) {
          EXPECT_EQ(m->device_info->model, std::string(text.begin(), text.end()));
        }
      }
    }
  }
}

TEST(Decode, RepeatedOccurrencesMerge) {
  // Two device_info bodies: fields set only in the first survive.
  auto m = decode_mcu_app(hex("1A 03 0A 01 41 1A 03 12 01 42 1A 03 0A 01 43"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->device_info);
  EXPECT_EQ(m->device_info->serial_number, "C");
  EXPECT_EQ(m->device_info->model, "B");

  // A later marker without a value keeps the earlier value.
  auto a = decode_app_mcu(hex("1A 02 08 01 1A 00"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->get_device_info);
  EXPECT_TRUE(a->get_device_info->value);
}

TEST(Encode, EnvelopeVectors) {
  AppMcu info;
  info.msg_id = 5;
  info.get_device_info.emplace().value = true;
  EXPECT_EQ(encode_app_mcu(info), hex("08 05 1A 02 08 01"));

  AppMcu snooze;
  snooze.snooze_session.emplace();
  EXPECT_EQ(encode_app_mcu(snooze), hex("7A 00"));

  AppMcu sensor;
  sensor.get_sensor_config.emplace().value = true;
  EXPECT_EQ(encode_app_mcu(sensor), hex("A2 01 02 08 01"));

  AppBt bt;
  bt.msg_id = 1;
  bt.get_device_info = true;
  EXPECT_EQ(encode_app_bt(bt), hex("08 01 10 01"));

  AppMcu both;
  both.start_session.emplace().value = true;
  both.stop_session.emplace();
  const Bytes bytes = encode_app_mcu(both);
  EXPECT_EQ(bytes, hex("62 02 08 01 6A 00"));
  auto back = decode_app_mcu(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, both);

  EXPECT_TRUE(encode_app_mcu(AppMcu{}).empty());
}

TEST(Encode, NamedFieldEncodersAppendWholeFields) {
  DeviceInfoConfig config;
  config.sn = "X";
  Bytes out = {0xAA};
  encode_device_info_config(5, config, out);
  EXPECT_EQ(out, hex("AA 2A 03 12 01 58"));
  EXPECT_EQ(device_info_config_encoded_len(config), 3u);
}

// Random envelopes: encoding is exactly the computed length and decodes back
// to the same message.
TEST(Encode, RandomRoundTripsKeepLengthAndValue) {
  std::mt19937 rng(1234);
  auto text = [&] {
    std::string s(rng() % 6, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  auto marker = [&](std::optional<BoolValue>& f) {
    if (rng() % 2) f.emplace().value = rng() % 2;
  };
  for (int i = 0; i < 500; ++i) {
    AppMcu m;
    m.msg_id = static_cast<std::uint32_t>(rng() >> (rng() % 32));
    m.sync_timestamp_ms = (static_cast<std::uint64_t>(rng()) << 32 | rng()) >> (rng() % 64);
    marker(m.get_device_info);
    marker(m.start_session);
    marker(m.debug_enabled);
    if (rng() % 2) {
      auto& c = m.device_info_config.emplace();
      c.model = text();
      c.sn = text();
      for (std::size_t k = rng() % 8; k; --k)
        c.mac_address.push_back(static_cast<std::uint8_t>(rng()));
    }
    if (rng() % 2) {
      auto& r = m.factory_reset.emplace();
      r.verify_string = text();
      r.verify_code = static_cast<std::int32_t>(rng());
    }
    if (rng() % 2)
      m.sleep_record.emplace().operation.emplace<RecordListReq>().state_mask = rng() % 3;
    const Bytes bytes = encode_app_mcu(m);
    ASSERT_EQ(bytes.size(), encoded_len(m));
    auto back = decode_app_mcu(bytes);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, m);
  }
}

TEST(Encode, SleepRecordOneofIsWrittenEvenWhenEmpty) {
  AppMcu m;
  m.sleep_record.emplace().operation.emplace<RecordListReq>();
  EXPECT_EQ(encode_app_mcu(m), hex("F2 01 02 0A 00"));
  AppMcu no_member;
  no_member.sleep_record.emplace();
  EXPECT_EQ(encode_app_mcu(no_member), hex("F2 01 00"));
  auto back = decode_app_mcu(hex("F2 01 02 0A 00"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sleep_record->operation.index(), 1u);
  // A failing member names the oneof.
  EXPECT_EQ(
      app_mcu_error(hex("F2 01 03 0A 01 18")),
      "failed to decode Protobuf message: RecordListReq.state_mask: SleepRecordReq.operation: "
      "AppMcu.sleep_record: invalid varint");
}

}  // namespace
}  // namespace solvane::proto

namespace solvane::proto {
namespace {

TEST(Codec, FloatsAndPackedRuns) {
  ImuData imu;
  imu.acc_scale = -0.0f;
  imu.gyro_scale = std::nanf("");
  const Bytes bytes = encode(imu);
  EXPECT_EQ(bytes, hex("3D 00 00 C0 7F"));  // -0.0 omitted, NaN written
  auto back = decode<ImuData>(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::isnan(back->gyro_scale));

  // Packed runs and single elements mix, appending in input order.
  auto window = decode<OtaWindow>(hex("1A 02 01 02 18 03 1A 01 04"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->packet_lengths, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(encode(*window), hex("1A 04 01 02 03 04"));

  auto eeg = decode<EegData>(hex("35 00 00 80 3F 32 04 00 00 00 40"));
  ASSERT_TRUE(eeg);
  EXPECT_EQ(eeg->eeg_voltages, (std::vector<float>{1.0f, 2.0f}));

  const std::string p = "failed to decode Protobuf message: ";
  // A packed run whose last varint runs past its declared length.
  EXPECT_EQ(decode<OtaWindow>(hex("1A 01 80 01")).error().message(),
            p + "OtaWindow.packet_lengths: delimited length exceeded");
  EXPECT_EQ(decode<OtaWindow>(hex("1D 00 00 00 00")).error().message(),
            p + "OtaWindow.packet_lengths: invalid wire type: ThirtyTwoBit (expected Varint)");
  EXPECT_EQ(decode<EegData>(hex("32 03 00 00 80")).error().message(),
            p + "EegData.eeg_voltages: buffer underflow");
  EXPECT_EQ(decode<EegData>(hex("32 02 00 00 00 00")).error().message(),
            p + "EegData.eeg_voltages: delimited length exceeded");
  EXPECT_EQ(decode<ImuData>(hex("35 00 00")).error().message(),
            p + "ImuData.acc_scale: buffer underflow");
}

}  // namespace
}  // namespace solvane::proto
