/*
 * Scrambles text reversibly: each code point's low byte is XORed with the next key byte and
 * re-encoded as UTF-8, then the whole is base64-encoded; unscrambling decodes and applies the same
 * XOR, which undoes it.
 */
#include "solvane/upload/secret_scramble.hpp"

#include <cstdint>
#include <span>

#include "solvane/support/base64.hpp"
#include "solvane/support/utf8.hpp"
#include "solvane/upload/text.hpp"

namespace solvane::upload {
namespace {

std::string xor_with_key(std::string_view utf8, std::string_view key) {
  std::string out;
  std::size_t i = 0;
  for (std::uint32_t cp : support::code_points(utf8)) {
    const auto k = static_cast<unsigned char>(key[i++ % key.size()]);
    support::append_utf8(out, (cp & 0xFF) ^ k);
  }
  return out;
}

}  // namespace

std::string scramble_secret(std::string_view utf8, std::string_view key) {
  const std::string mixed = xor_with_key(utf8, key);
  std::string out;
  support::append_base64(out, bytes_of(mixed));
  return out;
}

std::string unscramble_secret(std::string_view text, std::string_view key) {
  auto decoded = support::decode_base64_padded(text);
  // Input that is not padded base64 of well-formed UTF-8 is taken as already plain and returned
  // unchanged.
  if (!decoded || !support::is_well_formed_utf8(*decoded)) return std::string(text);
  return xor_with_key(*decoded, key);
}

}  // namespace solvane::upload
