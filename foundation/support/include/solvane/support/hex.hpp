// Hex digits, and bytes as hex text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace solvane::support {

// The value of a hex digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digit of a value 0-15.
constexpr char lower_hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
constexpr char upper_hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// Two lower-case digits a byte, high digit first, as digests are written.
inline std::string lower_hex_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text.push_back(lower_hex_digit(b >> 4));
    text.push_back(lower_hex_digit(b));
  }
  return text;
}

}  // namespace solvane::support
