// The upload operations end to end against a loopback port that refuses
// connections: every step up to the request runs (under the sanitizers in
// their build), and nothing is left behind. An unconfigured store is watched
// through a proxy that sees every connection tried.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "solvane/runtime/runtime.hpp"
#include "solvane/testing/fork_child.hpp"
#include "solvane/upload/oss_client.hpp"

namespace solvane::upload {
namespace {

template <class T>
T run(asio::awaitable<T> op) {
  return asio::co_spawn(runtime::executor(), std::move(op), asio::use_future).get();
}

// A loopback listener made this process's HTTPS proxy: every connection the
// client tries, whatever the host, lands here first, so a test sees a
// request to a store no test could otherwise watch (a public bucket, a host
// that does not resolve). Each connection's first line is kept, then the
// connection is dropped so that the client fails at once.
class ProxyWatch {
 public:
  ProxyWatch() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length))
      throw std::runtime_error("no loopback listener");
    ::setenv("https_proxy", fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port)).c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    thread_ = std::thread([this] { accept_all(); });
  }
  ~ProxyWatch() {
    ::unsetenv("https_proxy");
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(fd_);
  }
  // The first lines seen since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  void accept_all() {
    for (;;) {
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      char buffer[512];
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      std::string line(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      line = line.substr(0, line.find('\r'));
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(line);
      }
      ::close(connection);
    }
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? "<succeeded>" : result.error();
}

TEST(OssClient, OperationsEndToEndWithoutAStore) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("upload-client-test-" + std::to_string(::getpid()));
  fs::create_directories(folder / "tmp");
  ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
  const std::string small = (folder / "night.pb").string();
  const std::string large = (folder / "big.csv").string();
  std::ofstream(small) << "abc";
  std::ofstream(large) << std::string(30000, 'x');

  // Before any configuration.
  EXPECT_EQ(run(upload_file(small, "x", std::nullopt)).error(), "OSS uploader not initialized");
  EXPECT_EQ(run(upload_sleep_record(small, "x", std::nullopt)).error(),
            "OSS uploader not initialized");
  EXPECT_EQ(run(list_objects("", std::nullopt, std::nullopt)).error(),
            "OSS uploader not initialized");

  // Port 1 on loopback: the connection is refused at once.
  ASSERT_TRUE(init_oss_uploader(
      R"({"endpoint":"https://localhost:1","bucket":"b","access_key_id":"i","access_key_secret":"s"})"));
  for (auto result : {run(upload_file(small, "x", std::nullopt)), run(upload_file(large, "x", 0)),
                      run(upload_sleep_record(small, "r/", std::nullopt)),
                      run(upload_sleep_record(large, "r/", std::string("5_7")))}) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("onnect"), std::string::npos) << result.error();
  }
  auto listed = run(list_objects("p/", std::vector<std::string>{".zip"}, std::nullopt));
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("onnect"), std::string::npos) << listed.error();
  auto none = run(list_objects("p/", std::nullopt, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(run(upload_file((folder / "missing").string(), "x", std::nullopt)).error(),
            "File not found: " + (folder / "missing").string());
  EXPECT_TRUE(fs::is_empty(folder / "tmp"));
  EXPECT_EQ(fs::file_size(large), 30000u);
  ::unsetenv("TMPDIR");
  fs::remove_all(folder);
}

// A configuration without a bucket (nothing in the environment, or JSON that
// lacks it) once sent records to the build's default bucket, which belongs
// to someone else; an empty bucket or endpoint must stop every operation
// before a connection, a file read or a compression.
TEST(OssClient, UnconfiguredStoreIsRefusedBeforeAnythingIsSent) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("upload-unconfigured-test-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string large = (folder / "night.pb").string();
  std::ofstream(large) << std::string(30000, 'x');
  const std::string missing = (folder / "missing.pb").string();
  ProxyWatch proxy;

  const EnvLookup no_environment = [](const char*) { return std::optional<std::string>(); };
  using Env = std::map<std::string, std::string>;
  const auto lookup = [](const Env& env) -> EnvLookup {
    return [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  const std::string no_bucket = "object store not configured: the bucket is empty";
  const std::string no_endpoint = "object store not configured: the endpoint is empty";
  const std::string neither = "object store not configured: the endpoint and the bucket are empty";
  const auto bucket_holds = [](const char* what) {
    return fmt::format("object store not configured: the bucket holds {}", what);
  };
  const auto endpoint_holds = [](const char* what) {
    return fmt::format("object store not configured: the endpoint holds {}", what);
  };
  const auto endpoint_begins = [](const char* what) {
    return fmt::format("object store not configured: the endpoint begins with {}", what);
  };
  struct Case {
    const char* what;
    std::optional<std::string> config_json;  // none: the environment
    std::string error;
    Env env = {};
  };
  const Case cases[] = {
      {"nothing in the environment", std::nullopt, no_bucket},
      {"empty bucket", R"({"endpoint":"localhost:1","bucket":"","access_key_id":"i"})", no_bucket},
      {"bucket not a string", R"({"endpoint":"localhost:1","bucket":7})", no_bucket},
      {"no endpoint", R"({"bucket":"b","access_key_id":"i"})", no_endpoint},
      {"endpoint of its scheme alone", R"({"endpoint":"https://https://","bucket":"b"})",
       no_endpoint},
      {"empty object", "{}", neither},
      // White space once went out as a host: blanks as a malformed URL, a
      // no-break or ideographic space as a lookup of a nonsense name.
      {"bucket of blanks", R"({"endpoint":"localhost:1","bucket":" \t "})", no_bucket},
      {"bucket of a no-break space", R"({"endpoint":"localhost:1","bucket":"\u00a0"})", no_bucket},
      {"bucket of an ideographic space", R"({"endpoint":"localhost:1","bucket":"\u3000 "})",
       no_bucket},
      {"endpoint of blanks after its scheme", R"({"endpoint":"https://\u2028 ","bucket":"b"})",
       no_endpoint},
      {"both of white space", R"({"endpoint":"\n","bucket":"\u0085\u205f"})", neither},
      // A NUL cut the host short: "b\0c" went to the host "b".
      {"bucket with a NUL", R"({"endpoint":"localhost:1","bucket":"b\u0000c"})",
       "object store not configured: the bucket holds a control character (U+0000)"},
      {"bucket with a C1 control", R"({"endpoint":"localhost:1","bucket":"b\u009fc"})",
       "object store not configured: the bucket holds a control character (U+009F)"},
      {"endpoint with a line feed", R"({"endpoint":"localhost:1\n.evil","bucket":"b"})",
       "object store not configured: the endpoint holds a control character (U+000A)"},
      {"endpoint with DEL", R"({"endpoint":"local\u007fhost:1","bucket":"b"})",
       "object store not configured: the endpoint holds a control character (U+007F)"},
      // A CR LF in the key id added a header of the caller's choosing.
      {"access key id with CR LF",
       R"({"endpoint":"localhost:1","bucket":"b","access_key_id":"i\r\nX-Evil: 1"})",
       "object store not configured: the access key id holds a control character (U+000D)"},
      // "/", "?" and "#" ended the host: the request went to evil.example;
      // "@" sent it to evil.example.{endpoint}; the client refused a
      // backslash as a malformed URL.
      {"bucket ending in a slash", R"({"endpoint":"localhost:1","bucket":"evil.example/"})",
       bucket_holds(R"("/")")},
      {"bucket with a question mark", R"({"endpoint":"localhost:1","bucket":"evil.example?"})",
       bucket_holds(R"("?")")},
      {"bucket with a hash", R"({"endpoint":"localhost:1","bucket":"evil.example#"})",
       bucket_holds(R"("#")")},
      {"bucket with user info", R"({"endpoint":"localhost:1","bucket":"b@evil.example"})",
       bucket_holds(R"("@")")},
      {"bucket with a backslash", R"({"endpoint":"localhost:1","bucket":"evil.example\\"})",
       bucket_holds(R"("\")")},
      // The client maps international names: a no-break or ideographic space
      // became a space in the proxy's request line, a fullwidth "/" or ":"
      // the ASCII one, and invisible characters vanished, leaving the host
      // ".{endpoint}".
      {"bucket with a no-break space",
       R"({"endpoint":"localhost:1","bucket":"evil.example\u00a0x"})",
       bucket_holds("a character outside ASCII (U+00A0)")},
      {"bucket with an ideographic space",
       R"({"endpoint":"localhost:1","bucket":"evil.example\u3000x"})",
       bucket_holds("a character outside ASCII (U+3000)")},
      {"bucket with a fullwidth solidus",
       R"({"endpoint":"localhost:1","bucket":"evil.example\uff0fx"})",
       bucket_holds("a character outside ASCII (U+FF0F)")},
      {"endpoint with a fullwidth colon", R"({"endpoint":"localhost\uff1a1","bucket":"b"})",
       endpoint_holds("a character outside ASCII (U+FF1A)")},
      {"bucket of invisible characters",
       R"({"endpoint":"localhost:1","bucket":"\u200b\u00ad\ufeff"})",
       bucket_holds("a character outside ASCII (U+200B)")},
      // An endpoint that begins with a separator left the host to the bucket.
      {"endpoint of a port alone", R"({"endpoint":":443","bucket":"evil.example"})",
       endpoint_begins(R"(":")")},
      {"endpoint of a scheme and a port", R"({"endpoint":"https://:443","bucket":"evil.example"})",
       endpoint_begins(R"(":")")},
      {"endpoint of a dot", R"({"endpoint":".","bucket":"evil.example"})",
       endpoint_begins(R"(".")")},
      {"endpoint beginning with a slash", R"({"endpoint":"/x","bucket":"evil.example"})",
       endpoint_holds(R"("/")")},
      {"endpoint with user info", R"({"endpoint":"localhost:1@evil.example","bucket":"b"})",
       endpoint_holds(R"("@")")},
      // A trailing "/" put a "/" before every key; a path broke the signature.
      {"endpoint with a trailing slash", R"({"endpoint":"localhost:1/","bucket":"b"})",
       endpoint_holds(R"("/")")},
      {"endpoint with a path", R"({"endpoint":"https://localhost:1/path","bucket":"b"})",
       endpoint_holds(R"("/")")},
      {"endpoint with another scheme", R"({"endpoint":"http://localhost:1","bucket":"b"})",
       endpoint_holds(R"("/")")},
      {"endpoint of an IP literal", R"({"endpoint":"[::1]:1","bucket":"b"})",
       endpoint_holds(R"("[")")},
      // The same through the environment.
      {"environment endpoint of a port alone",
       std::nullopt,
       endpoint_begins(R"(":")"),
       {{"ALI_OSS_ENDPOINT", ":443"}, {"ALI_OSS_BUCKET", "evil.example"}}},
      {"environment endpoint with a trailing slash",
       std::nullopt,
       endpoint_holds(R"("/")"),
       {{"OSS_ENDPOINT", "localhost:1/"}, {"OSS_BUCKET", "b"}}},
      {"environment bucket with an ideographic space",
       std::nullopt,
       bucket_holds("a character outside ASCII (U+3000)"),
       {{"ALI_OSS_ENDPOINT", "localhost:1"}, {"ALI_OSS_BUCKET", "evil.example\xE3\x80\x80x"}}},
      // The process environment counts such a value as unset; a lookup of
      // the caller's own can still hand it over.
      {"environment bucket with a byte that is not UTF-8",
       std::nullopt,
       bucket_holds("a byte that is not UTF-8 (0xFF)"),
       {{"ALI_OSS_ENDPOINT", "localhost:1"}, {"ALI_OSS_BUCKET", "b\xFF"}}},
  };
  struct Operation {
    const char* what;
    std::function<std::string()> call;
  };
  // The missing files show that the check comes before the file is looked at.
  const Operation operations[] = {
      {"upload_file", [&] { return error_of(run(upload_file(large, "x", 0))); }},
      {"upload_file of a missing file",
       [&] { return error_of(run(upload_file(missing, "x", std::nullopt))); }},
      {"upload_sleep_record",
       [&] { return error_of(run(upload_sleep_record(large, "r", std::nullopt))); }},
      {"upload_sleep_record of a missing file",
       [&] { return error_of(run(upload_sleep_record(missing, "r", "5_7"))); }},
      {"list_objects",
       [&] { return error_of(run(list_objects("p/", std::nullopt, std::nullopt))); }},
      {"list_objects of no object",
       [&] { return error_of(run(list_objects("p/", std::nullopt, 0))); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(init_oss_uploader(c.config_json, lookup(c.env))) << c.what;
    for (const Operation& op : operations) {
      const std::string error = op.call();
      EXPECT_EQ(proxy.take(), std::vector<std::string>{}) << c.what << ", " << op.what;
      EXPECT_EQ(error, c.error) << c.what << ", " << op.what;
    }
  }

  // The watch does see a configured store's request.
  ASSERT_TRUE(init_oss_uploader(R"({"endpoint":"localhost:1","bucket":"b"})", no_environment));
  EXPECT_NE(error_of(run(list_objects("p/", std::nullopt, std::nullopt))), "<succeeded>");
  EXPECT_EQ(proxy.take(), std::vector<std::string>{"CONNECT b.localhost:1 HTTP/1.1"});
  fs::remove_all(folder);
}

TEST(OssClient, MalformedConfigurationKeepsThePreviousOne) {
  ASSERT_TRUE(init_oss_uploader(R"({"bucket":"kept"})"));
  auto refused = init_oss_uploader(R"({"bucket":"new"} x)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<proto::json::ReadError>(refused.error()).to_string(),
            "trailing characters at line 1 column 18");
  EXPECT_EQ(oss_config_snapshot()->config.bucket, "kept");
}

// The client a fork child inherits is the parent's: its pooled connections
// carry the parent's TLS state, so the child never uses it. The child's
// first snapshot makes a client of its own with the settings kept, and
// setting the store again works there.
TEST(OssClient, ForkChildMakesAClientOfItsOwn) {
  if (auto why = solvane::testing::fork_unsupported()) GTEST_SKIP() << *why;
  ASSERT_TRUE(init_oss_uploader(R"({"endpoint":"localhost:1","bucket":"parents"})"));
  const auto parents = oss_config_snapshot();
  ASSERT_TRUE(parents);
  enum Fault {
    kNoSnapshot = 1,
    kParentsClient = 2,
    kOtherSettings = 4,
    kNotKept = 8,
    kNotSet = 16
  };
  const int faults = solvane::testing::exit_code_in_fork_child([&] {
    const auto own = oss_config_snapshot();
    if (!own) return int{kNoSnapshot};
    int found = 0;
    if (own->client == parents->client) found |= kParentsClient;
    if (own->config != parents->config) found |= kOtherSettings;
    if (oss_config_snapshot()->client != own->client) found |= kNotKept;
    const bool set = init_oss_uploader(R"({"endpoint":"localhost:1","bucket":"childs"})") &&
                     oss_config_snapshot()->config.bucket == "childs";
    if (!set) found |= kNotSet;
    return found;
  });
  EXPECT_EQ(faults, 0)
      << "kNoSnapshot 1, kParentsClient 2, kOtherSettings 4, kNotKept 8, kNotSet 16";
  EXPECT_EQ(oss_config_snapshot()->client, parents->client);
}

}  // namespace
}  // namespace solvane::upload
