// Base64 with the standard alphabet (and the URL-safe one where said).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace solvane::support {

// Appends the encoding, padded with "=" to whole quads.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
std::string base64(std::span<const std::uint8_t> bytes);

// Accepts only whole padded quads of the standard alphabet, with the bits
// after the last byte zero, so every byte string has one accepted form.
std::optional<std::string> decode_base64_padded(std::string_view text);

// Accepts the standard alphabet, or the URL-safe one when the standard one
// stops at a "-" or "_"; padding full, partial or absent; bits after the
// last byte zero. Writes at most decoded_size_bound(text.size()) bytes to
// `out` and gives how many, or sets `error` ("Invalid byte 45, offset 3."
// ...) and gives nothing.
constexpr std::size_t decoded_size_bound(std::size_t text_size) { return text_size / 4 * 3 + 2; }
std::optional<std::size_t> decode_base64_lenient(std::string_view text, std::uint8_t* out,
                                                 std::string& error);

}  // namespace solvane::support
