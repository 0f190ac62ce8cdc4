#include "solvane/upload/config.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "object_names.hpp"
#include "solvane/support/utf8.hpp"
#include "solvane/upload/text.hpp"

namespace solvane::upload {
namespace {

// Unicode's White_Space property.
bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Nothing but white space. A byte that is not well-formed UTF-8 is not
// white space.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const auto scalar = support::utf8_scalar_at(text);
    if (!scalar.valid || !is_unicode_space(scalar.code)) return false;
    text.remove_prefix(scalar.length);
  }
  return true;
}

// C0, DEL and C1. Bytes that are not well-formed UTF-8 decode to U+FFFD
// each, so a stray byte 0x80-0x9F is not taken for a C1 control.
bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// What would end the host name inside a bucket, the first label of every
// host, and hand the request to a host the bucket itself names.
bool ends_a_host(char32_t code) {
  return code == '/' || code == '?' || code == '#' || code == '@' || code == '\\';
}

// The first character of the text that a request must not carry, as the
// refusal names it: a control character ends a host or a header line where
// the client sends it (a NUL cuts the host short, CR LF starts a header).
std::optional<std::string> refused_character(std::string_view text, bool in_host_label) {
  while (!text.empty()) {
    const auto scalar = support::utf8_scalar_at(text);
    if (is_control(scalar.code))
      return fmt::format("a control character (U+{:04X})", static_cast<std::uint32_t>(scalar.code));
    if (in_host_label && ends_a_host(scalar.code))
      return fmt::format("\"{}\"", static_cast<char>(scalar.code));
    text.remove_prefix(scalar.length);
  }
  return std::nullopt;
}

std::string string_member(const proto::json::Object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (const auto* s = std::get_if<std::string>(&it->second.storage())) return *s;
  return {};
}

std::string first_set(const EnvLookup& env, const char* first, const char* second,
                      std::string_view fallback) {
  if (auto v = env(first)) return *v;
  if (auto v = env(second)) return *v;
  return std::string(fallback);
}

}  // namespace

bool is_config_text(const std::optional<std::string>& config_json) {
  // Text that is not UTF-8 is not blank: the JSON reader refuses it.
  return config_json && !is_blank(*config_json);
}

std::optional<std::string> config_refusal(const OssConfig& config) {
  // A blank bucket or endpoint names no store of the application's: the
  // request would go to whoever answers for "bucket." or ".host", or to a
  // host named by white space.
  const bool no_endpoint = is_blank(endpoint_host(config.endpoint));
  const bool no_bucket = is_blank(config.bucket);
  if (no_endpoint && no_bucket)
    return "object store not configured: the endpoint and the bucket are empty";
  if (no_endpoint) return "object store not configured: the endpoint is empty";
  if (no_bucket) return "object store not configured: the bucket is empty";

  // When several settings hold a refused character, the first in this order
  // is named: the endpoint, the bucket, the access key id; within one
  // setting, its first refused character.
  struct Setting {
    const char* name;
    const std::string& text;
    bool in_host_label;
  };
  const Setting settings[] = {{"endpoint", config.endpoint, false},
                              {"bucket", config.bucket, true},
                              {"access key id", config.access_key_id, false}};
  for (const Setting& setting : settings) {
    if (auto what = refused_character(setting.text, setting.in_host_label))
      return fmt::format("object store not configured: the {} holds {}", setting.name, *what);
  }
  return std::nullopt;
}

std::expected<OssConfig, proto::json::ReadError> config_from_json(std::string_view text) {
  auto value = proto::json::read_value(text);
  if (!value) return std::unexpected(std::move(value.error()));
  OssConfig config;
  if (const auto* object = value->if_object()) {
    config.endpoint = string_member(*object, "endpoint");
    config.bucket = string_member(*object, "bucket");
    config.access_key_id = string_member(*object, "access_key_id");
    config.access_key_secret = string_member(*object, "access_key_secret");
    config.region = string_member(*object, "region");
  }
  return config;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!support::is_well_formed_utf8(text)) return std::nullopt;
  return text;
}

OssConfig config_from_environment(const EnvLookup& env, std::string_view default_endpoint,
                                  std::string_view default_bucket) {
  OssConfig config;
  config.access_key_id = first_set(env, "ALI_OSS_ACCESS_KEY_ID", "OSS_ACCESS_KEY_ID", "");
  config.access_key_secret =
      first_set(env, "ALI_OSS_ACCESS_KEY_SECRET", "OSS_ACCESS_KEY_SECRET", "");
  config.endpoint = first_set(env, "ALI_OSS_ENDPOINT", "OSS_ENDPOINT", default_endpoint);
  config.bucket = first_set(env, "ALI_OSS_BUCKET", "OSS_BUCKET", default_bucket);
  config.region = first_set(env, "ALI_OSS_REGION", "OSS_REGION", "cn-beijing");
  return config;
}

}  // namespace solvane::upload
