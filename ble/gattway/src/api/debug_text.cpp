/*
 * Builds the text pieces that debug and display forms share: a string in double quotes with
 * escapes, a bracketed list of bytes, and a duration in the largest unit that fits. The helper
 * with_fraction lays out the decimal part for the duration units.
 */
#include "debug_text.hpp"

#include <fmt/format.h>

namespace solvane::gattway {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string bytes_debug(std::span<const std::uint8_t> bytes) {
  return fmt::format("[{}]", fmt::join(bytes, ", "));
}

namespace {
// Whole units, then the remainder as a fraction without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, std::uint64_t unit,
                          std::string_view suffix) {
  std::string out = std::to_string(whole);
  if (rest != 0) {
    // Adding unit pads the remainder to the unit's width: rest 5'000'000 with unit 1'000'000'000
    // gives "1005000000", then "005000000", trimmed to "005", so "1.005s".
    std::string digits = std::to_string(rest + unit).substr(1);  // zero-padded
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += suffix;
  return out;
}
}  // namespace

std::string duration_debug(std::chrono::nanoseconds duration) {
  // Negative counts are clamped to zero before the unsigned cast, so they print as "0ns" instead
  // of wrapping.
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
  if (ns >= 1'000'000'000)
    return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  // For example, 1500ns gives 1 whole unit and a remainder of 500, printed as "1.5µs".
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

}  // namespace solvane::gattway
