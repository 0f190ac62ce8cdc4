// One pass over a catalog's pages, without I/O: the request for the next
// page and the check of each page against it and the pages before, for the
// audio catalog and, with fewer checks, the UI catalog.
#pragma once

#include <cstdint>
#include <optional>

#include "solvane/proto/messages.hpp"

namespace solvane::resource {

struct AudioPageWalk {
  std::uint32_t page_size = 4;
  std::uint32_t offset = 0;
  std::uint32_t expected_version = 0;  // 0 until the first page
  std::optional<std::uint32_t> total;
  std::optional<std::uint32_t> last_id;

  proto::ResourceListPageRequest request() const { return {offset, page_size, expected_version}; }

  // Null when the page fits the walk, which then expects the page's version
  // (and the next offset, when there is more); else what is wrong with it.
  // A catalog that changes under the walk must not come back as a mix of
  // two versions.
  const char* accept(const proto::AudioResourceListPage& page);
};

// The UI catalog checks less: nothing on the number of resources, the total
// count, the final page's next offset or the order of ids.
struct UiPageWalk {
  std::uint32_t page_size = 4;
  std::uint32_t offset = 0;
  std::uint32_t expected_version = 0;  // 0 until the first page

  proto::ResourceListPageRequest request() const { return {offset, page_size, expected_version}; }

  // Null when the page fits the walk, which then expects the page's version
  // (and the next offset, when there is more); else what is wrong with it.
  const char* accept(const proto::UiResourceListPage& page);
};

}  // namespace solvane::resource
