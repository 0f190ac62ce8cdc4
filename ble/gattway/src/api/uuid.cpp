/*
 * Converts UUIDs between their 16 raw bytes and text. to_string writes the lowercase hyphenated
 * 8-4-4-4-12 form, and from_short places a 32-bit id in the first four bytes of a fixed base.
 * parse_uuid accepts only the exact 36-character hyphenated form. parse_uuid_any_form also takes
 * the 32-digit simple form, braced text and any five hyphen-split groups. Both parsers report the
 * first offending position counted from 1 in the text they were given.
 */
#include "solvane/gattway/uuid.hpp"

#include <fmt/format.h>

#include <vector>

#include "debug_text.hpp"
#include "solvane/support/hex.hpp"
#include "solvane/support/utf8.hpp"

namespace solvane::gattway {

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A hyphen goes before bytes 4, 6, 8 and 10, giving 8-4-4-4-12 digits; 32 digits plus 4
    // hyphens make the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

Uuid Uuid::from_short(std::uint32_t id) {
  // 0000xxxx-0000-1000-8000-00805f9b34fb
  Uuid u{{0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
  // The id is written big-endian, so 0x180d gives bytes 00 00 18 0d and the text
  // "0000180d-0000-1000-8000-00805f9b34fb".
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
    // Separator indices are counted from 0, but the error reports them from 1, so a wrong first
    // separator is reported at 9.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') {
        return std::unexpected(UuidParseError{fmt::format("invalid group separator at {}", i + 1)});
      }
      ++i;
      continue;
    }
    const int hi = support::hex_digit_value(text[i]);
    // i + 1 stays in range because every group starts at an even offset and has even length, so
    // each pair ends at or before index 35 and byte reaches exactly 16.
    const int lo = support::hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::unexpected(
          UuidParseError{fmt::format("invalid character at {}", hi < 0 ? i + 1 : i + 2)});
    }
    u.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

namespace {

// The character at a byte, as UTF-8 text from its first byte, counted in
// bytes from 1.
UuidParseError bad_character(std::string_view text, std::size_t index) {
  // The lead byte sets how many bytes the character spans, so the message quotes a whole UTF-8
  // character; substr clamps the span if the text ends sooner.
  const std::size_t size =
      support::utf8_length_by_lead_byte(static_cast<unsigned char>(text[index]));
  return UuidParseError{
      fmt::format("invalid character: found `{}` at {}", text.substr(index, size), index + 1)};
}

}  // namespace

std::expected<Uuid, UuidParseError> parse_uuid_any_form(std::string_view text) {
  std::size_t offset = 0;
  std::string_view body = text;
  // Braces are stripped only when the text both starts and ends with one, and offset 1 keeps error
  // positions relative to the original text.
  const bool braced = body.size() >= 2 && body.front() == '{' && body.back() == '}';
  if (braced) {
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }
  std::string digits;
  // Braced text without a hyphen takes the group path, where it forms a single group and fails the
  // group-count check.
  if (!braced && body.find('-') == std::string_view::npos) {
    if (body.size() != 32) {
      return std::unexpected(UuidParseError{fmt::format(
          "invalid length: expected length 32 for simple format, found {}", body.size())});
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
      // Unbraced text means body and text coincide, so i is also the index into text.
      if (support::hex_digit_value(body[i]) < 0) return std::unexpected(bad_character(text, i));
    }
    digits = body;
  } else {
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    // Running to i == size closes the last group. Leading, trailing or doubled hyphens produce
    // empty groups that still count, so "a-b" gives 2 groups.
    for (std::size_t i = 0; i <= body.size(); ++i) {
      if (i == body.size() || body[i] == '-') {
        groups.push_back(body.substr(start, i - start));
        start = i + 1;
      }
    }
    if (groups.size() != 5) {
      return std::unexpected(
          UuidParseError{fmt::format("invalid group count: expected 5, found {}", groups.size())});
    }
    constexpr std::size_t kLengths[] = {8, 4, 4, 4, 12};
    std::size_t position = offset;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // Characters are checked before length, so a bad character in a group is reported ahead of a
      // wrong group length. Each group adds 1 to position for the hyphen that follows it.
      for (std::size_t i = 0; i < groups[g].size(); ++i) {
        if (support::hex_digit_value(groups[g][i]) < 0) {
          return std::unexpected(bad_character(text, position + i));
        }
      }
      if (groups[g].size() != kLengths[g]) {
        return std::unexpected(
            UuidParseError{fmt::format("invalid group length in group {}: expected {}, found {}", g,
                                       kLengths[g], groups[g].size())});
      }
      digits += groups[g];
      position += groups[g].size() + 1;
    }
  }
  Uuid uuid;
  // Both paths leave exactly 32 hex digits in digits at this point, which fill the 16 bytes.
  for (std::size_t i = 0; i < 16; ++i) {
    uuid.bytes[i] = static_cast<std::uint8_t>(support::hex_digit_value(digits[2 * i]) * 16 +
                                              support::hex_digit_value(digits[2 * i + 1]));
  }
  return uuid;
}

}  // namespace solvane::gattway
