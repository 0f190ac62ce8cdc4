#include <gtest/gtest.h>

#include <map>
#include <string>

#include "solvane/support/base64.hpp"
#include "solvane/upload/config.hpp"
#include "solvane/upload/secret_scramble.hpp"
#include "solvane/upload/text.hpp"

namespace solvane::upload {
namespace {

TEST(Config, BlankTextMeansTheEnvironment) {
  struct Case {
    std::optional<std::string> text;
    bool is_config;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {" \t\r\n", false},
      {"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8\xC2\x85", false},  // U+3000 U+00A0 U+2028 U+0085
      {"\xE2\x80\x8B", true},                               // U+200B is not white space
      {" {} ", true},
      {"x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_config_text(c.text), c.is_config) << c.text.value_or("<none>");
  }
}

TEST(Config, FromJson) {
  struct Case {
    const char* text;
    OssConfig want;
  };
  const Case cases[] = {
      {R"({"endpoint":"e","bucket":"b","access_key_id":"i","access_key_secret":"s","region":"r"})",
       {"e", "b", "i", "s", "r"}},
      {"{}", {}},
      {"[]", {}},
      {R"("bucket")", {}},
      {"null", {}},
      {R"({"endpoint":5,"bucket":"b","region":null,"access_key_id":["i"]})", {"", "b", "", "", ""}},
      {R"({"bucket":"first","bucket":"second","Bucket":"case"})", {"", "second", "", "", ""}},
      {R"({"access_key_secret":"a\"b\u00e9","extra":{"bucket":"nested"}})",
       {"", "", "", "a\"b\xC3\xA9", ""}},
  };
  for (const Case& c : cases) {
    auto got = config_from_json(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Config, JsonErrorsCarryThePosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"bucket\":\"b\"}\n\n  word", "trailing characters at line 3 column 3"},
      {"{\"bucket\":", "EOF while parsing a value at line 1 column 10"},
      {"{\"bucket\":\"b\"", "EOF while parsing an object at line 1 column 13"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"  ,", "expected value at line 1 column 3"},
      {"{\"a\":tru}", "expected ident at line 1 column 9"},
  };
  for (const Case& c : cases) {
    auto got = config_from_json(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

TEST(Config, FromEnvironment) {
  using Env = std::map<std::string, std::string>;
  auto lookup = [](const Env& env) {
    return [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(config_from_environment(lookup({}), "default.example", "default-bucket"),
            (OssConfig{"default.example", "default-bucket", "", "", "cn-beijing"}));
  const Env both = {{"ALI_OSS_ACCESS_KEY_ID", "ali-id"},
                    {"OSS_ACCESS_KEY_ID", "id"},
                    {"ALI_OSS_ACCESS_KEY_SECRET", "ali-s"},
                    {"OSS_ACCESS_KEY_SECRET", "s"},
                    {"ALI_OSS_ENDPOINT", "ali-e"},
                    {"OSS_ENDPOINT", "e"},
                    {"ALI_OSS_BUCKET", "ali-b"},
                    {"OSS_BUCKET", "b"},
                    {"ALI_OSS_REGION", "ali-r"},
                    {"OSS_REGION", "r"}};
  EXPECT_EQ(config_from_environment(lookup(both), "d", "d"),
            (OssConfig{"ali-e", "ali-b", "ali-id", "ali-s", "ali-r"}));
  const Env second = {{"OSS_ACCESS_KEY_ID", "id"}, {"OSS_ACCESS_KEY_SECRET", "s"},
                      {"OSS_ENDPOINT", "e"},       {"OSS_BUCKET", "b"},
                      {"OSS_REGION", "r"},         {"ALI_OSS_BUCKET", ""}};
  // A present empty variable counts: the bucket stays empty.
  EXPECT_EQ(config_from_environment(lookup(second), "d", "d"),
            (OssConfig{"e", "", "id", "s", "r"}));
}

TEST(Config, ProcessEnvironmentSkipsValuesThatAreNotUtf8) {
  ::setenv("SOLVANE_UPLOAD_TEST_VAR", "caf\xC3\xA9", 1);
  EXPECT_EQ(process_env("SOLVANE_UPLOAD_TEST_VAR"), "caf\xC3\xA9");
  ::setenv("SOLVANE_UPLOAD_TEST_VAR", "caf\xE9", 1);
  EXPECT_EQ(process_env("SOLVANE_UPLOAD_TEST_VAR"), std::nullopt);
  ::setenv("SOLVANE_UPLOAD_TEST_VAR", "", 1);
  EXPECT_EQ(process_env("SOLVANE_UPLOAD_TEST_VAR"), "");
  ::unsetenv("SOLVANE_UPLOAD_TEST_VAR");
  EXPECT_EQ(process_env("SOLVANE_UPLOAD_TEST_VAR"), std::nullopt);
}

// The byte-level rules of the check and the order of its texts; the
// operations' own refusals are in upload_client_test.cpp.
TEST(Config, RefusalOfSettingsThatCouldSteerARequest) {
  const std::string prefix = "object store not configured: ";
  struct Case {
    OssConfig config;  // endpoint, bucket, access key id, secret, region
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      // Accepted: host characters, a port, every leading "https://"; the key
      // id goes into a header, where only a control character ends the line;
      // the secret and the region go into no host or header line.
      {{"oss.example", "b", "i", "", ""}, std::nullopt},
      {{"https://https://Oss-1.example_2:443", "My-bucket_1.2", "i d\xFF\xC3\xA9", "", ""},
       std::nullopt},
      {{"9oss.example", ".b-", "", "", ""}, std::nullopt},
      {{"oss.example", "b", "i", "s\r\n", "r\n"}, std::nullopt},
      // Once used as given: white space inside a value, bytes that are not
      // UTF-8, a path after the endpoint.
      {{"oss.example",
        " b\xC2\xA0"
        "c ",
        "i d", "", ""},
       "the bucket holds \" \""},
      {{"oss.example", "b\x85", "\xFF", "", ""},
       "the bucket holds a byte that is not UTF-8 (0x85)"},
      {{"https://oss.example/\xC2", "\xE3\x80", "", "", ""}, "the endpoint holds \"/\""},
      // Empty: white space alone, the endpoint less its leading "https://".
      {{"https://\t\xE2\x80\xAF", "b", "", "", ""}, "the endpoint is empty"},
      {{"oss.example", "\xE1\x9A\x80\xC2\x85\x0B", "", "", ""}, "the bucket is empty"},
      {{"https:// ", "\xE3\x80\x80", "", "", ""}, "the endpoint and the bucket are empty"},
      // Emptiness is named before any character; then the endpoint, the
      // bucket, the key id; within one setting, its first refused character.
      {{" ", "b/", "\n", "", ""}, "the endpoint is empty"},
      {{"e\x01", "", "\n", "", ""}, "the bucket is empty"},
      {{"e\x01", "b/", "\n", "", ""}, "the endpoint holds a control character (U+0001)"},
      {{"e", "b/\x01", "\n", "", ""}, "the bucket holds \"/\""},
      {{"e", "b\x1F/", "\n", "", ""}, "the bucket holds a control character (U+001F)"},
      {{"e", "b", "i\x7F", "", ""}, "the access key id holds a control character (U+007F)"},
      {{"e/\x01", "b", "", "", ""}, "the endpoint holds \"/\""},
      {{".\x01", "b", "", "", ""}, "the endpoint begins with \".\""},
      {{"e", "\xC3\xA9/", "", "", ""}, "the bucket holds a character outside ASCII (U+00E9)"},
      {{"e", "b\xFF\xC3\xA9", "", "", ""}, "the bucket holds a byte that is not UTF-8 (0xFF)"},
      {{"e\xC3\xA9", "b\x01", "", "", ""}, "the endpoint holds a character outside ASCII (U+00E9)"},
      // C1 controls are code points, written in two bytes; a lone byte
      // 0x80-0x9F is no control.
      {{"e", "\xC2\x80", "", "", ""}, "the bucket holds a control character (U+0080)"},
      {{"e\xC2\x9F", "b", "", "", ""}, "the endpoint holds a control character (U+009F)"},
      {{"e", "b\x80", "", "", ""}, "the bucket holds a byte that is not UTF-8 (0x80)"},
      // Printable ASCII that ends a host or is no part of one.
      {{"e", "b\\", "", "", ""}, "the bucket holds \"\\\""},
      {{"e", "@b", "", "", ""}, "the bucket holds \"@\""},
      {{"e", "b:1", "", "", ""}, "the bucket holds \":\""},
      {{"e", "b c", "", "", ""}, "the bucket holds \" \""},
      {{"e", "b\"", "", "", ""}, "the bucket holds \"\"\""},
      {{"oss.example/", "b", "", "", ""}, "the endpoint holds \"/\""},
      {{"oss.example/path", "b", "", "", ""}, "the endpoint holds \"/\""},
      {{"/oss.example", "b", "", "", ""}, "the endpoint holds \"/\""},
      {{"?oss.example", "b", "", "", ""}, "the endpoint holds \"?\""},
      {{"#oss.example", "b", "", "", ""}, "the endpoint holds \"#\""},
      {{"oss.example@evil.example", "b", "", "", ""}, "the endpoint holds \"@\""},
      {{"oss.example\\", "b", "", "", ""}, "the endpoint holds \"\\\""},
      {{"[::1]:443", "b", "", "", ""}, "the endpoint holds \"[\""},
      {{"oss.example:4]", "b", "", "", ""}, "the endpoint holds \"]\""},
      {{"oss example", "b", "", "", ""}, "the endpoint holds \" \""},
      // Only "https://" is taken off, and only at the start.
      {{"http://oss.example", "b", "", "", ""}, "the endpoint holds \"/\""},
      {{"HTTPS://oss.example", "b", "", "", ""}, "the endpoint holds \"/\""},
      {{"oss.example/https://", "b", "", "", ""}, "the endpoint holds \"/\""},
      // An endpoint that begins with a separator leaves the host to the
      // bucket; the bucket may begin with one.
      {{":443", "b", "", "", ""}, "the endpoint begins with \":\""},
      {{"https://:443", "b", "", "", ""}, "the endpoint begins with \":\""},
      {{".", "b", "", "", ""}, "the endpoint begins with \".\""},
      {{"https://https://.oss.example", "b", "", "", ""}, "the endpoint begins with \".\""},
      {{"-oss.example", "b", "", "", ""}, "the endpoint begins with \"-\""},
      {{"_oss.example", "b", "", "", ""}, "the endpoint begins with \"_\""},
      // The port is the text after the first ":", quoted as given: empty (the
      // client's 443) or ASCII digits worth 1 to 65535, leading zeros and all.
      // The client took anything else for a malformed URL once the request
      // was under way, and connected to port 0.
      {{"oss.example:", "b", "", "", ""}, std::nullopt},
      {{"oss.example:1", "b", "", "", ""}, std::nullopt},
      {{"oss.example:00443", "b", "", "", ""}, std::nullopt},
      {{"https://oss.example:65535", "b", "", "", ""}, std::nullopt},
      {{"oss.example:000000000000000000001", "b", "", "", ""}, std::nullopt},
      {{"oss.example:99999", "b", "", "", ""},
       "the endpoint's port \"99999\" is not a number from 1 to 65535"},
      {{"oss.example:65536", "b", "", "", ""},
       "the endpoint's port \"65536\" is not a number from 1 to 65535"},
      // 2^32 + 443 and 2^64 + 443: no value wraps round to a good port.
      {{"oss.example:4294967739", "b", "", "", ""},
       "the endpoint's port \"4294967739\" is not a number from 1 to 65535"},
      {{"oss.example:18446744073709552059", "b", "", "", ""},
       "the endpoint's port \"18446744073709552059\" is not a number from 1 to 65535"},
      {{"oss.example:0", "b", "", "", ""},
       "the endpoint's port \"0\" is not a number from 1 to 65535"},
      {{"https://https://oss.example:00000", "b", "", "", ""},
       "the endpoint's port \"00000\" is not a number from 1 to 65535"},
      {{"oss.example:443:80", "b", "", "", ""},
       "the endpoint's port \"443:80\" is not a number from 1 to 65535"},
      {{"oss.example::443", "b", "", "", ""},
       "the endpoint's port \":443\" is not a number from 1 to 65535"},
      {{"oss.example:443:", "b", "", "", ""},
       "the endpoint's port \"443:\" is not a number from 1 to 65535"},
      {{"oss.example:0x1bb", "b", "", "", ""},
       "the endpoint's port \"0x1bb\" is not a number from 1 to 65535"},
      {{"oss.example:-1", "b", "", "", ""},
       "the endpoint's port \"-1\" is not a number from 1 to 65535"},
      {{"oss.example:443.", "b", "", "", ""},
       "the endpoint's port \"443.\" is not a number from 1 to 65535"},
      {{"oss.example:https", "b", "", "", ""},
       "the endpoint's port \"https\" is not a number from 1 to 65535"},
      // A sign is no host character, so the character is named, as it is
      // before any port: then the port, before the bucket and the key id.
      {{"oss.example:+443", "b", "", "", ""}, "the endpoint holds \"+\""},
      {{"oss.example:99999/", "b/", "", "", ""}, "the endpoint holds \"/\""},
      {{"oss.example:0\xC2\xA0", "b", "", "", ""},
       "the endpoint holds a character outside ASCII (U+00A0)"},
      {{"oss.example:0", "b/", "i\n", "", ""},
       "the endpoint's port \"0\" is not a number from 1 to 65535"},
      {{"oss.example:0", " ", "", "", ""}, "the bucket is empty"},
      {{"oss.example:", "b/", "", "", ""}, "the bucket holds \"/\""},
      // Mapped to ASCII by the client: spaces, fullwidth delimiters, and
      // characters it drops.
      {{"e", "evil.example\xC2\xA0x", "", "", ""},
       "the bucket holds a character outside ASCII (U+00A0)"},
      {{"e", "evil.example\xE3\x80\x80x", "", "", ""},
       "the bucket holds a character outside ASCII (U+3000)"},
      {{"evil.example\xEF\xBC\x8F", "b", "", "", ""},
       "the endpoint holds a character outside ASCII (U+FF0F)"},
      {{"evil.example\xEF\xBC\x9A"
        "443",
        "b", "", "", ""},
       "the endpoint holds a character outside ASCII (U+FF1A)"},
      {{"e", "\xE2\x80\x8B", "", "", ""}, "the bucket holds a character outside ASCII (U+200B)"},
      {{"e", "\xC2\xAD", "", "", ""}, "the bucket holds a character outside ASCII (U+00AD)"},
      {{"e", "\xEF\xBB\xBF", "", "", ""}, "the bucket holds a character outside ASCII (U+FEFF)"},
      {{"e", "b\xF0\x9F\x98\x80", "", "", ""},
       "the bucket holds a character outside ASCII (U+1F600)"},
      // Not well-formed: the first byte of the sequence is named.
      {{"\xFF", "b", "", "", ""}, "the endpoint holds a byte that is not UTF-8 (0xFF)"},
      {{"e", "b\xC0\x80", "", "", ""}, "the bucket holds a byte that is not UTF-8 (0xC0)"},
      {{"e", "b\xED\xA0\x80", "", "", ""}, "the bucket holds a byte that is not UTF-8 (0xED)"},
      {{"e", "b\xF4\x90\x80\x80", "", "", ""}, "the bucket holds a byte that is not UTF-8 (0xF4)"},
      {{"e", "b\xE3\x80", "", "", ""}, "the bucket holds a byte that is not UTF-8 (0xE3)"},
      {{"e",
        "b\xE3\x80"
        "c",
        "", "", ""},
       "the bucket holds a byte that is not UTF-8 (0xE3)"},
  };
  for (const Case& c : cases) {
    const auto want = c.refusal.transform([&](const std::string& t) { return prefix + t; });
    EXPECT_EQ(config_refusal(c.config), want)
        << "endpoint " << c.config.endpoint << ", bucket " << c.config.bucket;
  }
}

TEST(SecretScramble, KnownFormAndRoundTrips) {
  const std::string key = "0123456789abcdefghij";
  // 'h'^'0', 'i'^'1' ... computed by hand: "hi" -> 0x58 0x58 -> "WFg=".
  EXPECT_EQ(scramble_secret("hi", key), "WFg=");
  EXPECT_EQ(scramble_secret("", key), "");
  EXPECT_EQ(unscramble_secret("", key), "");
  for (std::string text : {std::string("LTAI-secret/with+chars="), std::string(45, 'k'),
                           std::string("\xC3\xA9t\xC3\xA9 \xC3\xBF"), std::string("\0x", 2)}) {
    EXPECT_EQ(unscramble_secret(scramble_secret(text, key), key), text);
  }
  // Above U+00FF only the low 8 bits survive: U+0141 comes back as U+0041.
  EXPECT_EQ(unscramble_secret(scramble_secret("\xC5\x81", key), key), "A");
}

TEST(SecretScramble, TextsThatAreNotAScrambledFormComeBack) {
  const std::string key = "0123456789abcdefghij";
  for (const char* text : {"not base64!", "WFg", "WFg==", "WFh=", "/w==", "W Fg=", "=WFg"}) {
    EXPECT_EQ(unscramble_secret(text, key), text) << text;
  }
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(support::decode_base64_padded("aGVsbG8="), "hello");
  EXPECT_EQ(support::decode_base64_padded("aGVsbA=="), "hell");
  EXPECT_EQ(support::decode_base64_padded("aGVs"), "hel");
  for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aGVsbB==", "aG=sbG8=", "aGVs\n", "a==="}) {
    EXPECT_EQ(support::decode_base64_padded(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace solvane::upload
