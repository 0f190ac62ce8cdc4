/*
 * Builds the store's header signature: the verb, Content-MD5, Content-Type, Date and "/bucket/key"
 * are joined by newlines, HMAC-SHA1'd under the access key secret and base64-encoded, then put
 * after the access key id in the Authorization value. The Date text from http_date must be the one
 * sent, since it is signed.
 */
#include "signer.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <shared_mutex>
#include <span>

#include "solvane/support/base64.hpp"
#include "solvane/support/fork_gate.hpp"
#include "solvane/upload/text.hpp"

namespace solvane::upload {
namespace {

std::string_view header(const HeaderMap& headers, std::string_view name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

}  // namespace

// Every leading slash is dropped, so bucket "bk" with key "//a/b.zip" gives "/bk/a/b.zip".
std::string signed_resource(const OssConfig& config, std::string_view key) {
  while (key.starts_with('/')) key.remove_prefix(1);
  return fmt::format("/{}/{}", config.bucket, key);
}

// A PUT with only a Date header signs "PUT\n\n\n<date>\n/bk/a.zip", keeping an empty line for each
// absent header.
std::string string_to_sign(const OssConfig& config, std::string_view verb, std::string_view key,
                           const HeaderMap& headers) {
  // No request carries the store's own headers, so that part is empty.
  return fmt::format("{}\n{}\n{}\n{}\n{}", verb, header(headers, "Content-MD5"),
                     header(headers, "Content-Type"), header(headers, "Date"),
                     signed_resource(config, key));
}

std::string sign_oss_request(const OssConfig& config, std::string_view verb, std::string_view key,
                             const HeaderMap& headers) {
  const std::string text = string_to_sign(config, verb, key, headers);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  {
    // The gate is held shared only for the OpenSSL call; anything taking it exclusively waits
    // until the MAC is done.
    std::shared_lock gate(support::fork_gate());
    // HMAC hashes a key longer than the block first, as RFC 2104 says.
    HMAC(EVP_sha1(), config.access_key_secret.data(),
         static_cast<int>(config.access_key_secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), &mac_len);
  }
  std::string signature;
  // Only mac_len bytes are encoded: 20 for SHA-1, giving 28 base64 characters.
  support::append_base64(signature, std::span(mac.data(), mac_len));
  return signature;
}

std::string authorization_value(const OssConfig& config, std::string_view signature) {
  return fmt::format("OSS {}:{}", config.access_key_id, signature);
}

std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r gives UTC without a shared static result, and the fixed name tables keep the text
  // free of the locale.
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_wday from Sunday as 0, matching kDays.
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace solvane::upload
