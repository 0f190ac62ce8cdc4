// Bluetooth device addresses and the ids under which an adapter knows its
// peripherals. Plain values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::gattway {

// Why a text part of an address is not an unsigned 8-bit number.
struct ParseIntError {
  enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow };
  Kind kind = Kind::Empty;
  std::string display() const;
  std::string debug() const;
};

struct BDAddrParseError {
  enum class Kind : std::uint8_t { IncorrectByteCount, InvalidDigit };
  Kind kind = Kind::IncorrectByteCount;
  ParseIntError digit;  // only for InvalidDigit
  std::string display() const;
  std::string debug() const;
  // Display texts of the causes, outermost first.
  std::vector<std::string> causes() const;
};

struct BDAddr {
  std::array<std::uint8_t, 6> bytes{};  // bytes[0] is the most significant
  auto operator<=>(const BDAddr&) const = default;

  // "0A:1B:2C:3D:4E:5F"
  std::string to_string() const;
  // The platform's 64-bit form: byte 0 in bits 47..40, byte 5 in bits 7..0.
  std::uint64_t to_u64() const;
  // Fails with IncorrectByteCount when any of bits 63..48 is set.
  static std::expected<BDAddr, BDAddrParseError> from_u64(std::uint64_t value);
  // Six parts of one or more hexadecimal digits (either case, an optional
  // leading "+", leading zeros, value at most 255) joined by ":". Every
  // part is parsed before the count is checked.
  static std::expected<BDAddr, BDAddrParseError> parse(std::string_view text);
};

struct PeripheralId {
  BDAddr address;
  auto operator<=>(const PeripheralId&) const = default;
  std::string to_string() const { return address.to_string(); }
  std::string debug() const { return "PeripheralId(" + address.to_string() + ")"; }
};

}  // namespace solvane::gattway

template <>
struct std::hash<solvane::gattway::PeripheralId> {
  std::size_t operator()(const solvane::gattway::PeripheralId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.address.to_u64());
  }
};
