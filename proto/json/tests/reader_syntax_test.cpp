// Malformed JSON and where the reader points: each syntax error at the byte
// that broke the syntax (an early end at the last byte), each refused key or
// value at the last byte of its token.

#include <gtest/gtest.h>

#include <string>

#include "reader_case.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::proto::json {
namespace {

using testing::outcome;

// One input and its expected outcome, either "ok" or the reader's full display text.
struct Case {
  std::string json;
  std::string expected;
};

// The expected-clause for AncMode values, as the wrong-kind and out-of-range cases below quote it.
const std::string kAncModes =
    R"(expected one of: ["ANC_MODE_OFF", "ANC_MODE_ON", "ANC_MODE_TRANSPARENCY"])";

TEST(ReaderSyntax, ErrorsPointAtTheOffendingByte) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \t", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\n", "EOF while parsing an object at line 2 column 0"},
      {R"({"mode")", "EOF while parsing an object at line 1 column 7"},
      {R"({"mode":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"mode":1)", "EOF while parsing an object at line 1 column 9"},
      {R"({"mode":1,)", "EOF while parsing a value at line 1 column 10"},
      {R"({"mode" 1})", "expected `:` at line 1 column 9"},
      {R"({"mode":})", "expected value at line 1 column 9"},
      {R"({"mode":1 "level":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"mode":1,})", "trailing comma at line 1 column 11"},
      {R"({"mode":1,,})", "key must be a string at line 1 column 11"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"mode":0}x)", "trailing characters at line 1 column 11"},
      {"{} \n x", "trailing characters at line 2 column 2"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {R"({"mode":tru})", "expected ident at line 1 column 12"},
      {R"({"mode":nul)", "EOF while parsing a value at line 1 column 11"},
      {R"({"mode":-})", "invalid number at line 1 column 10"},
      {R"({"mode":-)", "EOF while parsing a value at line 1 column 9"},
      {R"({"mode":01})", "invalid number at line 1 column 10"},
      {R"({"mode":1.})", "invalid number at line 1 column 11"},
      {R"({"mode":1.)", "EOF while parsing a value at line 1 column 10"},
      {R"({"mode":1e+})", "invalid number at line 1 column 12"},
      {R"({"mode":1.5e999})", "number out of range at line 1 column 15"},
      {R"({"mode":+1})", "expected value at line 1 column 9"},
      {R"({"mode":"ANC)", "EOF while parsing a string at line 1 column 12"},
      {R"({"mode":"A\qB"})", "invalid escape at line 1 column 12"},
      {R"({"mode":"\u12G4"})", "invalid escape at line 1 column 14"},
      {R"({"mode":"\u12)", "EOF while parsing a string at line 1 column 13"},
      // A raw line feed in a string is the offending byte: it ends line 1.
      {"{\"mode\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"mode\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
      // A value of the wrong kind is read whole first: its own faults win.
      {R"({"mode":[1,2)", "EOF while parsing a list at line 1 column 12"},
      {R"({"mode":[1 2]})", "expected `,` or `]` at line 1 column 12"},
      {R"({"mode":[1,]})", "trailing comma at line 1 column 12"},
      {R"({"mode":{"a":1,}})", "trailing comma at line 1 column 16"},
      {R"({"mode":{"a" 1}})", "expected `:` at line 1 column 14"},
      {R"({"mode":{"a":1)", "EOF while parsing an object at line 1 column 14"},
  };
  // Every input targets AncSetting, so the errors above come from the syntax and not from an
  // unusual message shape.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<AncSetting>(c.json), c.expected) << c.json;
  }
}

TEST(ReaderSyntax, KeyAndValueErrorsPointAtTheTokenJustRead) {
  // In {"mode":1,"mode":2} the second key spans columns 11 to 16, so the duplicate is reported at
  // 16, its closing quote. The value 2.50 is quoted back as 2.5.
  const Case cases[] = {
      // The closing quote of a key.
      {R"({"volume":1})", "unknown field `volume`, expected `mode` or `level` at line 1 column 9"},
      {R"({"mode":1,"mode":2})", "duplicate field `mode` at line 1 column 16"},
      {"{\n  \"mode\": 1,\n  \"volume\": 2\n}",
       "unknown field `volume`, expected `mode` or `level` at line 3 column 10"},
      // The closing quote of a string.
      {R"({"mode":"ON"})",
       "unknown variant `ON`, expected one of `ANC_MODE_OFF`, `ANC_MODE_ON`, "
       "`ANC_MODE_TRANSPARENCY` at line 1 column 12"},
      // The last digit of a number.
      {R"({"mode":7 })",
       "invalid value: integer `7`, expected " + kAncModes + " at line 1 column 9"},
      {R"({"mode":-12})",
       "invalid value: integer `-12`, expected " + kAncModes + " at line 1 column 11"},
      {R"({"mode":2.50})",
       "invalid type: floating point `2.5`, expected " + kAncModes + " at line 1 column 12"},
      // The last byte of a literal.
      {R"({"mode":true})",
       "invalid type: boolean `true`, expected " + kAncModes + " at line 1 column 12"},
      {R"({"mode":null})", "invalid type: null, expected " + kAncModes + " at line 1 column 12"},
      // The closing bracket of an array or object consumed whole.
      {R"({"mode":[1,[2]]})",
       "invalid type: sequence, expected " + kAncModes + " at line 1 column 15"},
      {R"({"mode":{"a":[]} })",
       "invalid type: map, expected " + kAncModes + " at line 1 column 16"},
      {"[\n]",
       "invalid type: sequence, expected struct tech.quorvex.solvane.AncSetting at line 2 column "
       "1"},
      {R"("x")",
       "invalid type: string \"x\", expected struct tech.quorvex.solvane.AncSetting at line 1 "
       "column 3"},
      {"null",
       "invalid type: null, expected struct tech.quorvex.solvane.AncSetting at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<AncSetting>(c.json), c.expected) << c.json;
  }
}

TEST(ReaderSyntax, NestingStopsAtTheBudget) {
  // The top object is level 1, so 126 arrays inside it are the deepest read.
  const auto nested = [](int n) {
    // The prefix {"audio": is nine bytes, so nested(n) has its last ']' at column 9 + 2n.
    return R"({"audio":)" + std::string(n, '[') + std::string(n, ']') + "}";
  };
  // All 126 arrays are read whole and only then refused as the wrong kind, at column 9 + 252 =
  // 261.
  EXPECT_EQ(outcome<SessionConfig>(nested(126)),
            "invalid type: sequence, expected struct tech.quorvex.solvane.AudioConfig at line 1 "
            "column 261");
  // The 127th '[' would open level 128, so it is refused where it stands, at column 9 + 127 = 136.
  EXPECT_EQ(outcome<SessionConfig>(nested(127)), "recursion limit exceeded at line 1 column 136");

  // Message levels count the same way: six are open at "audioId".
  const std::string deep = R"({"audio":{"audioTracks":[{"audioSlices":[{"audioId":)";
  const auto col = [](std::size_t n) { return " at line 1 column " + std::to_string(n); };
  // With six levels open, 121 more arrays make 127 levels and read whole. The error therefore
  // falls on the last ']', at deep.size() + 242.
  EXPECT_EQ(outcome<SessionConfig>(deep + std::string(121, '[') + std::string(121, ']') + "}]}]}}"),
            "data did not match any variant of untagged enum Content" + col(deep.size() + 242));
  // A 122nd bracket would open level 128, so it is refused at deep.size() + 122.
  EXPECT_EQ(outcome<SessionConfig>(deep + std::string(122, '[')),
            "recursion limit exceeded" + col(deep.size() + 122));
}

TEST(ReaderSyntax, StringsStayValidUtf8) {
  const Case cases[] = {
      {R"({"sn":"\ud83d\ude00"})", "ok"},
      {R"({"sn":"\u00e9\u4e2d"})", "ok"},
      {"{\"sn\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"}", "ok"},
      {R"({"sn":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"sn":"\udc00x"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"sn":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"sn":"\ud800\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"sn":"\ud800\u00)", "EOF while parsing a string at line 1 column 17"},
      {"{\"sn\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"sn\":\"\xc3(\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"sn\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"sn\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"sn\":\"\xe4\xb8", "EOF while parsing a string at line 1 column 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<DeviceInfoConfig>(c.json), c.expected) << c.json;
  }
  // Each short escape decodes to its single character, \/ to a plain slash, and the escaped pair
  // to four raw bytes.
  auto r = from_json<DeviceInfoConfig>(R"({"sn":"\ud83d\ude00 \"\\\/\b\f\n\r\t"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->sn, "\xf0\x9f\x98\x80 \"\\/\b\f\n\r\t");
}

TEST(ReaderSyntax, WhiteSpaceAroundTheObjectIsSkipped) {
  // Space, tab, carriage return and line feed are all skipped: before and after the object, and
  // around the colon and comma. mode reads from the bare number 2.
  auto r = from_json<AncSetting>(" \t\r\n{ \"mode\" :\n2 , \"level\"\t: \"ANC_LEVEL_DEEP\" }\r\n ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->mode, AncMode::ANC_MODE_TRANSPARENCY);
  EXPECT_EQ(r->level, AncLevel::ANC_LEVEL_DEEP);
}

TEST(ReaderSyntax, DisplayTextWithoutPositionIsTheMessageAlone) {
  // A line and column of 0 mean no position, and to_string then gives the message alone.
  EXPECT_EQ((ReadError{"trailing characters", 0, 0}.to_string()), "trailing characters");
  EXPECT_EQ((ReadError{"trailing characters", 2, 5}.to_string()),
            "trailing characters at line 2 column 5");
}

// The string scan steps over plain text several bytes at a time: whatever
// the offset of the first byte that needs a look (the closing quote, an
// escape, a UTF-8 lead byte, a control character), it is found there.
TEST(ReaderSyntax, StringsEndAndEscapeAtEveryOffset) {
  // The string opens at column 30, after the 29 bytes of {"metadata":{"serialNumber":", so the
  // byte after k plain characters sits at column 30 + k.
  auto serial = [](const std::string& text) -> std::string {
    auto r = from_json<SleepRecordUpload>(R"({"metadata":{"serialNumber":")" + text + "\"}}");
    if (!r) return r.error().to_string();
    return r->metadata ? r->metadata->serial_number : "no metadata";
  };
  // k moves the first byte that needs a look across twenty offsets.
  for (std::size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string plain(k, 'a');
    const std::string column = "column " + std::to_string(30 + k);
    EXPECT_EQ(serial(plain), plain);
    EXPECT_EQ(serial(plain + R"(\"b)"), plain + "\"b");
    EXPECT_EQ(serial(plain + R"(\nb)"), plain + "\nb");
    EXPECT_EQ(serial(plain + R"(\u00e9)" + plain), plain + "\xc3\xa9" + plain);
    EXPECT_EQ(serial(plain + "\xc3\xa9" + plain), plain + "\xc3\xa9" + plain);
    EXPECT_EQ(
        serial(plain + "\x01"
                       "b"),
        R"(control character (\u0000-\u001F) found while parsing a string at line 1 )" + column);
    // A byte that cannot start a UTF-8 character is refused where it stands.
    EXPECT_EQ(serial(plain + "\xff"), "invalid unicode code point at line 1 " + column);
  }
}

}  // namespace
}  // namespace solvane::proto::json
