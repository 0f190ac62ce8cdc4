/*
 * Checks each page of a catalog walk against the walk's state, and advances that state only when
 * the page passes. A page is refused when its offset is not the one requested, its version is
 * zero, or its version differs from the version already seen. Audio pages must also agree on
 * counts and keep ids rising across pages. Callers send request(), pass the answer to accept, and
 * stop on a non-null reason.
 */
#include "page_walk.hpp"

namespace solvane::resource {

const char* AudioPageWalk::accept(const proto::AudioResourceListPage& page) {
  const std::size_t n = page.resources.size();
  // In 64 bits: near 2^32 a 32-bit sum wraps and passes for a small offset.
  const std::uint64_t end = std::uint64_t{offset} + n;
  if (page.offset != offset || page.version == 0 ||
      (expected_version != 0 && page.version != expected_version) || n > page_size ||
      page.total_count < end) {
    return "invalid page metadata";
  }
  if (page.has_more) {
    // Example: offset 4 with 4 resources gives end 8. A page with has_more needs next_offset 8 and
    // total_count above 8, while a last page needs total_count exactly 8.
    if (n == 0 || page.next_offset != end || page.next_offset >= page.total_count) {
      return "invalid next page offset";
    }
  } else if (page.next_offset != 0 || page.total_count != end) {
    return "invalid final page metadata";
  }
  // Within one version the total may not move between pages.
  if (total && *total != page.total_count) return "total count changed without a version change";
  total = page.total_count;
  for (const auto& resource : page.resources) {
    // last_id persists between pages, so ids must rise strictly across the whole walk, not only
    // within one page.
    if (last_id && resource.resource_id <= *last_id) {
      return "resources are not strictly ordered by resource ID";
    }
    last_id = resource.resource_id;
  }
  expected_version = page.version;
  if (page.has_more) offset = page.next_offset;
  return nullptr;
}

const char* UiPageWalk::accept(const proto::UiResourceListPage& page) {
  // next_offset must move forward, or the walk would never end.
  if (page.offset != offset || page.version == 0 ||
      (expected_version != 0 && page.version != expected_version) ||
      (page.has_more && page.next_offset <= offset)) {
    return "UI catalog changed or returned invalid pagination state";
  }
  expected_version = page.version;
  if (page.has_more) offset = page.next_offset;
  return nullptr;
}

}  // namespace solvane::resource
