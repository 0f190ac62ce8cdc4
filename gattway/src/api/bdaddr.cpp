/*
 * Gives the address parse errors their user text (display), their variant names (debug) and their
 * inner causes, and converts a six-byte Bluetooth address to colon-separated upper-case hex and to
 * and from a 48-bit integer whose most significant byte is bytes[0].
 */
#include "api/bdaddr.hpp"

#include <fmt/format.h>

namespace solvane::gattway {

std::string ParseIntError::display() const {
  switch (kind) {
    case Kind::Empty: return "cannot parse integer from empty string";
    case Kind::InvalidDigit: return "invalid digit found in string";
    case Kind::PosOverflow: return "number too large to fit in target type";
  }
  // Reached only if kind holds a value outside the three enumerators.
  return {};
}

std::string ParseIntError::debug() const {
  // Any kind that is neither Empty nor InvalidDigit prints as PosOverflow.
  const char* name = kind == Kind::Empty          ? "Empty"
                     : kind == Kind::InvalidDigit ? "InvalidDigit"
                                                  : "PosOverflow";
  // Doubled braces are literal braces in fmt, giving "ParseIntError { kind: Empty }".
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

std::uint64_t BDAddr::to_u64() const {
  std::uint64_t value = 0;
  // Example: bytes 01 02 03 04 05 06 give 0x010203040506.
  for (const auto b : bytes) value = (value << 8) | b;
  return value;
}

std::expected<BDAddr, BDAddrParseError> BDAddr::from_u64(std::uint64_t value) {
  // Any bit above the low 48 means the value cannot fit six bytes, so it is refused.
  if (value >> 48 != 0) return std::unexpected(BDAddrParseError{});
  BDAddr addr;
  // Byte i takes bits 8*(5-i) up, the inverse of to_u64: 0x010203040506 gives bytes 01 to 06.
  for (int i = 0; i < 6; ++i) addr.bytes[i] = static_cast<std::uint8_t>(value >> (8 * (5 - i)));
  return addr;
}

}  // namespace solvane::gattway
