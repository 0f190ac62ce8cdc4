// The bucket listing's pages: the query of one page and a plain text scan of
// the store's XML answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::upload {

struct OssObject {
  std::string key;
  std::uint64_t size = 0;
  std::string last_modified;

  bool operator==(const OssObject&) const = default;
};

struct ListingPage {
  bool truncated = false;
  std::string next_marker;         // empty when absent
  std::vector<OssObject> objects;  // in document order
};

// The text between the first "<tag>" and the first "</tag>" after it, as
// written; none when either is missing.
std::optional<std::string_view> extract_xml_tag(std::string_view text, std::string_view tag);

// Replaces XML's five predefined entities and numeric character references;
// anything else, an unknown or malformed reference included, stays as
// written. Keys that hold & < > " ' come back as stored only this way.
std::string decode_xml_text(std::string_view text);

// An unsigned decimal with an optional "+"; 0 for anything else or past
// 2^64 - 1.
std::uint64_t parse_size(std::string_view text);

// Scans one answer. A body that is not the expected XML is a page without
// objects; a <Contents> block lacking Key, Size or LastModified is skipped.
ListingPage scan_listing_page(std::string_view body);

// "prefix=..&max-keys=1000[&marker=..]", each value percent-encoded with
// "/" kept.
std::string listing_query(std::string_view prefix, std::string_view marker);

}  // namespace solvane::upload
