/*
 * Derives names from "/"-separated paths by slicing views, so each returned view points into the
 * caller's path and must not outlive it. file_name is the base of extension, file_stem,
 * archive_name and content_type_for_path. endpoint_host and object_url turn the settings and a key
 * into a request URL.
 */
#include "object_names.hpp"

#include <fmt/format.h>

#include "solvane/upload/text.hpp"

namespace solvane::upload {

// "a/b/./" drops its "/", meets ".", and goes on with "a/b" to give "b". "/", "" and "." give
// none.
std::optional<std::string_view> file_name(std::string_view path) {
  for (;;) {
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // ".profile" has its dot at 0 and has no extension; "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string> archive_name(std::string_view path) {
  auto stem = file_stem(path);
  if (!stem) return std::nullopt;
  return fmt::format("{}.zip", *stem);
}

std::string_view content_type_for_path(std::string_view path) {
  auto ext = extension(path);
  if (ext == "json") return "application/json";
  if (ext == "zip") return "application/zip";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::string_view endpoint_host(std::string_view endpoint) {
  while (endpoint.starts_with("https://")) endpoint.remove_prefix(8);
  return endpoint;
}

std::string object_url(const OssConfig& config, std::string_view key) {
  // An empty key gives the bucket's root, ending in "/".
  return fmt::format("https://{}.{}/{}", config.bucket, endpoint_host(config.endpoint),
                     percent_encode_path(key));
}

}  // namespace solvane::upload
