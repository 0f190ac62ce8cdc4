#include "solvane/resource/ui_catalog.hpp"

#include <utility>
#include <vector>

#include "exchange.hpp"
#include "page_walk.hpp"
#include "solvane/proto/json/message_writers.hpp"

namespace solvane::resource {

asio::awaitable<TextResult> get_all_ui_resources(const DevicePort& port, std::string device_id,
                                                 std::uint32_t page_size) {
  // One retry for the whole walk, from offset 0: a page that disagrees with
  // the ones before means the catalog changed, and a fresh walk is cheaper
  // than reconciling the two.
  bool retry_left = true;
  UiPageWalk walk{.page_size = page_size};
  std::vector<proto::UiResourceInfo> resources;
  for (;;) {
    proto::AppBt message;
    message.get_ui_resource_list_page = walk.request();
    // Three numbers: always fits one frame.
    auto answer = co_await ask_bt(port, device_id, *frame_for_bt(std::move(message)), kStepTimeout);
    std::string failure;
    if (!answer) {
      failure = answer.error().message();
    } else if (!answer->ui_resource_list_page) {
      failure = "UI catalog response did not contain a page";
    } else if (const char* wrong = walk.accept(*answer->ui_resource_list_page)) {
      failure = wrong;
    } else {
      proto::UiResourceListPage& page = *answer->ui_resource_list_page;
      resources.insert(resources.end(), std::make_move_iterator(page.resources.begin()),
                       std::make_move_iterator(page.resources.end()));
      if (page.has_more) continue;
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
    if (!retry_left) co_return std::unexpected(std::move(failure));
    retry_left = false;
    walk = UiPageWalk{.page_size = page_size};
    resources.clear();
  }
}

}  // namespace solvane::resource
