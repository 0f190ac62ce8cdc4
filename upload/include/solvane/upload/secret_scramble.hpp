// Scrambling of a short secret so that an application can keep it out of
// plain sight in its own settings. This is obfuscation with a fixed key,
// not encryption.
#pragma once

#include <string>
#include <string_view>

namespace solvane::upload {

// The key both directions use: 20 ASCII characters.
inline constexpr std::size_t kScrambleKeyLength = 20;

// Each character's low 8 bits XOR the key, as characters U+0000..U+00FF, in
// UTF-8, in base64. Characters above U+00FF lose their upper bits.
std::string scramble_secret(std::string_view utf8, std::string_view key);

// The inverse; a text that is not a scrambled form (not canonical base64,
// or not UTF-8 inside) comes back unchanged.
std::string unscramble_secret(std::string_view text, std::string_view key);

}  // namespace solvane::upload
