/*
 * Formats six-byte addresses as colon-joined upper-case hex and parses such text back. The parse
 * splits the text at each ':' and hands every part to parse_part, so the first faulty part decides
 * the error; only after all parts pass is the part count checked.
 */
#include "qx_ble_core/address.hpp"

#include <fmt/format.h>

namespace qx_ble_core {
namespace {

// Gives 0-15 for a hexadecimal digit in either case, and -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits are read left to right and the first fault decides, so "100x"
// overflows before its bad digit is seen.
std::expected<std::uint8_t, ParseIntError> parse_part(std::string_view part) {
  if (part.empty()) return std::unexpected(ParseIntError::Empty);
  if (part.front() == '+') {
    part.remove_prefix(1);
    // A lone "+" counts as an invalid digit, not as an empty part.
    if (part.empty()) return std::unexpected(ParseIntError::InvalidDigit);
  }
  unsigned value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0) return std::unexpected(ParseIntError::InvalidDigit);
    value = value * 16 + static_cast<unsigned>(digit);
    // Checked after each digit: "1FF" reaches 0x1F = 31, then 0x1FF = 511 and overflows.
    if (value > 0xFF) return std::unexpected(ParseIntError::PosOverflow);
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string address_text(const BDAddr& a) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", a[0], a[1], a[2], a[3], a[4],
                     a[5]);
}

std::string_view message(ParseIntError error) {
  switch (error) {
    case ParseIntError::Empty: return "cannot parse integer from empty string";
    case ParseIntError::InvalidDigit: return "invalid digit found in string";
    case ParseIntError::PosOverflow: return "number too large to fit in target type";
  }
  // Reached only for a value that is none of the three enumerators.
  return "invalid integer";
}

std::string BDAddrParseError::message() const {
  if (kind == Kind::IncorrectByteCount) return "Bluetooth address has to be 6 bytes long";
  return fmt::format("Invalid digit in address: {}", qx_ble_core::message(digit_error));
}

std::expected<BDAddr, BDAddrParseError> parse_address(std::string_view text) {
  BDAddr address{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t colon = text.find(':');
    // With no colon left, colon is npos and substr takes the rest; an empty text or "::" gives an
    // Empty part.
    auto part = parse_part(text.substr(0, colon));
    if (!part) {
      return std::unexpected(BDAddrParseError{BDAddrParseError::Kind::InvalidDigit, part.error()});
    }
    // Parts past the sixth are still parsed but not stored, so a bad seventh part reports
    // InvalidDigit, not IncorrectByteCount.
    if (count < address.size()) address[count] = *part;
    ++count;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (count != address.size()) {
    return std::unexpected(BDAddrParseError{BDAddrParseError::Kind::IncorrectByteCount});
  }
  return address;
}

}  // namespace qx_ble_core
