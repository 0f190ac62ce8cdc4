#include "solvane/upload/config.hpp"

#include <cstdlib>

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
  if (!config_json) return false;
  if (!support::is_well_formed_utf8(*config_json)) return true;  // not blank; the reader refuses it
  for (std::uint32_t cp : support::code_points(*config_json)) {
    if (!is_unicode_space(cp)) return true;
  }
  return false;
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
