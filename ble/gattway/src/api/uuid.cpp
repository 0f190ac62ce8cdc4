#include "solvane/gattway/uuid.hpp"

#include <fmt/format.h>

#include "debug_text.hpp"

namespace solvane::gattway {

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

Uuid Uuid::from_short(std::uint32_t id) {
  // 0000xxxx-0000-1000-8000-00805f9b34fb
  Uuid u{{0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
  u.bytes[0] = static_cast<std::uint8_t>(id >> 24);
  u.bytes[1] = static_cast<std::uint8_t>(id >> 16);
  u.bytes[2] = static_cast<std::uint8_t>(id >> 8);
  u.bytes[3] = static_cast<std::uint8_t>(id);
  return u;
}

std::string UuidParseError::debug() const { return "UuidParseError(" + quoted(message) + ")"; }

std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text) {
  if (text.size() != 36) {
    return std::unexpected(UuidParseError{
        fmt::format("invalid length: expected 36 characters, found {}", text.size())});
  }
  Uuid u;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') {
        return std::unexpected(UuidParseError{fmt::format("invalid group separator at {}", i + 1)});
      }
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::unexpected(
          UuidParseError{fmt::format("invalid character at {}", hi < 0 ? i + 1 : i + 2)});
    }
    u.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

}  // namespace solvane::gattway
