// The float and double text forms against the formatter they replaced, kept
// here verbatim as the reference: the text of every number must stay byte
// for byte what it was, and the rewrite places digits by whole words and
// batches sample arrays, where an off-by-one moves or drops a digit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "float_text.hpp"
#include "solvane/proto/json/writer.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::proto::json {
namespace {

// The formatter as it was: Dragonbox digits through std::to_chars, written
// byte by byte. Writes v at `o` (room for 48 bytes) and returns the length.
template <class T>
std::size_t reference_format(char* o, T v) {
  char* const start = o;
  if (std::signbit(v)) {
    *o++ = '-';
    v = -v;
  }
  // The shortest digits come from fmt's Dragonbox, the algorithm behind its
  // own "{}": a third of the time of std::to_chars here, and sample arrays
  // make float printing most of a stream packet's JSON.
  char digits[24] = {'0'};
  std::size_t ndigits = 1;
  int exp = 0;  // decimal exponent of the first digit
  if (v != 0) {
    const auto d = fmt::detail::dragonbox::to_decimal(v);
    ndigits = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, d.significand).ptr - digits);
    exp = d.exponent + static_cast<int>(ndigits) - 1;  // d.exponent is the last digit's
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;
    if (exp >= 0 && static_cast<std::size_t>(exp) + 1 < ndigits) {
      // The common sample form "84.438": the digits go out once, with the
      // point put in byte by byte (a block copy of the freshly written
      // digits would stall on store forwarding).
      const std::size_t whole = static_cast<std::size_t>(exp) + 1;
      for (std::size_t i = 0; i < whole; ++i) o[i] = digits[i];
      o[whole] = '.';
      for (std::size_t i = whole; i < ndigits; ++i) o[i + 1] = digits[i];
      return static_cast<std::size_t>(o + ndigits + 1 - start);
    }
  }
  const char first = digits[0];
  const char* frac = digits + 1;  // the digits after the point, if any
  const std::size_t nfrac = ndigits - 1;

  if (exp >= 16 || exp < -5) {
    *o++ = first;
    if (nfrac) {
      *o++ = '.';
      std::memcpy(o, frac, nfrac);
      o += nfrac;
    }
    *o++ = 'e';
    if (exp < 0) {
      *o++ = '-';
      exp = -exp;
    }
    return static_cast<std::size_t>(std::to_chars(o, o + 4, exp).ptr - start);
  }
  if (exp < 0) {
    const std::size_t zeros = static_cast<std::size_t>(-exp - 1);
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', zeros);
    o += zeros;
    *o++ = first;
    std::memcpy(o, frac, nfrac);
    return static_cast<std::size_t>(o + nfrac - start);
  }
  // A whole number here: digits with a fraction took the early return.
  const std::size_t int_rest = static_cast<std::size_t>(exp);  // integer digits after the first
  *o++ = first;
  std::memcpy(o, frac, nfrac);
  o += nfrac;
  std::memset(o, '0', int_rest - nfrac);
  o += int_rest - nfrac;
  *o++ = '.';
  *o++ = '0';
  return static_cast<std::size_t>(o - start);
}

template <class T>
std::string reference(T v) {
  if (!std::isfinite(v)) return "null";
  char buf[48];
  return std::string(buf, reference_format(buf, v));
}

using testing::f32;
using testing::f64;

template <class T, class Bits>
T from_bits(Bits b) {
  T v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

TEST(JsonWriteFloatReference, RandomBitPatterns) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1'000'000; ++i) {
    const auto bits = rng();
    const float f = from_bits<float>(static_cast<std::uint32_t>(bits));
    ASSERT_EQ(f32(f), reference(f)) << "float bits " << static_cast<std::uint32_t>(bits);
    const double d = from_bits<double>(bits);
    ASSERT_EQ(f64(d), reference(d)) << "double bits " << bits;
  }
}

// Every 4099th float bit pattern: all exponents, both signs, subnormals,
// NaN payloads and the infinities.
TEST(JsonWriteFloatReference, FloatBitPatternsInSteps) {
  for (std::uint64_t b = 0; b <= 0xFFFF'FFFFu; b += 4099) {
    const float f = from_bits<float>(static_cast<std::uint32_t>(b));
    ASSERT_EQ(f32(f), reference(f)) << "float bits " << b;
  }
}

// Subnormals, integers, powers of ten and their neighbours, where the
// notation switches and the digit count crosses eight.
TEST(JsonWriteFloatReference, EdgesOfTheForms) {
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::epsilon(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  for (std::uint32_t b = 1; b < 1u << 23; b += 997) {
    values.push_back(static_cast<double>(from_bits<float>(b)));      // float subnormals
    values.push_back(from_bits<double>(std::uint64_t{b} * 104729));  // double subnormals
  }
  for (double i = 1; i < 1e18; i = i * 3 + 1) {
    values.push_back(i);
    values.push_back(-i);
  }
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, 2 * p));
    values.push_back(123456789.0 * p);
    values.push_back(12345678.0 * p);
  }
  for (double v : values) {
    EXPECT_EQ(f64(v), reference(v)) << v;
    const float f = static_cast<float>(v);
    EXPECT_EQ(f32(f), reference(f)) << f;
    EXPECT_EQ(f32(std::nextafter(f, 0.0f)), reference(std::nextafter(f, 0.0f))) << f;
  }
}

// A sample array is formatted in runs: every length around the run size,
// with the forms mixed, reads as the single values joined.
TEST(JsonWriteFloatReference, ArraysOfEveryLength) {
  std::mt19937 rng(11);
  const float odd_forms[] = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity(),
                             1e-7f,
                             123456789.0f,
                             1e16f,
                             -0.000123f};
  for (std::size_t n = 0; n <= 100; ++n) {
    EegData eeg;
    std::string want = R"({"eegVoltages":[)";
    for (std::size_t i = 0; i < n; ++i) {
      const float v =
          rng() % 5 == 0
              ? odd_forms[rng() % std::size(odd_forms)]
              : static_cast<float>(static_cast<std::int32_t>(rng() % 400001) - 200000) / 1000.0f;
      eeg.eeg_voltages.push_back(v);
      want += (i ? "," : "") + reference(v);
    }
    want += "]}";
    if (n == 0) want = "{}";  // an empty repeated field is left out
    const auto text = to_json_string(eeg);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, want) << n << " samples";
  }
}

}  // namespace
}  // namespace solvane::proto::json
