// The archive of one file: a zip with one deflate entry, written into a
// file the caller opened. Blocking: run it on the blocking pool.
#pragma once

#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace solvane::upload {

// Entries hold at most this many uncompressed bytes (no ZIP64).
inline constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFull;

// Writes the archive of `content` as entry `entry_name` into `out` (opened
// for writing at its start; the caller closes it): deflate level 6, dated
// 1980-01-01 00:00:00, Unix mode 0100755, UTF-8 flag for a non-ASCII name.
// Fails with a text when the content is too large or a write fails.
std::expected<void, std::string> write_zip_archive(std::FILE* out, std::string_view entry_name,
                                                   std::span<const std::uint8_t> content);

}  // namespace solvane::upload
