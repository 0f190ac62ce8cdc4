// Values by field kind: which JSON each kind takes, and the exact text when it
// does not.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "reader_case.hpp"
#include "solvane/proto/json/message_readers.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::proto::json {
namespace {

using testing::hex;
using testing::outcome;

// The error text for a JSON value that is not an accepted shape for an integer field. That covers
// a bare number outside the field's range or below zero for an unsigned field, a fraction or
// exponent, `null`, a boolean, an array or an object. It also appears for a bad element inside a
// repeated integer list.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum Content";

// Reads `value` under `key` of M and gives the field through `get`, or the
// error's message (without position).
template <class M, class Get>
std::string read_field(std::string_view key, std::string_view value, Get get) {
  // Wraps the value in a one-key object. For example, the key `volume` with the value `12` becomes
  // `{"volume":12}`.
  auto r = from_json<M>("{\"" + std::string(key) + "\":" + std::string(value) + "}");
  // Only `.message` is returned, so these cases carry no `at line ... column ...` suffix. The
  // `outcome` helper is used where the position matters.
  if (!r) return r.error().message;
  // On success, `get` renders the field as text, so values and error messages can share one
  // comparison.
  return get(*r);
}

// A uint32 probe, reading `VolumeAdjust.volume` through the key `volume`.
std::string uint32_field(std::string_view value) {
  return read_field<VolumeAdjust>("volume", value,
                                  [](auto& m) { return std::to_string(m.volume); });
}
// An int32 probe, reading `FactoryBtReq.tx_power_level` through its camelCase key.
std::string int32_field(std::string_view value) {
  return read_field<FactoryBtReq>("txPowerLevel", value,
                                  [](auto& m) { return std::to_string(m.tx_power_level); });
}
// A uint64 probe, reading `SleepSessionSummary.start_time_ms` through `startTimeMs`.
std::string uint64_field(std::string_view value) {
  return read_field<SleepSessionSummary>("startTimeMs", value,
                                         [](auto& m) { return std::to_string(m.start_time_ms); });
}

// A quoted integer may carry a leading `+`, leading zeros or JSON escapes, which are decoded
// before the digits are parsed. It may not carry spaces, a sign of `-`, a decimal point or an
// exponent. Bare numbers must be non-negative integers within range, and anything else gives
// `kUntagged`.
TEST(ReaderValues, Uint32TakesIntegersAndDecimalStrings) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"12", "12"},
      {R"("12")", "12"},
      {R"("+12")", "12"},
      {R"("0012")", "12"},
      {R"("\u0031\u0032")", "12"},
      {"0", "0"},
      {"4294967295", "4294967295"},
      {R"("4294967295")", "4294967295"},
      {R"(" 12")", "invalid digit found in string"},
      {R"("12 ")", "invalid digit found in string"},
      {R"("1.0")", "invalid digit found in string"},
      {R"("1e3")", "invalid digit found in string"},
      {R"("-1")", "invalid digit found in string"},
      {R"("+")", "invalid digit found in string"},
      {R"("++1")", "invalid digit found in string"},
      {R"("")", "cannot parse integer from empty string"},
      {R"("4294967296")", "number too large to fit in target type"},
      // Overflow is found digit by digit, before a later bad character.
      {R"("42949672950x")", "number too large to fit in target type"},
      {R"("4294967295x")", "invalid digit found in string"},
      {"4294967296", kUntagged},
      {"-1", kUntagged},
      {"-0", kUntagged},
      {"12.0", kUntagged},
      {"1e2", kUntagged},
      {"null", kUntagged},
      {"true", kUntagged},
      {"[12]", kUntagged},
      {R"({"a":1})", kUntagged},
  };
  // Each failure names the JSON input it came from, since the expected texts repeat across cases.
  for (const auto& [json, expected] : cases) EXPECT_EQ(uint32_field(json), expected) << json;
}

// Quoted values report range errors by direction, "too small" or "too large". Bare values outside
// the range all collapse to `kUntagged`, just as they do for uint32.
TEST(ReaderValues, Int32AndUint64KeepTheirRanges) {
  const std::pair<std::string_view, std::string_view> i32[] = {
      {"-3", "-3"},
      {R"("-3")", "-3"},
      {"-2147483648", "-2147483648"},
      {R"("-2147483648")", "-2147483648"},
      {"2147483647", "2147483647"},
      {R"("-2147483649")", "number too small to fit in target type"},
      {R"("2147483648")", "number too large to fit in target type"},
      {R"("-")", "invalid digit found in string"},
      {R"("--1")", "invalid digit found in string"},
      {"-2147483649", kUntagged},
      {"2147483648", kUntagged},
  };
  for (const auto& [json, expected] : i32) EXPECT_EQ(int32_field(json), expected) << json;

  // Values up to the uint64 maximum are read exactly, both bare and quoted. One past the maximum,
  // a value in exponent form, or any negative bare number is refused.
  const std::pair<std::string_view, std::string_view> u64[] = {
      {"18446744073709551615", "18446744073709551615"},
      {R"("18446744073709551615")", "18446744073709551615"},
      {"9007199254740993", "9007199254740993"},  // exact, no detour through a double
      {R"("18446744073709551616")", "number too large to fit in target type"},
      {"18446744073709551616", kUntagged},
      {"1.8e19", kUntagged},
      {"-9223372036854775808", kUntagged},
  };
  for (const auto& [json, expected] : u64) EXPECT_EQ(uint64_field(json), expected) << json;
}

// An enum field takes a declared name, or a bare integer equal to a declared number, and nothing
// else. Failures follow two formats. Integer and type errors end in `expected one of: [...]` with
// quoted names, while an unknown string gives `unknown variant` with a backticked list.
TEST(ReaderValues, EnumsTakeNamesAndNamedNumbersOnly) {
  const std::string eeg =
      R"(expected one of: ["EEG_SAMPLE_RATE_UNSPECIFIED", "EEG_SAMPLE_RATE_250HZ", "EEG_SAMPLE_RATE_256HZ"])";
  const auto rate = [](std::string_view v) {
    return read_field<EegConfig>("sampleRate", v,
                                 [](auto& m) { return std::to_string(m.sample_rate); });
  };
  // An integer outside the 32-bit range is reported in full, not wrapped. A bare number with a
  // fraction, an exponent, the form `-0`, or a size past uint64 is reported as floating point,
  // printed without an exponent: `25e1` shows as `250.0` and `1e-7` as `0.0000001`. A quoted
  // number is not matched against the numbers, and names are case-sensitive.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"("EEG_SAMPLE_RATE_256HZ")", "256"},
      {"256", "256"},
      {"250", "250"},
      {"0", "0"},
      {"251", "invalid value: integer `251`, expected " + eeg},
      {"-1", "invalid value: integer `-1`, expected " + eeg},
      {"4294967546", "invalid value: integer `4294967546`, expected " + eeg},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected " + eeg},
      {"250.0", "invalid type: floating point `250.0`, expected " + eeg},
      {"25e1", "invalid type: floating point `250.0`, expected " + eeg},
      {"-0", "invalid type: floating point `-0.0`, expected " + eeg},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected " + eeg},
      {"1e-7", "invalid type: floating point `0.0000001`, expected " + eeg},
      {R"("250")",
       "unknown variant `250`, expected one of `EEG_SAMPLE_RATE_UNSPECIFIED`, "
       "`EEG_SAMPLE_RATE_250HZ`, `EEG_SAMPLE_RATE_256HZ`"},
      {R"("eeg_sample_rate_250hz")",
       "unknown variant `eeg_sample_rate_250hz`, expected one of `EEG_SAMPLE_RATE_UNSPECIFIED`, "
       "`EEG_SAMPLE_RATE_250HZ`, `EEG_SAMPLE_RATE_256HZ`"},
      {"null", "invalid type: null, expected " + eeg},
      {"false", "invalid type: boolean `false`, expected " + eeg},
      {"[]", "invalid type: sequence, expected " + eeg},
      {"{}", "invalid type: map, expected " + eeg},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(rate(json), expected) << json;

  // The `*_from_number` helpers accept uint64, int64 or double inputs. For IMU, a number that is
  // not declared gives an empty result with no message, while the EEG helper gives the same texts
  // as the field reader.
  EXPECT_EQ(imu_sample_rate_from_number(std::uint64_t{25}), 25);
  EXPECT_EQ(imu_sample_rate_from_number(std::int64_t{100}), 100);
  EXPECT_FALSE(imu_sample_rate_from_number(std::uint64_t{24}).has_value());
  EXPECT_EQ(eeg_sample_rate_from_number(std::uint64_t{255}).error(),
            "invalid value: integer `255`, expected " + eeg);
  EXPECT_EQ(eeg_sample_rate_from_number(1.5).error(),
            "invalid type: floating point `1.5`, expected " + eeg);

  // A one-name list, and the session state read on its own.
  EXPECT_EQ(outcome<BluetoothMediaControl>(R"({"volume":1})"),
            "unknown field `volume`, expected `action` at line 1 column 9");
  // Whitespace around the top-level value is skipped. Errors here carry a position through
  // `to_string`.
  EXPECT_EQ(session_state_from_json(R"( "SESSION_STATE_READY" )"), 3);
  EXPECT_EQ(session_state_from_json("8"), 8);
  EXPECT_EQ(
      session_state_from_json("9").error().to_string(),
      "invalid value: integer `9`, expected expected one of: [\"SESSION_STATE_UNSPECIFIED\", "
      "\"SESSION_STATE_STANDBY\", \"SESSION_STATE_SELF_CHECK\", \"SESSION_STATE_READY\", "
      "\"SESSION_STATE_WEAR_DETECTING\", \"SESSION_STATE_MONITORING\", "
      "\"SESSION_STATE_PAUSED\", \"SESSION_STATE_WAKING\", \"SESSION_STATE_ENDED\"] at line 1 "
      "column 1");
  // A complete value followed by anything other than whitespace fails at the first extra
  // character, here column 3.
  EXPECT_EQ(session_state_from_json("3 x").error().to_string(),
            "trailing characters at line 1 column 3");
}

TEST(ReaderValues, OtherKindsNameWhatTheyFound) {
  const auto with_found = [](std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
  };
  struct Case {
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      // bool
      {R"({"leadOff":true})", "ok"},
      {R"({"leadOff":1})", with_found("integer `1`", "a boolean")},
      {R"({"leadOff":-1})", with_found("integer `-1`", "a boolean")},
      {R"({"leadOff":0.5})", with_found("floating point `0.5`", "a boolean")},
      {R"({"leadOff":1E20})", with_found("floating point `100000000000000000000.0`", "a boolean")},
      {R"({"leadOff":"true"})", with_found("string \"true\"", "a boolean")},
      {R"({"leadOff":"a\"b\\c\n\r\t\u0001\u007f\u0085é"})",
       with_found(R"(string "a\"b\\c\n\r\t\u{1}\u{7f}\u{85}é")", "a boolean")},
      {R"({"leadOff":null})", with_found("null", "a boolean")},
      {R"({"leadOff":{}})", with_found("map", "a boolean")},
  };
  for (const auto& c : cases) {
    auto r = from_json<EegElectrodeStatus>(c.json);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.expected) << c.json;
  }

  // A message field given something that is not an object names the target as `struct` followed by
  // its full name.
  const Case messages[] = {
      {R"({"eegStatus":5})",
       with_found("integer `5`", "struct tech.quorvex.solvane.EegElectrodeStatus")},
      {R"({"eegStatus":[]})",
       with_found("sequence", "struct tech.quorvex.solvane.EegElectrodeStatus")},
      {R"({"eegStatus":"x"})",
       with_found("string \"x\"", "struct tech.quorvex.solvane.EegElectrodeStatus")},
  };
  for (const auto& c : messages) {
    auto r = from_json<WearDetectionEvent>(c.json);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.expected) << c.json;
  }

  // A string field and a bytes field both refuse non-strings, but the bytes field asks for a
  // base64 string.
  const Case more[] = {
      // string
      {R"({"model":5})", with_found("integer `5`", "a string")},
      {R"({"model":null})", with_found("null", "a string")},
      // bytes
      {R"({"macAddress":[0,1]})", with_found("sequence", "a base64 string")},
      {R"({"macAddress":null})", with_found("null", "a base64 string")},
  };
  for (const auto& c : more) {
    auto r = from_json<DeviceInfoConfig>(c.json);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.expected) << c.json;
  }

  // repeated
  EXPECT_EQ(outcome<OtaWindow>(R"({"packetLengths":null})"),
            "invalid type: null, expected a sequence at line 1 column 21");
  EXPECT_EQ(outcome<OtaWindow>(R"({"packetLengths":"1"})"),
            "invalid type: string \"1\", expected a sequence at line 1 column 20");
  EXPECT_EQ(outcome<OtaWindow>(R"({"packetLengths":[1,null]})"),
            std::string(kUntagged) + " at line 1 column 24");
  EXPECT_EQ(outcome<SleepRecordUpload>(R"({"events":[null]})"),
            "invalid type: null, expected struct tech.quorvex.solvane.SleepRecordEvent at line 1 "
            "column 15");
}

// Standard base64 is tried first, then the URL-safe alphabet, and padding is optional. The length
// check comes before the character check: a length that leaves one lone symbol reports the
// remainder error even when a bad byte appears earlier. When both alphabets fail, the URL-safe
// attempt's error is the one shown. For `A+-A`, the standard alphabet would stop at `-`, offset 2,
// yet the reported byte is `+` at offset 1.
TEST(ReaderValues, Base64WithUrlSafeRetry) {
  const auto data = [](std::string_view b64) {
    return read_field<OtaData>("data", "\"" + std::string(b64) + "\"",
                               [](auto& m) { return "bytes " + hex(m.data); });
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "bytes "},
      {"AAEC", "bytes 00 01 02"},
      {"AAE=", "bytes 00 01"},
      {"AAE", "bytes 00 01"},
      {"AA==", "bytes 00"},
      {"AA=", "bytes 00"},
      {"AA", "bytes 00"},
      {"/w==", "bytes FF"},
      {"AA+/", "bytes 00 0F BF"},
      {"AA-_", "bytes 00 0F BF"},
      {"_w==", "bytes FF"},
      {"_w", "bytes FF"},
      {"\\u0041AEC", "bytes 00 01 02"},
      {"AAECAwQFBgcICQ", "bytes 00 01 02 03 04 05 06 07 08 09"},
      {"A", "Encoded text cannot have a 6-bit remainder."},
      {"AAAAA", "Encoded text cannot have a 6-bit remainder."},
      {"!AAAA", "Encoded text cannot have a 6-bit remainder."},
      {"AA===", "Encoded text cannot have a 6-bit remainder."},
      {"AAAA ", "Invalid byte 32, offset 4."},
      {"AAA ", "Invalid byte 32, offset 3."},
      {"AA=A", "Invalid byte 61, offset 2."},
      {"A===", "Invalid byte 61, offset 1."},
      {"=AAA", "Invalid byte 61, offset 0."},
      {"AA==AA", "Invalid byte 61, offset 2."},
      {"AA======", "Invalid byte 61, offset 2."},
      {"AAAAAA=!", "Invalid byte 61, offset 6."},
      {"A\xc3\xa9"
       "A",
       "Invalid byte 195, offset 1."},
      {"AAF", "Invalid last symbol 70, offset 2."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAAAAB", "Invalid last symbol 66, offset 5."},
      {"_x", "Invalid last symbol 120, offset 1."},
      {"A+-A", "Invalid byte 43, offset 1."},
      {"A-+A", "Invalid byte 43, offset 2."},
      {"A-!A", "Invalid byte 33, offset 2."},
      {"A!-A", "Invalid byte 33, offset 1."},
      // Long texts: faults inside the whole quads, and the retry over them.
      {"AAAAAAAA!AAAAAAA", "Invalid byte 33, offset 8."},
      {"AAAA=AAAAAAA", "Invalid byte 61, offset 4."},
      {"AAAAAA==AAAA", "Invalid byte 61, offset 6."},
      {"AAAAAAAA-_-_", "bytes 00 00 00 00 00 00 FB FF BF"},
  };
  // Every result is either hex bytes or the decoder's exact error, so each case pins down both the
  // value and the offset.
  for (const auto& [b64, expected] : cases) EXPECT_EQ(data(b64), expected) << b64;

  // The error gives the decoder's offset within the string and then the JSON position after it.
  // The first space in the text is at offset 3.
  EXPECT_EQ(outcome<DeviceInfoConfig>(R"({"macAddress":"not base64!"})"),
            "Invalid byte 32, offset 3. at line 1 column 27");
}

// A message key given `null` does not count as given, so the other spelling may follow it. Once an
// object has been given, a later `null` under either spelling is a duplicate. The error always
// names the camelCase spelling, whichever spelling came second.
TEST(ReaderValues, NullLeavesMessagesFreeAndScalarsTaken) {
  // A message key given null may come again; given an object, it may not.
  EXPECT_EQ(outcome<SensorConfig>(R"({"eegConfig":null,"eeg_config":{}})"), "ok");
  EXPECT_EQ(outcome<SensorConfig>(R"({"eegConfig":{},"eeg_config":null})"),
            "duplicate field `eegConfig` at line 1 column 28");
  EXPECT_EQ(outcome<SessionConfig>(R"({"durationMinutes":20,"duration_minutes":30})"),
            "duplicate field `durationMinutes` at line 1 column 40");
  // A scalar counts as given whatever its value, its default included.
  EXPECT_EQ(outcome<AncSetting>(R"({"mode":0,"mode":0})"),
            "duplicate field `mode` at line 1 column 16");
  // An empty list still counts as given, so a second spelling of the key is refused.
  EXPECT_EQ(outcome<OtaWindow>(R"({"packetLengths":[],"packet_lengths":[1]})"),
            "duplicate field `packetLengths` at line 1 column 36");

  // One oneof member only; null sets none, and is still refused after one.
  const std::pair<std::string_view, std::string_view> events[] = {
      {R"({"stateTransition":{"from":1,"to":2},"sensorFault":{"sensor":3}})",
       "duplicate field `sensorFault` at line 1 column 50"},
      {R"({"stateTransition":{},"sensorFault":null})",
       "duplicate field `sensorFault` at line 1 column 35"},
      {R"({"wear_detection":{},"wearDetection":{}})",
       "duplicate field `wearDetection` at line 1 column 36"},
      {R"({"sensorFault":null,"stateTransition":{"from":"SESSION_STATE_READY","to":5}})", "ok"},
      {R"({"sensorFault":null,"sensor_fault":null})", "ok"},
  };
  // Only one member of the oneof may be given. A later member is refused even when it is `null`,
  // while `null` before any member leaves the oneof open. The error names the member that came
  // second.
  for (const auto& [json, expected] : events) {
    EXPECT_EQ(outcome<SleepRecordEvent>(json), expected) << json;
  }
  // The oneof is held in the variant `event`. A state given by name is stored as its number, so
  // `SESSION_STATE_READY` becomes 3.
  auto e = from_json<SleepRecordEvent>(
      R"({"sensorFault":null,"stateTransition":{"from":"SESSION_STATE_READY","to":5}})");
  ASSERT_TRUE(e.has_value());
  const auto* st = std::get_if<SessionStateTransitionEvent>(&e->event);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->from, 3);
  EXPECT_EQ(st->to, 5);
}

// Keys are case-sensitive, and a spelling that mixes the two forms matches neither.
TEST(ReaderValues, KeysMatchExactlyUnderEitherSpelling) {
  EXPECT_TRUE(outcome<SessionConfig>(R"({"Mode":1})")
                  .starts_with("unknown field `Mode`, expected one of `mode`, "));
  EXPECT_TRUE(outcome<SessionConfig>(R"({"duration_Minutes":1})")
                  .starts_with("unknown field `duration_Minutes`, expected one of "));
  // Escapes in keys are decoded before matching; the error shows the key read.
  EXPECT_EQ(outcome<AncSetting>(R"({"mo\u0064e":1})"), "ok");
  // The error shows the key as decoded, with the escaped quote appearing as a bare `"`. With two
  // accepted keys, the list reads `` `a` or `b` ``.
  EXPECT_EQ(outcome<AncSetting>(R"({"m\"x":1})"),
            "unknown field `m\"x`, expected `mode` or `level` at line 1 column 7");
}

}  // namespace
}  // namespace solvane::proto::json
