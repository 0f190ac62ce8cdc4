// The upload operations end to end against a loopback port that refuses
// connections: every step up to the request runs (under the sanitizers in
// their build), and nothing is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "solvane/runtime/runtime.hpp"
#include "solvane/upload/oss_client.hpp"

namespace solvane::upload {
namespace {

template <class T>
T run(asio::awaitable<T> op) {
  return asio::co_spawn(runtime::executor(), std::move(op), asio::use_future).get();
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

TEST(OssClient, MalformedConfigurationKeepsThePreviousOne) {
  ASSERT_TRUE(init_oss_uploader(R"({"bucket":"kept"})"));
  auto refused = init_oss_uploader(R"({"bucket":"new"} x)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<proto::json::ReadError>(refused.error()).to_string(),
            "trailing characters at line 1 column 18");
  EXPECT_EQ(oss_config_snapshot()->config.bucket, "kept");
}

}  // namespace
}  // namespace solvane::upload
