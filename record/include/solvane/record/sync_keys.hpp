// Record-sync decisions that must come out the same on every run: the
// serial number as it appears in object keys, a record's identity and full
// keys, the object key of a record file, the two filters against what was
// uploaded before, and the name of a run's final state.
//
// Pure functions of their arguments; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::record {

// A record as the sync sees it. `third` and `fourth` take part only in the
// full key; both 0 means the record carries neither value.
struct RecordSummary {
  std::uint32_t record_id = 0;
  std::uint64_t start_time = 0;
  std::uint32_t third = 0;
  std::uint32_t fourth = 0;
  bool operator==(const RecordSummary&) const = default;
};

enum class RecordSyncState {
  Idle,
  Fetching,
  Uploading,
  Completed,
  Error,
  SkippedNoNetwork,
  PartialSuccess,
};

std::string_view display_name(RecordSyncState state);

// Trims Unicode white space; an empty or "unknown" serial becomes
// "unknown_sn"; every other character outside [A-Za-z0-9_-] becomes one "_".
// `sn` is UTF-8; a byte that starts no valid sequence counts as one
// character.
std::string sanitize_record_sn(std::string_view sn);

// "{start_time}_{record_id}"
std::string record_identity_key(std::uint64_t start_time, std::uint32_t record_id);

// "{record_id},{start_time},{third},{fourth}"
std::string record_full_key(const RecordSummary& summary);

// "solvane-sdk/records/{serial}/{identity key}.pb.gz" (".pb" when `gzip` is
// false; None counts as true).
std::string record_file_key(std::string_view device_sn, std::uint64_t start_time,
                            std::uint32_t record_id, std::optional<bool> gzip);

// The summaries not yet uploaded, in input order; all of them when
// `force_sync` is true.
std::vector<RecordSummary> record_filter_l1_pending(std::span<const RecordSummary> summaries,
                                                    std::span<const std::string> uploaded_keys,
                                                    std::optional<bool> force_sync);

// The full keys of the uploaded summaries that are also candidates, once
// each, in byte order.
std::vector<std::string> record_resolve_l2_uploaded_keys(std::span<const RecordSummary> candidates,
                                                         std::span<const RecordSummary> uploaded);

RecordSyncState record_final_state(std::uint64_t synced_count, std::uint64_t failed_count,
                                   bool skipped_for_network, bool aborted_by_disconnect);

}  // namespace solvane::record
