#include "solvane/upload/oss_client.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "object_names.hpp"
#include "signer.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/upload/archive.hpp"
#include "solvane/upload/secret_scramble.hpp"

namespace solvane::upload {
namespace {

constexpr std::uint64_t kDefaultThreshold = 20480;
constexpr std::uint64_t kRecordThreshold = 20480;
constexpr std::uint32_t kDefaultMaxKeys = 1000;
constexpr const char* kNotInitialized = "OSS uploader not initialized";

static_assert(std::string_view(SOLVANE_OSS_SCRAMBLE_KEY).size() == kScrambleKeyLength,
              "the scrambling key has 20 characters");

struct Slot {
  std::shared_mutex mutex;
  std::optional<OssUploader> uploader;
  // In a fork child, the client the uploader had at the fork; read only
  // while the uploader has no client (until the child's first request).
  const WebClient* inherited = nullptr;
};

// Never destroyed: uploads on runtime threads may take snapshots at exit.
Slot* g_slot = nullptr;  // set once, before the fork handlers exist

// An inherited client is the parent's: its share holds the parent's pooled
// connections with their TLS state, and its idle multi handles the wake-up
// sockets the parent polls. A request, a close or a cleanup made here would
// act on the parent's streams, so the child never uses or frees it (a
// reference is kept for the child's whole life) and makes its own at its
// first request. The lock is held across the fork so that the child's copy
// is never caught mid-change; nothing else is taken under it.
//
// A fork made from Python waits here holding the interpreter lock, so nothing
// done under the slot's lock may need that lock: no call into Python or its
// allocator, no log record (the sink may hand it to Python), no release of a
// Python object.
void lock_slot_for_fork() { g_slot->mutex.lock(); }
void unlock_slot_in_parent() { g_slot->mutex.unlock(); }
void leave_parents_client_in_child() {
  // A reader-writer lock knows its writer by thread id, which differs here:
  // unlocking would leave it taken for good, so the child starts a new one.
  std::construct_at(&g_slot->mutex);
  if (g_slot->uploader && g_slot->uploader->client) {
    g_slot->inherited = g_slot->uploader->client.get();
    static_cast<void>(new std::shared_ptr<WebClient>(std::move(g_slot->uploader->client)));
  }
}

Slot& slot() {
  static const bool created = [] {
    g_slot = new Slot();
    pthread_atfork(lock_slot_for_fork, unlock_slot_in_parent, leave_parents_client_in_child);
    return true;
  }();
  (void)created;
  return *g_slot;
}

// The snapshot an operation works with. An unconfigured store fails every
// call alike, so it is refused here, before the call's own file is looked
// at and before any connection.
std::expected<OssUploader, std::string> configured_snapshot() {
  auto uploader = oss_config_snapshot();
  if (!uploader) return uploader;
  if (auto text = config_refusal(uploader->config)) return std::unexpected(std::move(*text));
  return uploader;
}

// The size of the file, or the failure text of its metadata.
std::expected<std::uint64_t, std::string> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("File not found: {}", path));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string_view default_endpoint() { return SOLVANE_OSS_DEFAULT_ENDPOINT; }
std::string_view default_bucket() { return SOLVANE_OSS_DEFAULT_BUCKET; }
std::string_view scramble_key() { return SOLVANE_OSS_SCRAMBLE_KEY; }

std::expected<void, InitFailure> init_oss_uploader(const std::optional<std::string>& config_json,
                                                   const EnvLookup& env,
                                                   WebClientSettings settings) {
  OssConfig config;
  if (is_config_text(config_json)) {
    auto parsed = config_from_json(*config_json);
    if (!parsed) return std::unexpected(InitFailure(std::move(parsed.error())));
    config = std::move(*parsed);
  } else {
    config = config_from_environment(env, default_endpoint(), default_bucket());
  }
  auto client = make_web_client(settings);
  if (!client) return std::unexpected(InitFailure(ClientFailure{std::move(client.error())}));
  OssUploader fresh{std::move(config), std::move(*client)};
  std::optional<OssUploader> previous;
  {
    std::unique_lock lock(slot().mutex);
    previous = std::exchange(slot().uploader, std::move(fresh));
  }
  // The previous client goes (outside the lock) once its running requests end.
  return {};
}

std::expected<OssUploader, std::string> oss_config_snapshot() {
  Slot& s = slot();
  const WebClient* inherited = nullptr;
  {
    std::shared_lock lock(s.mutex);
    if (!s.uploader) return std::unexpected(std::string(kNotInitialized));
    if (s.uploader->client) return *s.uploader;
    inherited = s.inherited;
  }
  // The first request of a fork child: made outside the lock, like the
  // client the settings came with.
  auto client = make_web_client_like(*inherited);
  if (!client) return std::unexpected("Failed to create HTTP client: " + client.error());
  std::unique_lock lock(s.mutex);
  // Within one process only init_oss_uploader changes the settings, and it
  // sets a client with them: when there is still none, they are those read.
  if (!s.uploader->client) s.uploader->client = std::move(*client);
  return *s.uploader;
}

asio::awaitable<UrlResult> put_object(OssUploader uploader, std::string key,
                                      std::string content_type, std::string file_path) {
  const OssConfig& config = uploader.config;
  std::string url = object_url(config, key);
  // Read, dated and signed on the thread that sends it: one trip to the pool.
  RequestMaker prepare = [&]() -> std::expected<HttpRequest, std::string> {
    auto content = read_whole_file(file_path);
    if (!content) return std::unexpected(std::move(content.error()));
    const std::string date = http_date(std::chrono::system_clock::now());
    const HeaderMap signed_headers = {{"Date", date}, {"Content-Type", content_type}};
    const std::string signature = sign_oss_request(config, "PUT", key, signed_headers);

    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers = {{"Date", date},
                       {"Content-Type", content_type},
                       {"Authorization", authorization_value(config, signature)}};
    request.body = std::move(*content);
    request.read_body = false;
    return request;
  };
  std::shared_ptr<WebClient> client = uploader.client;
  auto response = co_await send_prepared(std::move(client), std::move(prepare));
  if (!response) co_return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(
        fmt::format("OSS upload failed: {} - {}", status_text(response->status), response->body));
  }
  co_return url;
}

asio::awaitable<UrlResult> upload_file(std::string local_file_path, std::string oss_path,
                                       std::optional<std::uint64_t> compress_threshold) {
  auto uploader = configured_snapshot();
  if (!uploader) co_return std::unexpected(std::move(uploader.error()));
  const std::uint64_t threshold = compress_threshold.value_or(kDefaultThreshold);
  auto size = file_size(local_file_path);
  if (!size) co_return std::unexpected(size.error());

  TempArchive archive;
  std::string send_path = local_file_path;
  std::string name;
  std::string content_type;
  if (*size > threshold) {
    auto made = co_await compress_to_zip(local_file_path);
    if (!made) co_return std::unexpected(made.error());
    archive = std::move(*made);
    send_path = archive.path();
    // The object keeps the name "<stem>.zip"; the archive's own name is only
    // there to keep concurrent uploads and nearby files apart.
    name = *archive_name(local_file_path);
    content_type = "application/zip";
  } else {
    auto own = file_name(local_file_path);
    if (!own) co_return std::unexpected(std::string("Invalid file name"));
    name = std::string(*own);
    content_type = std::string(content_type_for_path(local_file_path));
  }
  std::string key = fmt::format("{}/{}", oss_path, name);
  co_return co_await put_object(std::move(*uploader), std::move(key), std::move(content_type),
                                std::move(send_path));
}

asio::awaitable<UrlResult> upload_sleep_record(std::string local_file_path,
                                               std::string oss_target_path,
                                               std::optional<std::string> custom_filename) {
  auto uploader = configured_snapshot();
  if (!uploader) co_return std::unexpected(std::move(uploader.error()));
  auto size = file_size(local_file_path);
  if (!size) co_return std::unexpected(size.error());
  const bool compress = *size > kRecordThreshold;

  std::string ext = "zip";
  if (!compress) ext = std::string(extension(local_file_path).value_or("dat"));
  std::string base;
  if (custom_filename) {
    base = *custom_filename;
  } else if (auto stem = file_stem(local_file_path)) {
    base = std::string(*stem);
  } else {
    co_return std::unexpected(std::string("Invalid file name"));
  }
  std::string_view target = oss_target_path;
  while (target.ends_with('/')) target.remove_suffix(1);
  std::string key = fmt::format("{}/{}.{}", target, base, ext);

  if (!compress) {
    std::string content_type(content_type_for_path(local_file_path));
    co_return co_await put_object(std::move(*uploader), std::move(key), std::move(content_type),
                                  std::move(local_file_path));
  }
  auto archive = co_await compress_to_zip(local_file_path);
  if (!archive) co_return std::unexpected(archive.error());
  std::string content_type = "application/zip";
  std::string send_path = archive->path();
  co_return co_await put_object(std::move(*uploader), std::move(key), std::move(content_type),
                                std::move(send_path));
}

asio::awaitable<ListResult> list_objects(std::string prefix,
                                         std::optional<std::vector<std::string>> suffixes,
                                         std::optional<std::uint32_t> max_keys) {
  auto uploader = configured_snapshot();
  if (!uploader) co_return std::unexpected(std::move(uploader.error()));
  const std::uint32_t cap = max_keys.value_or(kDefaultMaxKeys);
  std::vector<OssObject> accepted;
  // Asking for no object needs no request.
  if (cap == 0) co_return accepted;
  const std::vector<std::string> endings = suffixes.value_or(std::vector<std::string>{});
  const OssConfig& config = uploader->config;

  std::string marker;
  for (;;) {
    const std::string url = object_url(config, "") + "?" + listing_query(prefix, marker);
    const std::string date = http_date(std::chrono::system_clock::now());
    const std::string signature = sign_oss_request(config, "GET", "/", HeaderMap{{"Date", date}});
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Date", date}, {"Authorization", authorization_value(config, signature)}};
    std::shared_ptr<WebClient> client = uploader->client;
    auto response = co_await send(std::move(client), std::move(request));
    if (!response) co_return std::unexpected(response.error());
    if (response->status < 200 || response->status > 299) {
      co_return std::unexpected(
          fmt::format("OSS list failed: {} - {}", status_text(response->status), response->body));
    }

    ListingPage page = scan_listing_page(response->body);
    for (OssObject& object : page.objects) {
      if (!endings.empty()) {
        bool kept = false;
        for (const std::string& ending : endings) kept = kept || object.key.ends_with(ending);
        if (!kept) continue;
      }
      accepted.push_back(object);
      if (accepted.size() >= cap) co_return accepted;
    }
    if (!page.truncated) co_return accepted;
    std::string next = page.next_marker;
    if (next.empty() && !page.objects.empty()) next = page.objects.back().key;
    // A marker that does not move would ask for the same page again (or the
    // first one) and never end.
    if (next.empty() || next == marker) co_return accepted;
    marker = std::move(next);
  }
}

}  // namespace solvane::upload
