/*
 * Checks OSS request signing against fixed vectors. The string to sign is the verb, an empty line,
 * the Content-Type, the Date and "/bucket/key", each on its own line. Content-Length takes no part
 * in it. The base64 signature then goes into the authorization value after "OSS id:". The date
 * test checks that http_date always renders English names in GMT.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "signer.hpp"

namespace solvane::upload {
namespace {

using namespace std::chrono;

// Every config shares endpoint and bucket; only the secret and key id vary between tests.
OssConfig config(std::string secret, std::string id = "test-key-id") {
  return OssConfig{"localhost", "solvane-test", std::move(id), std::move(secret), "local"};
}

// Signatures from an independent HMAC-SHA1 (Python's hmac module).
TEST(Signer, PutVector) {
  // Content-Length is present only to show that it is left out of the string to sign.
  const HeaderMap headers = {{"Date", "Mon, 14 Dec 2026 18:13:56 GMT"},
                             {"Content-Type", "application/zip"},
                             {"Content-Length", "123"}};
  const OssConfig c = config("test-secret");
  EXPECT_EQ(
      string_to_sign(c, "PUT", "records/night.zip", headers),
      "PUT\n\napplication/zip\nMon, 14 Dec 2026 18:13:56 GMT\n/solvane-test/records/night.zip");
  const std::string signature = sign_oss_request(c, "PUT", "records/night.zip", headers);
  EXPECT_EQ(signature, "XwGLlegyTUPqLaVVId8v1x5Oi/4=");
  EXPECT_EQ(authorization_value(c, signature), "OSS test-key-id:XwGLlegyTUPqLaVVId8v1x5Oi/4=");
  // Leading "/" never reach the resource.
  for (const char* key : {"/records/night.zip", "///records/night.zip"}) {
    EXPECT_EQ(sign_oss_request(c, "PUT", key, headers), signature) << key;
  }
}

TEST(Signer, EdgeVectors) {
  const HeaderMap date_only = {{"Date", "Sat, 29 Feb 2020 23:59:59 GMT"}};
  struct Case {
    OssConfig config;
    const char* verb;
    const char* key;
    const char* signature;
  };
  // All three configs use bucket "b", so only the secret differs between their vectors.
  OssConfig listing = config("test-secret");
  listing.bucket = "b";
  OssConfig empty_secret = config("");
  empty_secret.bucket = "b";
  OssConfig long_secret = config(std::string(100, 's'));
  long_secret.bucket = "b";
  const HeaderMap epoch = {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}};
  // The keys "/" and "" give the same signature, since leading slashes are stripped before the
  // resource is built.
  EXPECT_EQ(sign_oss_request(listing, "GET", "/", epoch), "qUhUfqxGjJy9UfAVT20Apsjchgs=");
  EXPECT_EQ(sign_oss_request(listing, "GET", "", epoch), "qUhUfqxGjJy9UfAVT20Apsjchgs=");
  // No Content-Type header: an empty third line; an empty secret still signs.
  EXPECT_EQ(sign_oss_request(empty_secret, "PUT", "k", date_only), "g/T4+A3HcE1BSuTpLgkpTj+qORP=");
  // A secret past the 64-byte block is hashed first.
  EXPECT_EQ(sign_oss_request(long_secret, "GET", "/", date_only), "Cjh3p/x41cVZocla3usG2Qh7wiC=");
  // An empty key id still yields "OSS :" followed by the signature.
  EXPECT_EQ(authorization_value(config("x", ""), "sig"), "OSS :sig");
}

TEST(Signer, DateIsEnglishUtcWhateverTheLocale) {
  // The user's locale is switched on first, so locale-dependent formatting would change the day
  // and month names; the expected texts show they stay English.
  std::setlocale(LC_ALL, "");
  EXPECT_EQ(http_date(system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  // This covers a leap day and the last second of a day. The second case shows that a single-digit
  // day and hour are zero-padded to two digits.
  EXPECT_EQ(http_date(sys_days{2020y / February / 29} + 23h + 59min + 59s),
            "Sat, 29 Feb 2020 23:59:59 GMT");
  EXPECT_EQ(http_date(sys_days{2026y / December / 7} + 8h + 5min + 3s),
            "Mon, 07 Dec 2026 08:05:03 GMT");
}

}  // namespace
}  // namespace solvane::upload
