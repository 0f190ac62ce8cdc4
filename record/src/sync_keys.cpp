#include "solvane/record/sync_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "solvane/support/utf8.hpp"

namespace solvane::record {
namespace {

constexpr std::string_view kUnknownSn = "unknown_sn";
constexpr std::string_view kKeyPrefix = "solvane-sdk/records";

// One decoded character: its code point and its length in bytes. A byte
// that starts no valid UTF-8 sequence is a character of its own with no code
// point, so it is never white space and always replaced.
struct Scalar {
  char32_t code;
  std::size_t length;
};
constexpr char32_t kNoCode = 0xFFFFFFFF;

Scalar next_scalar(std::string_view s, std::size_t i) {
  const support::Utf8Scalar c = support::utf8_scalar_at(s.substr(i));
  return {c.valid ? c.code : kNoCode, c.length};
}

// The Unicode White_Space property (25 code points). U+001C to U+001F, which
// Python's str.strip also removes, are not among them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_key_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Counts as uploaded when its full key is known, or, for a record without
// the two further values, its identity key.
bool is_uploaded(const RecordSummary& s, const std::unordered_set<std::string_view>& keys) {
  if (keys.contains(record_full_key(s))) return true;
  return s.third == 0 && s.fourth == 0 &&
         keys.contains(record_identity_key(s.start_time, s.record_id));
}

}  // namespace

std::string_view display_name(RecordSyncState state) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Idle", "Fetching", "Uploading", "Completed", "Error", "SkippedNoNetwork", "PartialSuccess"};
  return kNames[static_cast<std::size_t>(state)];
}

std::string sanitize_record_sn(std::string_view sn) {
  // Trim: find the first and the end of the last non-white character.
  std::size_t begin = sn.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < sn.size();) {
    const Scalar c = next_scalar(sn, i);
    if (!is_white_space(c.code)) {
      begin = std::min(begin, i);
      end = i + c.length;
    }
    i += c.length;
  }
  const std::string_view trimmed = begin < end ? sn.substr(begin, end - begin) : std::string_view{};
  if (trimmed.empty() || equals_ascii_case_insensitive(trimmed, kUnknownSn) ||
      equals_ascii_case_insensitive(trimmed, "SOLVANE-UNKNOWN")) {
    return std::string(kUnknownSn);
  }
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const Scalar c = next_scalar(trimmed, i);
    out.push_back(is_key_char(c.code) ? static_cast<char>(c.code) : '_');
    i += c.length;
  }
  return out;
}

std::string record_identity_key(std::uint64_t start_time, std::uint32_t record_id) {
  return fmt::format("{}_{}", start_time, record_id);
}

std::string record_full_key(const RecordSummary& s) {
  return fmt::format("{},{},{},{}", s.record_id, s.start_time, s.third, s.fourth);
}

std::string record_file_key(std::string_view device_sn, std::uint64_t start_time,
                            std::uint32_t record_id, std::optional<bool> gzip) {
  const std::string_view extension = gzip.value_or(true) ? "pb.gz" : "pb";
  const std::string path = fmt::format("{}/{}", kKeyPrefix, sanitize_record_sn(device_sn));
  return fmt::format("{}/{}.{}", path, record_identity_key(start_time, record_id), extension);
}

std::vector<RecordSummary> record_filter_l1_pending(std::span<const RecordSummary> summaries,
                                                    std::span<const std::string> uploaded_keys,
                                                    std::optional<bool> force_sync) {
  if (force_sync.value_or(false)) return {summaries.begin(), summaries.end()};
  const std::unordered_set<std::string_view> keys(uploaded_keys.begin(), uploaded_keys.end());
  std::vector<RecordSummary> pending;
  for (const RecordSummary& s : summaries) {
    if (!is_uploaded(s, keys)) pending.push_back(s);
  }
  return pending;
}

std::vector<std::string> record_resolve_l2_uploaded_keys(std::span<const RecordSummary> candidates,
                                                         std::span<const RecordSummary> uploaded) {
  std::unordered_set<std::string> candidate_keys;
  for (const RecordSummary& s : candidates) candidate_keys.insert(record_full_key(s));
  // std::string orders by unsigned byte value, so this is byte order.
  std::set<std::string> found;
  for (const RecordSummary& s : uploaded) {
    std::string key = record_full_key(s);
    if (candidate_keys.contains(key)) found.insert(std::move(key));
  }
  return {found.begin(), found.end()};
}

RecordSyncState record_final_state(std::uint64_t synced_count, std::uint64_t failed_count,
                                   bool skipped_for_network, bool aborted_by_disconnect) {
  if (aborted_by_disconnect) return RecordSyncState::Error;
  if (failed_count == 0) return RecordSyncState::Completed;
  if (synced_count == 0) {
    return skipped_for_network ? RecordSyncState::SkippedNoNetwork : RecordSyncState::Error;
  }
  return RecordSyncState::PartialSuccess;
}

}  // namespace solvane::record
