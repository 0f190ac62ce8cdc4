// Names the uploads derive from local paths: file names, extensions and
// stems, content types, object keys and URLs. Paths are "/"-separated text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "solvane/upload/config.hpp"

namespace solvane::upload {

// The last component, ignoring trailing "/" and "." components; none for a
// path that ends at the root, is empty, or ends in "..".
std::optional<std::string_view> file_name(std::string_view path);

// The text after the last "." of the file name, when that "." is not its
// first character (so ".profile" has none, "a." has an empty one).
std::optional<std::string_view> extension(std::string_view path);

// The file name less its extension and that "."; the whole name without one.
std::optional<std::string_view> file_stem(std::string_view path);

// The name of the archive made from `path`: its file name with the extension
// replaced by "zip", or ".zip" appended when it has none.
std::optional<std::string> archive_name(std::string_view path);

// By the extension, exactly: json, zip, txt; anything else is a byte stream.
std::string_view content_type_for_path(std::string_view path);

// The endpoint less every leading "https://".
std::string_view endpoint_host(std::string_view endpoint);

// "https://{bucket}.{host}/{key}" with the key percent-encoded as a path, so
// that "?", "#", blanks and non-ASCII bytes stay part of the object's name.
std::string object_url(const OssConfig& config, std::string_view key);

}  // namespace solvane::upload
