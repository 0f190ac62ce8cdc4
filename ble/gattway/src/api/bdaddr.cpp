/*
 * Parses, prints and converts Bluetooth device addresses. The six bytes are kept most significant
 * first, printed as colon-separated upper-case hex, and packed into the low 48 bits of an integer.
 * Parsing splits the text at each colon and reads every part with parse_part. The first part that
 * fails is wrapped as an InvalidDigit error; a part count other than six gives IncorrectByteCount.
 */
#include "solvane/gattway/bdaddr.hpp"

#include <fmt/format.h>

#include "solvane/support/hex.hpp"

namespace solvane::gattway {
namespace {

// Digits are read left to right and the first fault decides, so "100x"
// overflows before its bad digit is seen.
std::expected<std::uint8_t, ParseIntError> parse_part(std::string_view part) {
  using K = ParseIntError::Kind;
  // An empty part, such as the middle of "AA::BB", fails as Empty.
  if (part.empty()) return std::unexpected(ParseIntError{K::Empty});
  // One leading '+' is accepted. A lone "+" fails as InvalidDigit.
  if (part.front() == '+') {
    part.remove_prefix(1);
    if (part.empty()) return std::unexpected(ParseIntError{K::InvalidDigit});
  }
  unsigned value = 0;
  for (char c : part) {
    const int digit = support::hex_digit_value(c);
    if (digit < 0) return std::unexpected(ParseIntError{K::InvalidDigit});
    value = value * 16 + static_cast<unsigned>(digit);
    // Checked after each digit, so leading zeros pass: "0FF" gives 0xFF, while "100" overflows at
    // its third digit.
    if (value > 0xFF) return std::unexpected(ParseIntError{K::PosOverflow});
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string ParseIntError::display() const {
  switch (kind) {
    case Kind::Empty: return "cannot parse integer from empty string";
    case Kind::InvalidDigit: return "invalid digit found in string";
    case Kind::PosOverflow: return "number too large to fit in target type";
  }
  // Reached only by a value outside the three enumerators, and returns an empty text.
  return {};
}

std::string ParseIntError::debug() const {
  // Any kind that is neither Empty nor InvalidDigit prints as PosOverflow.
  const char* name = kind == Kind::Empty          ? "Empty"
                     : kind == Kind::InvalidDigit ? "InvalidDigit"
                                                  : "PosOverflow";
  return fmt::format("ParseIntError {{ kind: {} }}", name);
}

std::string BDAddrParseError::display() const {
  if (kind == Kind::IncorrectByteCount) return "Bluetooth address has to be 6 bytes long";
  return "Invalid digit in address: " + digit.display();
}

std::string BDAddrParseError::debug() const {
  if (kind == Kind::IncorrectByteCount) return "IncorrectByteCount";
  return "InvalidDigit(" + digit.debug() + ")";
}

std::vector<std::string> BDAddrParseError::causes() const {
  if (kind == Kind::InvalidDigit) return {digit.display()};
  return {};
}

std::string BDAddr::to_string() const {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", bytes[0], bytes[1], bytes[2],
                     bytes[3], bytes[4], bytes[5]);
}

// bytes[0] lands in bits 47..40. For example, 01:02:03:04:05:06 gives 0x010203040506.
std::uint64_t BDAddr::to_u64() const {
  std::uint64_t value = 0;
  for (const auto b : bytes) value = (value << 8) | b;
  return value;
}

std::expected<BDAddr, BDAddrParseError> BDAddr::from_u64(std::uint64_t value) {
  // A value with any bit above bit 47 set is rejected.
  if (value >> 48 != 0) return std::unexpected(BDAddrParseError{});
  BDAddr addr;
  for (int i = 0; i < 6; ++i) addr.bytes[i] = static_cast<std::uint8_t>(value >> (8 * (5 - i)));
  return addr;
}

std::expected<BDAddr, BDAddrParseError> BDAddr::parse(std::string_view text) {
  BDAddr address;
  std::size_t count = 0;
  for (;;) {
    // With no colon left, substr(0, npos) takes the rest of the text as the last part.
    const std::size_t colon = text.find(':');
    auto part = parse_part(text.substr(0, colon));
    if (!part) {
      return std::unexpected(BDAddrParseError{BDAddrParseError::Kind::InvalidDigit, part.error()});
    }
    // Parts beyond the sixth are still parsed, so a bad digit there is reported, and they are
    // counted but not stored. For example, "01:02:03:04:05:06:07" gives a count of 7 and so
    // IncorrectByteCount.
    if (count < address.bytes.size()) address.bytes[count] = *part;
    ++count;
    if (colon == std::string_view::npos) break;
    // A trailing colon leaves an empty last part, which fails as InvalidDigit wrapping Empty.
    text.remove_prefix(colon + 1);
  }
  if (count != address.bytes.size()) {
    return std::unexpected(BDAddrParseError{BDAddrParseError::Kind::IncorrectByteCount, {}});
  }
  return address;
}

}  // namespace solvane::gattway
