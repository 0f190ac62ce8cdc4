/*
 * Exercises read_value, which reads any JSON text into a generic value. Well-formed texts of every
 * kind must come back from to_string in one fixed compact form. Broken texts must fail with the
 * reader's own message and a line and column.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "solvane/proto/json/reader.hpp"

namespace solvane::proto::json {
namespace {

TEST(ReadValue, EveryKindRoundTripsThroughThePrinter) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Printing normalises the input: outer spaces go and 1.5e3 comes back as 1500.0. Escapes turn
  // into raw UTF-8, with the surrogate pair joined into one four-byte character. The repeated key
  // "b" keeps its last value 2, and "a" prints first.
  const Case cases[] = {
      {" null ", "null"},
      {"true", "true"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5e3", "1500.0"},
      {R"("a\"\u00e9\ud83d\ude00")", "\"a\\\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {R"([1, [], {}, [null]])", "[1,[],{},[null]]"},
      {R"({"b": 1, "a": {"c": [true]}, "b": 2})", R"({"a":{"c":[true]},"b":2})"},
  };
  for (const Case& c : cases) {
    auto v = read_value(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(to_string(*v), c.printed) << c.text;
  }
}

TEST(ReadValue, ErrorsAreTheReadersWithPositions) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Two hundred open brackets fail at column 128, the bracket that would open the 128th level.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    auto v = read_value(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace solvane::proto::json
