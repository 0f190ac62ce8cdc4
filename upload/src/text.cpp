/*
 * Percent-encodes a path byte by byte, leaving letters, digits, "-._~" and "/" as they are so
 * separators survive.
 */
#include "solvane/upload/text.hpp"

#include "solvane/support/hex.hpp"

namespace solvane::upload {

std::string percent_encode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      out.push_back(ch);
    } else {
      // Any other byte, including each byte of a multi-byte UTF-8 character, becomes % and two
      // uppercase hex digits: a space gives %20.
      out.push_back('%');
      out.push_back(support::upper_hex_digit(c >> 4));
      out.push_back(support::upper_hex_digit(c));
    }
  }
  return out;
}

}  // namespace solvane::upload
