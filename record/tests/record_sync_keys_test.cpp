// Serial cleaning, record keys, the two upload filters and the final state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solvane/record/sync_keys.hpp"

namespace solvane::record {
namespace {

// The cases show the order of steps: white space, Unicode spaces included, is trimmed from both
// ends; each remaining character outside ASCII letters, digits, "-" and "_" becomes one "_"; an
// empty result or an ASCII case-insensitive match of "unknown_sn" or "solvane-unknown" becomes
// "unknown_sn". Trimming comes first, so " Solvane-Unknown\t" still matches, while control
// characters are kept and replaced rather than trimmed.
TEST(SyncKeys, SanitizeSerial) {
  struct Case {
    const char* sn;
    const char* expected;
  };
  const Case cases[] = {
      {"  AB 12/x  ", "AB_12_x"},
      {"", "unknown_sn"},
      {"   ", "unknown_sn"},
      {"UNKNOWN_SN", "unknown_sn"},
      {"solvane-unknown", "unknown_sn"},
      {" Solvane-Unknown\t", "unknown_sn"},
      {"sn-01_a", "sn-01_a"},
      {"caf\xC3\xA9", "caf_"},                       // one accented letter, one "_"
      {"a\xF0\x9F\x98\x80z", "a_z"},                 // an astral character, one "_"
      {"\xE3\x80\x80SN\xC2\x85\xE2\x80\xA8", "SN"},  // U+3000, U+0085, U+2028 trimmed
      {"\x1FSN\x1C", "_SN_"},                        // not white space here
      {"\xC2\xA0unknown_sn\xE2\x80\xAF", "unknown_sn"},
      {"unknown_sn_", "unknown_sn_"},
      // Only ASCII letters fold: the Kelvin sign is no "k".
      {"un\xE2\x84\xAAnown_sn", "un_nown_sn"},
      {"a\xFF"
       "b",
       "a_b"},  // a stray byte counts as one character
  };
  // SCOPED_TRACE adds the input serial to any failure message, so a failing row of the table can
  // be told apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sn);
    EXPECT_EQ(sanitize_record_sn(c.sn), c.expected);
  }
}

// The identity key joins its two numbers with "_" and the full key joins all four fields with ",";
// the file key puts the cleaned serial between the fixed prefix and "5_7", with ".pb.gz" unless
// compression is explicitly false.
TEST(SyncKeys, IdentityAndFileKeys) {
  EXPECT_EQ(record_identity_key(1700000000000, 42), "1700000000000_42");
  // The largest 64-bit and 32-bit values come out in full decimal, with no sign and no truncation.
  EXPECT_EQ(record_identity_key(18446744073709551615u, 4294967295u),
            "18446744073709551615_4294967295");
  EXPECT_EQ(record_full_key({7, 5, 100, 9}), "7,5,100,9");
  EXPECT_EQ(record_file_key("A B", 5, 7, std::nullopt), "solvane-sdk/records/A_B/5_7.pb.gz");
  EXPECT_EQ(record_file_key("A B", 5, 7, true), "solvane-sdk/records/A_B/5_7.pb.gz");
  EXPECT_EQ(record_file_key("A B", 5, 7, false), "solvane-sdk/records/A_B/5_7.pb");
  EXPECT_EQ(record_file_key("", 5, 7, std::nullopt), "solvane-sdk/records/unknown_sn/5_7.pb.gz");
  // "../x" stays one path segment: both dots and the slash each become "_".
  EXPECT_EQ(record_file_key("../x", 5, 7, false), "solvane-sdk/records/___x/5_7.pb");
}

// Summaries whose first two fields are (7, 5) match the identity key "5_7", so that key is built
// from the second field, then the first.
TEST(SyncKeys, FilterPending) {
  const std::vector<RecordSummary> summaries = {{7, 5, 0, 0}, {7, 5, 100, 9}, {8, 6, 0, 0}};
  using Keys = std::vector<std::string>;
  auto pending = [&](Keys uploaded, std::optional<bool> force) {
    Keys kept;
    for (const auto& s : record_filter_l1_pending(summaries, uploaded, force)) {
      kept.push_back(record_full_key(s));
    }
    return kept;
  };
  // By full key; and by identity key only when both further values are 0.
  EXPECT_EQ(pending({"7,5,0,0"}, std::nullopt), (Keys{"7,5,100,9", "8,6,0,0"}));
  EXPECT_EQ(pending({"5_7"}, std::nullopt), (Keys{"7,5,100,9", "8,6,0,0"}));
  EXPECT_EQ(pending({"5_7"}, false), (Keys{"7,5,100,9", "8,6,0,0"}));
  EXPECT_EQ(pending({"7,5,100,9", "6_8"}, std::nullopt), (Keys{"7,5,0,0"}));
  // With force true, every summary is returned in input order, whatever has been uploaded; false
  // behaves like no value.
  EXPECT_EQ(pending({"7,5,100,9", "6_8", "5_7"}, true), (Keys{"7,5,0,0", "7,5,100,9", "8,6,0,0"}));
  EXPECT_EQ(record_filter_l1_pending({}, {}, std::nullopt), std::vector<RecordSummary>{});
}

// Only uploaded summaries that are also candidates are kept, compared by full key: the duplicate
// "3,4,5,6" comes out once and {9,9,9,9} is dropped.
TEST(SyncKeys, ResolveUploadedKeys) {
  const std::vector<RecordSummary> candidates = {
      {1, 2, 0, 0}, {3, 4, 5, 6}, {10, 2, 0, 0}, {9, 2, 0, 0}};
  const std::vector<RecordSummary> uploaded = {{3, 4, 5, 6}, {3, 4, 5, 6}, {9, 9, 9, 9}};
  EXPECT_EQ(record_resolve_l2_uploaded_keys(candidates, uploaded),
            std::vector<std::string>{"3,4,5,6"});
  // Byte order: "10,..." sorts before "9,...".
  const std::vector<RecordSummary> more = {{9, 2, 0, 0}, {10, 2, 0, 0}, {1, 2, 0, 0}};
  // Each match is returned once, sorted as strings, not in candidate order or upload order.
  EXPECT_EQ(record_resolve_l2_uploaded_keys(candidates, more),
            (std::vector<std::string>{"1,2,0,0", "10,2,0,0", "9,2,0,0"}));
}

// Aborted always gives Error. Otherwise no failures give Completed, and failures with something
// synced give PartialSuccess even when skipped. Failures with nothing synced give SkippedNoNetwork
// only when skipped, else Error.
TEST(SyncKeys, FinalState) {
  struct Case {
    std::uint64_t synced, failed;
    bool skipped, aborted;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, true, false, "Completed"},
      {5, 0, false, false, "Completed"},
      {0, 2, true, false, "SkippedNoNetwork"},
      {0, 2, false, false, "Error"},
      {3, 1, true, false, "PartialSuccess"},
      {3, 0, false, true, "Error"},
      {0, 0, true, true, "Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_name(record_final_state(c.synced, c.failed, c.skipped, c.aborted)),
              c.expected);
  }
  EXPECT_EQ(display_name(RecordSyncState::Idle), "Idle");
  EXPECT_EQ(display_name(RecordSyncState::Uploading), "Uploading");
}

}  // namespace
}  // namespace solvane::record
