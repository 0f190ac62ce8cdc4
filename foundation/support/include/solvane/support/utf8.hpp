// UTF-8. "Well-formed" is Unicode's definition: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::support {

// The sequence that starts at text[0]. When `length` is 0 the bytes there
// are not well-formed: `fault` is the offset of the byte that breaks the
// sequence (0 for the lead byte), or text.size() when the text ends inside
// it.
struct Utf8Sequence {
  std::size_t length = 0;
  std::size_t fault = 0;
};
Utf8Sequence utf8_sequence_at(std::span<const std::uint8_t> text);

bool is_well_formed_utf8(std::span<const std::uint8_t> text);
inline bool is_well_formed_utf8(std::string_view text) {
  return is_well_formed_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The character that starts at text[0]: its code point and length, or, when
// the bytes there are not well-formed, U+FFFD for that one byte (`valid`
// false), so that text decodes with one replacement per bad byte.
struct Utf8Scalar {
  char32_t code = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Scalar utf8_scalar_at(std::string_view text);

// The code points of the text, one U+FFFD per byte that is not part of a
// well-formed sequence.
std::vector<std::uint32_t> code_points(std::string_view text);

// The length (1-4) a lead byte announces, without looking at what follows;
// for showing "the character" at a byte in an error text.
constexpr std::size_t utf8_length_by_lead_byte(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Appends the code point's UTF-8 form; the caller keeps it at most U+10FFFF.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace solvane::support
