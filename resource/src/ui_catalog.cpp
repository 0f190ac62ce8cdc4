#include "solvane/resource/ui_catalog.hpp"

#include <utility>
#include <vector>

#include "exchange.hpp"
#include "solvane/proto/json/message_writers.hpp"

namespace solvane::resource {

asio::awaitable<TextResult> get_all_ui_resources(const DevicePort& port, std::string device_id,
                                                 std::uint32_t page_size) {
  // One retry for the whole walk, from offset 0: a page that disagrees with
  // the ones before means the catalog changed, and a fresh walk is cheaper
  // than reconciling the two.
  bool retry_left = true;
  std::uint32_t offset = 0;
  std::uint32_t expected_version = 0;
  std::vector<proto::UiResourceInfo> resources;
  for (;;) {
    proto::AppBt message;
    message.get_ui_resource_list_page =
        proto::ResourceListPageRequest{offset, page_size, expected_version};
    // Three numbers: always fits one frame.
    auto answer = co_await ask_bt(port, device_id, *frame_for_bt(std::move(message)), kStepTimeout);
    std::string failure;
    if (!answer) {
      failure = answer.error().message();
    } else if (!answer->ui_resource_list_page) {
      failure = "UI catalog response did not contain a page";
    } else {
      proto::UiResourceListPage& page = *answer->ui_resource_list_page;
      // next_offset must move forward, or the walk would never end.
      const bool accepted = page.offset == offset && page.version != 0 &&
                            (expected_version == 0 || page.version == expected_version) &&
                            (!page.has_more || page.next_offset > offset);
      if (accepted) {
        expected_version = page.version;
        resources.insert(resources.end(), std::make_move_iterator(page.resources.begin()),
                         std::make_move_iterator(page.resources.end()));
        if (page.has_more) {
          offset = page.next_offset;
          continue;
        }
        proto::UiResourceListPage collected;
        collected.version = page.version;
        collected.total_count = static_cast<std::uint32_t>(resources.size());
        collected.resources = std::move(resources);
        std::string out;
        if (auto written = proto::json::ui_resource_list_page_to_json(collected, out); !written) {
          co_return std::unexpected(written.error().message());
        }
        co_return out;
      }
      failure = "UI catalog changed or returned invalid pagination state";
    }
    if (!retry_left) co_return std::unexpected(std::move(failure));
    retry_left = false;
    offset = 0;
    expected_version = 0;
    resources.clear();
  }
}

}  // namespace solvane::resource
