// The store's header signature: HMAC-SHA1 with the access key secret over
// the verb, three headers and the addressed bucket and object.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "solvane/upload/config.hpp"

namespace solvane::upload {

// Header name to value; names are looked up exactly as written.
using HeaderMap = std::map<std::string, std::string, std::less<>>;

// "/" + bucket + "/" + key without its leading "/"s. A query never belongs.
std::string signed_resource(const OssConfig& config, std::string_view key);

// verb, Content-MD5, Content-Type and Date lines, then the resource; an
// absent header gives an empty line.
std::string string_to_sign(const OssConfig& config, std::string_view verb, std::string_view key,
                           const HeaderMap& headers);

// Base64 of the HMAC-SHA1 of the string to sign under the secret's bytes.
std::string sign_oss_request(const OssConfig& config, std::string_view verb, std::string_view key,
                             const HeaderMap& headers);

// "OSS {access_key_id}:{signature}".
std::string authorization_value(const OssConfig& config, std::string_view signature);

// "%a, %d %b %Y %H:%M:%S GMT" in UTC with English names, whatever the locale.
std::string http_date(std::chrono::system_clock::time_point when);

}  // namespace solvane::upload
