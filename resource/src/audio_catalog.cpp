/*
 * Reads the device's audio catalog and turns it into JSON text for the Python-facing operations.
 * fetch_audio_catalog checks the page size, then runs read_pages, where an AudioPageWalk builds
 * each page request and checks each page answer while resources are appended in arrival order.
 * After ERR_INVALID_PARAM the paged read gets one fresh pass, and after ERR_NOT_SUPPORTED it
 * switches to read_legacy_list when the fallback is allowed. get_all_audio_resources writes the
 * catalog with write_resource_list_json, while delete_audio_resource sends the delete, reads the
 * catalog again and puts both in one JSON object. Typed errors become their message text only at
 * these two outer operations.
 */
#include "solvane/resource/audio_catalog.hpp"

#include <utility>

#include "exchange.hpp"
#include "page_walk.hpp"
#include "requests.hpp"
#include "solvane/proto/json/message_writers.hpp"
#include "solvane/proto/json/value.hpp"

namespace solvane::resource {
namespace {

namespace json = proto::json;

// The largest page size allowed, used for the catalog read after a delete.
constexpr std::uint32_t kCatalogPageSize = 4;

AudioUploadError invalid(const char* detail) {
  return AudioUploadError{AudioUploadError::InvalidCatalogMetadata{detail}};
}

// The device's error code when the failure is its answer, else null.
const std::string* response_code(const AudioUploadError& error) {
  // Null for any failure other than a device answer, whether a local error or a request error of
  // another kind. The pointer refers into `error` and is valid only while that error lives.
  const auto* request = std::get_if<AudioUploadError::Request>(&error.kind);
  if (!request) return nullptr;
  const auto* response = std::get_if<engine::RequestError::ResponseError>(&request->error.kind);
  return response ? &response->code_name : nullptr;
}

// One pass over the pages from offset 0.
asio::awaitable<AudioResult<AudioCatalog>> read_pages(const DevicePort& port,
                                                      const std::string& device_id,
                                                      std::uint32_t page_size) {
  AudioCatalog catalog;
  AudioPageWalk walk;
  // The walk keeps the paging state: request() builds the next page's request, and accept()
  // returns null for a page that fits the ones before it, else the reason it does not.
  walk.page_size = page_size;
  for (;;) {
    proto::AppBt message;
    message.get_audio_list_page = walk.request();
    // Three numbers: always fits one frame.
    auto answer = co_await ask_bt(port, device_id, *frame_for_bt(std::move(message)), kStepTimeout);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // An answer of another kind ends the pass as invalid metadata, not as a request failure.
    if (!answer->audio_resource_list_page) co_return std::unexpected(invalid("missing page"));
    proto::AudioResourceListPage& page = *answer->audio_resource_list_page;
    if (const char* wrong = walk.accept(page)) co_return std::unexpected(invalid(wrong));
    catalog.resources.insert(catalog.resources.end(),
                             std::make_move_iterator(page.resources.begin()),
                             std::make_move_iterator(page.resources.end()));
    // Version and total count are taken from the last page only; the loop ends here or at the
    // first failure.
    if (!page.has_more) {
      catalog.version = page.version;
      catalog.total_count = page.total_count;
      co_return catalog;
    }
  }
}

// The one-shot list of firmware that has no pages.
asio::awaitable<AudioResult<AudioCatalog>> read_legacy_list(const DevicePort& port,
                                                            const std::string& device_id) {
  proto::AppBt message;
  message.get_audio_list = proto::BoolValue{true};
  // The legacy list is one request with no paging, so no walk checks it.
  auto answer = co_await ask_bt(port, device_id, *frame_for_bt(std::move(message)), kStepTimeout);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->audio_resource_list) co_return std::unexpected(invalid("missing legacy list"));
  AudioCatalog catalog;
  catalog.resources = std::move(answer->audio_resource_list->resources);
  // The legacy answer carries no count or version: the count is the number of resources received,
  // and the version stays 0.
  catalog.total_count = static_cast<std::uint32_t>(catalog.resources.size());
  catalog.legacy = true;
  co_return catalog;
}

}  // namespace

asio::awaitable<AudioResult<AudioCatalog>> fetch_audio_catalog(const DevicePort& port,
                                                               std::string device_id,
                                                               std::uint32_t page_size,
                                                               bool allow_legacy_fallback) {
  // A size outside 1 to 4 fails before any request; for example, 0 or 5 gives InvalidPageSize with
  // that number.
  if (page_size < 1 || page_size > 4) {
    co_return std::unexpected(AudioUploadError{AudioUploadError::InvalidPageSize{page_size}});
  }
  // ERR_INVALID_PARAM in the first pass usually means the catalog changed
  // under an expected version: one fresh pass, then the error stands.
  for (int pass = 0;; ++pass) {
    auto catalog = co_await read_pages(port, device_id, page_size);
    if (catalog) co_return catalog;
    const std::string* code = response_code(catalog.error());
    if (code && *code == "ERR_NOT_SUPPORTED" && allow_legacy_fallback) {
      co_return co_await read_legacy_list(port, device_id);
    }
    if (code && *code == "ERR_INVALID_PARAM" && pass == 0) continue;
    co_return catalog;
  }
}

TextResult write_resource_list_json(const AudioCatalog& catalog) {
  std::string out;
  // The writer handles the separators around each key, and each value is appended to `out`
  // straight after its key, so key and value writes must alternate in this order.
  json::ObjectWriter w(out);
  w.key("version");
  out += std::to_string(catalog.version);
  w.key("total_count");
  out += std::to_string(catalog.total_count);
  // When a resource cannot be written, the partial text in `out` is dropped and only the writer's
  // message is returned.
  if (auto written = json::write_audio_resource_info_list(w, "resources", catalog.resources);
      !written) {
    return std::unexpected(written.error().message());
  }
  w.key("legacy");
  out += catalog.legacy ? "true" : "false";
  w.close();
  return out;
}

asio::awaitable<TextResult> get_all_audio_resources(const DevicePort& port, std::string device_id,
                                                    std::uint32_t page_size,
                                                    bool allow_legacy_fallback) {
  auto catalog =
      co_await fetch_audio_catalog(port, std::move(device_id), page_size, allow_legacy_fallback);
  // The typed error becomes its display text here, the text that Python raises.
  if (!catalog) co_return std::unexpected(catalog.error().message());
  co_return write_resource_list_json(*catalog);
}

asio::awaitable<TextResult> delete_audio_resource(const DevicePort& port, std::string device_id,
                                                  std::uint32_t resource_id,
                                                  std::int32_t resource_type) {
  proto::AudioResourceReq request;
  // Nothing here inspects the answer's state; any response that arrives counts as the delete
  // having happened.
  request.cmd = cmd::DELETE;
  request.type = resource_type;
  request.resource_id = resource_id;
  auto response =
      co_await send_audio_resource_request(port, device_id, std::move(request), kShortTimeout);
  // A failed delete returns its error alone, and no catalog is read.
  if (!response) co_return std::unexpected(response.error().message());
  // The delete has happened; a catalog that cannot be read now is reported
  // beside it, not as the delete's failure.
  auto catalog = co_await fetch_audio_catalog(port, std::move(device_id), kCatalogPageSize, true);

  // Keys are inserted in byte order: "legacy", "resources", "total_count" and "version" within the
  // catalog, then "catalog", "catalog_error" and "response" at the top. Both catalog keys are
  // always present, with one of them null.
  json::Object result;
  if (catalog) {
    json::Object listed;
    listed.emplace("legacy", catalog->legacy);
    if (auto written =
            json::audio_resource_info_list_to_json_value(listed, "resources", catalog->resources);
        !written) {
      // A resource that cannot be written fails the whole call, even though the delete has already
      // been done.
      co_return std::unexpected(written.error().message());
    }
    listed.emplace("total_count", catalog->total_count);
    listed.emplace("version", catalog->version);
    result.emplace("catalog", std::move(listed));
    result.emplace("catalog_error", nullptr);
  } else {
    result.emplace("catalog", nullptr);
    result.emplace("catalog_error", catalog.error().message());
  }
  auto answer = json::audio_resource_resp_to_json_value(*response);
  // The response is converted last, so a failure here also discards a catalog already read.
  if (!answer) co_return std::unexpected(answer.error().message());
  result.emplace("response", std::move(*answer));
  co_return json::to_string(json::Value(std::move(result)));
}

}  // namespace solvane::resource
