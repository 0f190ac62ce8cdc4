// One pass over the audio catalog's pages, without I/O: the request for the
// next page and the check of each page against it and the pages before.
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

}  // namespace solvane::resource
