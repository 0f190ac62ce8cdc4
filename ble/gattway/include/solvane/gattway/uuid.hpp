// 128-bit UUIDs in the backend's vocabulary.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace solvane::gattway {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // Byte-wise order is the order of the big-endian 128-bit number.
  auto operator<=>(const Uuid&) const = default;

  // Lower-case, hyphenated, 36 characters.
  std::string to_string() const;
  // A 16- or 32-bit Bluetooth id on the Bluetooth base UUID.
  static Uuid from_short(std::uint32_t id);
};

struct UuidParseError {
  std::string message;
  std::string display() const { return message; }
  std::string debug() const;
};

// Accepts the hyphenated form, in either letter case.
std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text);

// Accepts the simple (32 digits), hyphenated (8-4-4-4-12) or braced
// hyphenated form, in either letter case; the texts of its errors are the
// ones an application sees for a UUID it gave.
std::expected<Uuid, UuidParseError> parse_uuid_any_form(std::string_view text);

}  // namespace solvane::gattway
