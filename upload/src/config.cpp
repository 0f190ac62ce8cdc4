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

// "U+" and at least four upper-case hexadecimal digits.
std::string code_point_text(char32_t code) {
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(code));
}

// A host name's own characters. The HTTP client maps international names
// and takes anything else for a delimiter of the URL, so only these keep
// the host the one the settings name.
bool is_host_character(char32_t code) {
  return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
         (code >= '0' && code <= '9') || code == '-' || code == '.' || code == '_';
}

enum class Rule {
  bucket,    // the first label of every host
  endpoint,  // the rest of the host, with a port
  key_id,    // a header value: only what would end the header line
};

// How the first character of the text that a request must not carry is
// named, after "the {setting} ": a control character ends a host or a
// header line where the client sends it (a NUL cuts the host short, CR LF
// starts a header); in a host anything but a host character ends it or maps
// to one that does.
std::optional<std::string> refused_character(std::string_view text, Rule rule) {
  const bool in_host = rule != Rule::key_id;
  bool first = true;
  while (!text.empty()) {
    const auto scalar = support::utf8_scalar_at(text);
    if (!scalar.valid) {
      if (in_host)
        return fmt::format("holds a byte that is not UTF-8 (0x{:02X})",
                           static_cast<unsigned char>(text.front()));
    } else if (is_control(scalar.code)) {
      return fmt::format("holds a control character ({})", code_point_text(scalar.code));
    } else if (in_host) {
      const char32_t code = scalar.code;
      // An endpoint that starts with a separator leaves the host to the
      // bucket alone ("b." or "b.:443").
      if (rule == Rule::endpoint && first &&
          (code == '-' || code == '.' || code == '_' || code == ':'))
        return fmt::format("begins with \"{}\"", static_cast<char>(code));
      if (code >= 0x80)
        return fmt::format("holds a character outside ASCII ({})", code_point_text(code));
      if (!is_host_character(code) && !(rule == Rule::endpoint && code == ':'))
        return fmt::format("holds \"{}\"", static_cast<char>(code));
    }
    first = false;
    text.remove_prefix(scalar.length);
  }
  return std::nullopt;
}

// The text after the first ":" of the host, as given, when it does not name
// a port from 1 to 65535. The HTTP client refuses other text as a malformed
// URL only once the request is under way, and would connect to port 0; an
// empty port is its default, 443. Leading zeros are the client's too.
std::optional<std::string_view> refused_port(std::string_view host) {
  const auto colon = host.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view port = host.substr(colon + 1);
  if (port.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return port;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return port;
  }
  if (value == 0) return port;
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

  // When several settings are refused, the first in this order is named:
  // the endpoint's characters, its port, the bucket's characters, the access
  // key id's; within one setting, its first refused character.
  const auto character = [](const char* name, std::string_view text,
                            Rule rule) -> std::optional<std::string> {
    if (auto what = refused_character(text, rule))
      return fmt::format("object store not configured: the {} {}", name, *what);
    return std::nullopt;
  };
  const std::string_view host = endpoint_host(config.endpoint);
  if (auto refusal = character("endpoint", host, Rule::endpoint)) return refusal;
  // Only host characters and ":" are left, so the port is quoted as given.
  if (auto port = refused_port(host))
    return fmt::format(
        "object store not configured: the endpoint's port \"{}\" is not a number from 1 to 65535",
        *port);
  if (auto refusal = character("bucket", config.bucket, Rule::bucket)) return refusal;
  return character("access key id", config.access_key_id, Rule::key_id);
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
