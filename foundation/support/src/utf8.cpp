/*
 * Decides whether the bytes at a position form one well-formed UTF-8 sequence and builds on that.
 * utf8_sequence_at checks the lead byte and narrows the range allowed for the second byte.
 * is_well_formed_utf8 and utf8_scalar_at walk text through it, and code_points collects scalars
 * until the text runs out. append_utf8 goes the other way, choosing the form by the code point's
 * range.
 */
#include "solvane/support/utf8.hpp"

namespace solvane::support {

// Reads text[0] without a check, so callers pass at least one byte; each caller shown here does.
Utf8Sequence utf8_sequence_at(std::span<const std::uint8_t> text) {
  const std::uint8_t b0 = text[0];
  if (b0 < 0x80) return {1, 0};
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong two-byte forms, and 80-BF are continuation bytes, so all
  // of these fall to the final else along with F5-FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0)
      lo = 0xA0;  // no overlong forms
    else if (b0 == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    else if (b0 == 0xF4)
      hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 0};
  }
  for (std::size_t k = 1; k < n; ++k) {
    // Here the text ended inside the sequence, so the fault equals text.size(); for "\xE2\x82" it
    // is 2.
    if (k == text.size()) return {0, k};
    const std::uint8_t b = text[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, k};
  }
  return {n, 0};
}

bool is_well_formed_utf8(std::span<const std::uint8_t> text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case.
    if (text[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_at(text.subspan(i)).length;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Utf8Scalar utf8_scalar_at(std::string_view text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::size_t n = utf8_sequence_at(bytes).length;
  // Length 1 lets the next call resume at the very next byte, so a broken sequence costs one
  // replacement per byte.
  if (n == 0) return {U'\uFFFD', 1, false};
  // The mask keeps the lead byte's payload bits: 0x1F for n=2, 0x0F for 3, 0x07 for 4. For C3 A9:
  // (0xC3 & 0x1F) = 3, and (3 << 6) | 0x29 = 0xE9.
  char32_t code = n == 1 ? bytes[0] : bytes[0] & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (bytes[k] & 0x3F);
  return {code, n, true};
}

std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Scalar c = utf8_scalar_at(text);
    out.push_back(c.code);
    text.remove_prefix(c.length);
  }
  return out;
}

// Code points of U+10000 and above take four bytes. U+1F600 gives F0, 9F, 98, 80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace solvane::support
