// Device ids: a BLE address as six upper-case hexadecimal bytes joined by
// ":" (0A:1B:2C:3D:4E:5F), and the parse of such a text back into bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qx_ble_core {

using BDAddr = std::array<std::uint8_t, 6>;

// Formats the address; the only way device ids are produced.
std::string address_text(const BDAddr& address);

// Why one part of an address is not an unsigned 8-bit number.
enum class ParseIntError : std::uint8_t { Empty, InvalidDigit, PosOverflow };
std::string_view message(ParseIntError error);

struct BDAddrParseError {
  enum class Kind : std::uint8_t { IncorrectByteCount, InvalidDigit };
  Kind kind;
  ParseIntError digit_error = ParseIntError::Empty;  // for InvalidDigit
  std::string message() const;
  bool operator==(const BDAddrParseError&) const = default;
};

// Accepts six parts of one or more hexadecimal digits (either case, an
// optional leading "+", leading zeros, value at most 255) joined by ":".
// Every part is parsed before the count is checked.
std::expected<BDAddr, BDAddrParseError> parse_address(std::string_view text);

}  // namespace qx_ble_core
