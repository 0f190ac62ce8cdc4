// The object-store client: the process-wide configuration slot, signed PUTs
// of local files (large ones zipped first), record-file uploads and the
// bucket listing. The operations are coroutines for the shared task runtime;
// each takes its own snapshot of the configuration when it starts.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "solvane/upload/config.hpp"
#include "solvane/upload/listing.hpp"
#include "solvane/upload/web_client.hpp"

namespace solvane::upload {

// Build settings: the store used when the environment names none (the
// bucket is empty unless a build sets one), and the key of the secret
// scrambling. No credential is built in.
std::string_view default_endpoint();
std::string_view default_bucket();
std::string_view scramble_key();

// A configuration with the client its requests share.
struct OssUploader {
  OssConfig config;
  std::shared_ptr<WebClient> client;
};

// Why a configuration was not taken: its JSON, or the web client.
struct ClientFailure {
  std::string text;
};
using InitFailure = std::variant<proto::json::ReadError, ClientFailure>;

// Builds the configuration (from the JSON text when it has any non-blank
// character, else from `env`), makes its web client and replaces the
// process-wide uploader. On failure the previous uploader stays. Any thread.
std::expected<void, InitFailure> init_oss_uploader(const std::optional<std::string>& config_json,
                                                   const EnvLookup& env = process_env,
                                                   WebClientSettings settings = {});

// A copy of the current uploader (texts and a new reference to its client);
// "OSS uploader not initialized" before the first init_oss_uploader. A fork
// child's first snapshot makes the child's own client, like the inherited
// one ("Failed to create HTTP client: ..." when it cannot). Any thread.
std::expected<OssUploader, std::string> oss_config_snapshot();

using UrlResult = std::expected<std::string, std::string>;

// Every upload and listing below fails first with "OSS uploader not
// initialized" before any init_oss_uploader, then with "object store not
// configured: the bucket is empty" (or "the endpoint is empty", or "the
// endpoint and the bucket are empty") before any file is looked at or any
// connection made.

// Stores the file's content under `key`; the object's URL, or the failure
// text ("OSS upload failed: 403 Forbidden - <body>", the OS's or the HTTP
// client's text).
asio::awaitable<UrlResult> put_object(OssUploader uploader, std::string key,
                                      std::string content_type, std::string file_path);

// Uploads `local_file_path` as `oss_path` + "/" + its name; a file larger
// than the threshold (20480 when none) goes as "<stem>.zip".
asio::awaitable<UrlResult> upload_file(std::string local_file_path, std::string oss_path,
                                       std::optional<std::uint64_t> compress_threshold);

// Uploads a record file as `oss_target_path` less trailing "/" + "/" +
// (custom name or stem) + "." + extension; above 20480 bytes zipped.
asio::awaitable<UrlResult> upload_sleep_record(std::string local_file_path,
                                               std::string oss_target_path,
                                               std::optional<std::string> custom_filename);

using ListResult = std::expected<std::vector<OssObject>, std::string>;

// The objects under `prefix` whose keys end in one of `suffixes` (all when
// none or empty), at most `max_keys` (1000 when none), paging by marker.
asio::awaitable<ListResult> list_objects(std::string prefix,
                                         std::optional<std::vector<std::string>> suffixes,
                                         std::optional<std::uint32_t> max_keys);

}  // namespace solvane::upload
