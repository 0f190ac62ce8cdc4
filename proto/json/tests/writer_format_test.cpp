// Scalar forms of the writer and the JSON value's printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "float_text.hpp"
#include "solvane/proto/json/value.hpp"
#include "solvane/proto/json/writer.hpp"
#include "solvane/proto/messages.hpp"
#include "solvane/support/base64.hpp"

namespace solvane::proto::json {
namespace {

using testing::f32;
using testing::f64;

// Each float is printed twice. f32 gives the shortest digits that read back as that float. f64
// gives the exact double the float widens to, so 0.1f becomes "0.10000000149011612". The rows also
// mark where the notation switches: 1e-5f is "0.00001" but 1e-6f is "1e-6", and 1e15f is written
// out while 1e16f is "1e16". Whole numbers keep a trailing ".0".
TEST(JsonWriteFloat, SingleAndDoubleForms) {
  struct Case {
    float in;
    const char* single;
    const char* widened;
  };
  const Case cases[] = {
      {0.1f, "0.1", "0.10000000149011612"},
      {1.5f, "1.5", "1.5"},
      {-2.25f, "-2.25", "-2.25"},
      {1.0f, "1.0", "1.0"},
      {0.0f, "0.0", "0.0"},
      {-0.0f, "-0.0", "-0.0"},
      {100000.0f, "100000.0", "100000.0"},
      {0.0001f, "0.0001", "0.00009999999747378752"},
      {1e-5f, "0.00001", "9.999999747378752e-6"},
      {1e-6f, "1e-6", "9.999999974752427e-7"},
      {1.5e-7f, "1.5e-7", "1.500000053056283e-7"},
      {1e15f, "1000000000000000.0", "999999986991104.0"},
      {1e16f, "1e16", "1.0000000272564224e16"},
      {1e20f, "1e20", "1.0000000200408773e20"},
      {-3.4028235e38f, "-3.4028235e38", "-3.4028234663852886e38"},
      {1.4e-45f, "1e-45", "1.401298464324817e-45"},
      {123456.79f, "123456.79", "123456.7890625"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32(c.in), c.single) << c.single;
    EXPECT_EQ(f64(static_cast<double>(c.in)), c.widened) << c.single;
  }
}

// NaN and both infinities have no JSON number form, so each width prints the literal null instead.
TEST(JsonWriteFloat, NonFiniteIsNull) {
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(f32(v), "null");
    EXPECT_EQ(f64(static_cast<double>(v)), "null");
  }
}

// The printed digits must read back as the same number, for every exponent
// range the notation switches between.
TEST(JsonWriteFloat, RoundTrips) {
  // The exponents -44 to 38 run from the float subnormal decades up to near float max; the four
  // mantissas put the first digit at 1, just above 1.17 and just below 10 in each decade.
  for (int e = -44; e <= 38; ++e) {
    for (float m : {1.0f, 1.17549435f, 3.14159274f, 9.99999905f}) {
      const float v = m * std::pow(10.0f, static_cast<float>(e));
      // Products that overflow to infinity print as null and products that underflow to zero have
      // no digits to test, so both are skipped.
      if (!std::isfinite(v) || v == 0.0f) continue;
      const std::string s = f32(v);
      float back = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      ASSERT_EQ(r.ec, std::errc()) << s;
      EXPECT_EQ(back, v) << s;
      // Multiplying by 1.000001 in double gives a value a float cannot hold, so f64 must print a
      // full-length double that still reads back exactly.
      const double d = v * 1.000001;
      const std::string sd = f64(d);
      double dback = 0;
      std::from_chars(sd.data(), sd.data() + sd.size(), dback);
      EXPECT_EQ(dback, d) << sd;
    }
  }
}

// Sign, digits without leading or trailing zeros, and the decimal exponent of
// the first digit, from either notation.
struct Decimal {
  // A number reduced to a notation-free form, so "0.00001" and "1e-5" compare equal. The defaulted
  // == compares all three fields.
  bool negative = false;
  std::string digits;
  int exponent = 0;
  bool operator==(const Decimal&) const = default;
};
// Traces: "84.438" gives digits "84438", point 2, exponent 2-0-1 = 1. "0.00001" gives digits
// "000001", point 1 and lead 5, so the digits become "1" and the exponent 1-5-1 = -5. "1e-6" has
// no point, so point is set to 1 and the exponent is 1-0-1-6 = -6.
Decimal parse_decimal(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    d.negative = true;
    ++i;
  }
  int point = -1, e = 0;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      point = static_cast<int>(d.digits.size());
    } else {
      d.digits += s[i];
    }
  }
  // Reads the exponent after the 'e'. It skips a '+', which std::to_chars writes in scientific
  // form (as in "1.5e+07") and std::from_chars would not accept.
  if (i < s.size()) std::from_chars(s.data() + i + 1 + (s[i + 1] == '+'), s.data() + s.size(), e);
  // Without a point, every digit is a whole digit, so the point sits after the last one.
  if (point < 0) point = static_cast<int>(d.digits.size());
  // std::min keeps one digit when all of them are zeros (find_first_not_of then returns npos), so
  // "0" does not become an empty string.
  const std::size_t lead = std::min(d.digits.find_first_not_of('0'), d.digits.size() - 1);
  d.digits.erase(0, lead);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // The exponent counts from the point back to the first kept digit, shifted by any written
  // exponent.
  d.exponent = point - static_cast<int>(lead) - 1 + e;
  return d;
}

// Random bit patterns of both widths: the same shortest digits as the
// standard library's shortest form, and the notation its exponent calls for.
template <class T, class Bits>
void check_shortest(std::mt19937_64& rng, int count, std::string (*print)(T)) {
  // The bits are copied into T with memcpy, so every exponent and sign is reached. Non-finite
  // values and zero are skipped because they have no significant digits to compare.
  for (int i = 0; i < count; ++i) {
    const auto bits = static_cast<Bits>(rng());
    T v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    char ref[64];
    // Scientific std::to_chars with no precision yields the shortest digits that round-trip, which
    // serve as the reference digits.
    const char* end = std::to_chars(ref, ref + sizeof ref, v, std::chars_format::scientific).ptr;
    const Decimal want = parse_decimal({ref, end});
    const std::string got = print(v);
    ASSERT_EQ(parse_decimal(got), want) << got << " for " << std::string_view(ref, end);
    // The plain form covers first-digit exponents -5 through 15. For example, 1e-5 prints plainly
    // and 1e16 uses an exponent.
    const bool sci = want.exponent < -5 || want.exponent > 15;
    ASSERT_EQ(got.find('e') != std::string::npos, sci) << got;
  }
}

TEST(JsonWriteFloat, ShortestDigitsOfRandomValues) {
  // The fixed seed makes any failing value repeat. The double pass continues the same stream
  // rather than restarting it.
  std::mt19937_64 rng(2026);
  check_shortest<float, std::uint32_t>(rng, 200000, f32);
  check_shortest<double, std::uint64_t>(rng, 200000, f64);
}

// A sample array is formatted straight into room made for the whole array:
// the widest forms, many of them, still come out as single values do.
TEST(JsonWriteFloat, ArraysOfTheWidestSamples) {
  EegData eeg;
  std::string want = R"({"eegVoltages":[)";
  for (int i = 0; i < 40; ++i) {
    // The three rows cycle through the longest forms: a 16-digit whole number, a subnormal-edge
    // exponent form and a small negative exponent form.
    const float v = i % 3 == 0 ? -1.23456784e15f : i % 3 == 1 ? -1.17549435e-38f : -1.23456784e-5f;
    eeg.eeg_voltages.push_back(v);
    want += (i ? "," : "") + f32(v);
  }
  want += "]}";
  const auto text = to_json_string(eeg);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, want);
  // One minus sign, 16 digits and ".0" make 19 bytes.
  EXPECT_EQ(f32(-1.23456784e15f), "-1234567800000000.0");  // 19 bytes
}

TEST(JsonWriteString, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"h\xc3\xa9llo \xe4\xb8\xad", "\"h\xc3\xa9llo \xe4\xb8\xad\""},
      {"q\"\n\x01", R"("q\"\n\u0001")"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_string(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

// The standard alphabet (with '+' and '/') is padded with '=' to a multiple of four characters.
// One byte gives two characters plus "==", five bytes give eight characters with one '=', and
// empty input appends nothing.
TEST(JsonWriteBase64, StandardAlphabetWithPadding) {
  struct Case {
    std::vector<std::uint8_t> in;
    const char* out;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00, 0x01, 0x02}, "AAEC"},
      {{0xFF}, "/w=="},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, "AQIDBAU="},
      {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, "qrvM3e7/"},
      {{0xFB, 0xEF, 0xBE}, "++++"},
  };
  for (const auto& c : cases) {
    std::string s;
    support::append_base64(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

// Keys print in byte order, so "Z" (0x5A) comes before "a". Assigning "volume" a second time keeps
// a single entry holding 31.
TEST(JsonValue, ObjectsPrintInByteOrderOfKeys) {
  Object o;
  o["type"] = "ANC_CHANGED";
  o["timestamp"] = "5";
  o["volumeTarget"] = "VOLUME_TARGET_MUSIC";
  o["volume"] = 30u;
  o["Z"] = true;
  o["playbackState"] = "PAUSED";
  o["a"] = Array{Value(nullptr), Value(-1), Value(0.5), Value(Object{})};
  o["volume"] = 31u;  // replaces
  EXPECT_EQ(to_string(Value(std::move(o))),
            R"({"Z":true,"a":[null,-1,0.5,{}],"playbackState":"PAUSED","timestamp":"5",)"
            R"("type":"ANC_CHANGED","volume":31,"volumeTarget":"VOLUME_TARGET_MUSIC"})");
}

// Both 64-bit extremes print as bare integers, and 1e20 takes the same exponent form as the text
// writer.
TEST(JsonValue, ScalarsPrintLikeTheTextWriter) {
  EXPECT_EQ(to_string(Value()), "null");
  EXPECT_EQ(to_string(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_string(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_string(Value(1e20)), "1e20");
  EXPECT_EQ(to_string(Value("\"\x01")), R"("\"\u0001")");
  EXPECT_EQ(to_string(Value(Array{})), "[]");
}

// The caller appends each value straight into `out` between key calls. The writer adds the opening
// brace, the comma before the second key and, on close, the closing brace. The quote inside the
// first key is escaped.
TEST(JsonWriteObject, SeparatesEntriesAndEscapesGivenKeys) {
  std::string out;
  ObjectWriter w(out);
  w.key("a\"b");
  out += "1";
  w.field_key("c");
  out += "2";
  w.close();
  EXPECT_EQ(out, R"({"a\"b":1,"c":2})");
}

TEST(JsonWriteError, Text) {
  // The number is printed signed, so -1 keeps its minus.
  EXPECT_EQ((WriteError{12}).message(), "Invalid variant 12");
  EXPECT_EQ((WriteError{-1}).message(), "Invalid variant -1");
}

}  // namespace
}  // namespace solvane::proto::json
