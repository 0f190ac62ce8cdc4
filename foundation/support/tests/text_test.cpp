/*
 * Checks the text helpers against fixed cases. The UTF-8 cases cover sequence faults and per-byte
 * replacement, the hex cases cover digit values, and the Base64 cases cover round trips through
 * encoding and both decoders. A further table contrasts what the lenient decoder accepts or
 * reports with what the padded one refuses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/support/base64.hpp"
#include "solvane/support/hex.hpp"
#include "solvane/support/utf8.hpp"

namespace solvane::support {
namespace {

// A byte view over the string's own storage, with no copy.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Utf8, SequenceAtNamesTheByteThatBreaksIt) {
  struct Case {
    std::string_view text;
    std::size_t length;
    std::size_t fault;
  };
  const Case cases[] = {
      {"a", 1, 0},
      {"\xC3\xA9", 2, 0},          // é
      {"\xE2\x82\xAC", 3, 0},      // €
      {"\xF0\x9F\x98\x80", 4, 0},  // U+1F600
      {"\xF4\x8F\xBF\xBF", 4, 0},  // U+10FFFF, the last code point
      {"\xC0\xAF", 0, 0},          // overlong lead
      {"\xE0\x80\x80", 0, 1},      // overlong: second byte below A0
      {"\xED\xA0\x80", 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // no such lead
      {"\x80", 0, 0},              // stray continuation
      {"\xE2\x82", 0, 2},          // cut short: the fault is the end
      {"\xE2\x28\xA1", 0, 1},      // second byte not a continuation
      {"\xF0\x9F\x98\x41", 0, 3},  // fourth byte not a continuation
  };
  for (const auto& c : cases) {
    const Utf8Sequence seq = utf8_sequence_at(bytes(c.text));
    EXPECT_EQ(seq.length, c.length) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(seq.fault, c.fault) << testing::PrintToString(std::string(c.text));
    // Each case holds at most one character, so the text is well-formed exactly when that sequence
    // covers all of it.
    EXPECT_EQ(is_well_formed_utf8(c.text), c.length == c.text.size());
  }
}

TEST(Utf8, DecodingPutsOneReplacementPerBadByte) {
  // E4 announces three bytes, but the byte after B8 is C3, so E4 alone becomes U+FFFD. B8 is then
  // a stray continuation and also becomes U+FFFD. C3 A9 decodes to E9, and FF can start no
  // sequence.
  const std::vector<std::uint32_t> expected = {'a', 0xFFFD, 0xFFFD, 0xE9, 0xFFFD, 'b'};
  // The "b" stands in its own literal because b is a hex digit, and "\xFFb" would be read as one
  // escape.
  EXPECT_EQ(code_points("a\xE4\xB8\xC3\xA9\xFF"
                        "b"),
            expected);
  std::string out;
  for (std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_length_by_lead_byte(0xF0), 4u);
  EXPECT_EQ(utf8_length_by_lead_byte(0x80), 1u);
}

TEST(Hex, DigitsOfEitherCase) {
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('b'), 11);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(lower_hex_digit(0xC), 'c');
  EXPECT_EQ(upper_hex_digit(0x1C), 'C');
}

TEST(Hex, TextOfBytesIsTwoLowerCaseDigitsEach) {
  const std::vector<std::uint8_t> digest = {0x00, 0x0F, 0xA0, 0x7B, 0xFF};
  EXPECT_EQ(lower_hex_text(digest), "000fa07bff");
  EXPECT_EQ(lower_hex_text({}), "");
}

TEST(Base64, EncodesAndBothDecodersAgreeOnPaddedText) {
  for (std::string_view plain : {"", "h", "he", "hel", "hell", "hello", "\xFF\xFE\x00"}) {
    const std::string text = base64(bytes(plain));
    EXPECT_EQ(decode_base64_padded(text), std::string(plain)) << text;
    std::string error;
    // decoded_size_bound gives the room the lenient decoder may write into.
    std::vector<std::uint8_t> out(decoded_size_bound(text.size()));
    const auto n = decode_base64_lenient(text, out.data(), error);
    ASSERT_TRUE(n) << error;
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n)), plain);
  }
}

TEST(Base64, LenientDecoderAcceptsWhatThePaddedOneRefuses) {
  struct Case {
    std::string_view text;
    std::string_view lenient;  // decoded text, or the error text
    bool padded_accepts;
  };
  // "-_8" fails the standard alphabet at "-" and is retried as URL-safe. 62, 63 and 60 pack into
  // 18 bits whose low two bits are zero, giving 0xFB and 0xFF. In "aGl=", "l" is 37, binary
  // 100101, whose low two bits would carry no data but are not zero. In "aGVsb", five is 4k+1 and
  // the last character is a valid symbol, so the length error is named rather than a byte.
  const Case cases[] = {
      {"aGk", "hi", false},        // padding left out
      {"-_8", "\xFB\xFF", false},  // URL-safe alphabet
      {"aGk=", "hi", true},
      {"aGl=", "Invalid last symbol 108, offset 2.", false},  // bits after the last byte
      {"aG k", "Invalid byte 32, offset 2.", false},          // white space
      {"aGVsb", "Encoded text cannot have a 6-bit remainder.", false},
  };
  for (const auto& c : cases) {
    std::string error;
    std::vector<std::uint8_t> out(decoded_size_bound(c.text.size()));
    const auto n = decode_base64_lenient(c.text, out.data(), error);
    const std::string got =
        n ? std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n)) : error;
    EXPECT_EQ(got, c.lenient) << c.text;
    EXPECT_EQ(decode_base64_padded(c.text).has_value(), c.padded_accepts) << c.text;
  }
}

}  // namespace
}  // namespace solvane::support
