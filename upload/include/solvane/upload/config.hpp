// The object store's configuration: the five texts every request is made
// from, read from the caller's JSON or from the environment.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "solvane/proto/json/reader.hpp"

namespace solvane::upload {

// Any field may be empty and none is checked when it is set; each operation
// checks its snapshot with config_refusal before it sends anything.
struct OssConfig {
  std::string endpoint;  // with or without a leading "https://"
  std::string bucket;
  std::string access_key_id;
  std::string access_key_secret;
  std::string region;  // kept with the configuration, read by no request

  bool operator==(const OssConfig&) const = default;
};

// Whether a configuration text is the source: a text with anything but
// Unicode white space. None, "" and blanks only mean the environment.
bool is_config_text(const std::optional<std::string>& config_json);

// Why no request may be made with this configuration, as the text the
// operation fails with ("object store not configured: ..."), or none. A
// bucket, or an endpoint less every leading "https://", of white space
// alone (Unicode's) is empty. Every request host is the bucket, "." and the
// endpoint (less every leading "https://"), so the bucket may hold only
// ASCII letters, digits, "-", "." and "_", and the endpoint those and ":",
// beginning with a letter or a digit; anything else would end the host or
// turn into what does. The text after the endpoint's first ":", when not
// empty, is ASCII digits worth 1 to 65535. The access key id may hold
// anything but a control character (U+0000-U+001F, U+007F-U+009F), which
// would end its header line. The first refused character of the endpoint,
// then its port, then the first refused character of the bucket, then of
// the key id is named.
std::optional<std::string> config_refusal(const OssConfig& config);

// Reads the JSON text: the string value of each known key of a top-level
// object (the later of repeated keys); any other value, a missing key or a
// top-level value that is not an object gives empty texts. Malformed JSON
// gives the reader's error with its position.
std::expected<OssConfig, proto::json::ReadError> config_from_json(std::string_view text);

// Looks an environment variable up: none when it is absent.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment as an EnvLookup. A value that is not valid UTF-8
// counts as absent.
std::optional<std::string> process_env(const char* name);

// The configuration from the environment: for each field its ALI_OSS_
// variable, else its OSS_ variable, else the default. A present empty
// variable counts.
OssConfig config_from_environment(const EnvLookup& env, std::string_view default_endpoint,
                                  std::string_view default_bucket);

}  // namespace solvane::upload
