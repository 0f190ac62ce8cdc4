/*
 * Checks the helpers that turn a local path into an object file name, extension, stem, archive
 * name and content type, and that build endpoint hosts and object URLs from an OssConfig. Each
 * table row gives the input and every expected output, with nullopt where no name can be taken.
 * Status codes are checked for their text form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "object_names.hpp"
#include "solvane/upload/web_client.hpp"

namespace solvane::upload {
namespace {

using Text = std::optional<std::string_view>;

TEST(Names, FileNameExtensionStemArchive) {
  struct Case {
    const char* path;
    Text name, ext, stem;
    std::optional<std::string> archive;
  };
  // A trailing slash or a "./" component is dropped before the last component is taken. "dir/..",
  // "/", "" and "." have no name, so every helper returns nullopt. A leading dot alone is not an
  // extension, while a trailing dot gives an empty one. The archive name is the stem plus
  // lower-case ".zip", so "rec.pb.gz" becomes "rec.pb.zip".
  const Case cases[] = {
      {"/data/report.txt", "report.txt", "txt", "report", "report.zip"},
      {"rec.pb.gz", "rec.pb.gz", "gz", "rec.pb", "rec.pb.zip"},
      {"dir/rec", "rec", std::nullopt, "rec", "rec.zip"},
      {".profile", ".profile", std::nullopt, ".profile", ".profile.zip"},
      {"a.", "a.", "", "a", "a.zip"},
      {"old.ZIP", "old.ZIP", "ZIP", "old", "old.zip"},
      {"dir/sub/", "sub", std::nullopt, "sub", "sub.zip"},
      {"dir/./", "dir", std::nullopt, "dir", "dir.zip"},
      {"dir/..", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name(c.path), c.name);
    EXPECT_EQ(extension(c.path), c.ext);
    EXPECT_EQ(file_stem(c.path), c.stem);
    EXPECT_EQ(archive_name(c.path), c.archive);
  }
}

TEST(Names, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The type comes from the extension, matched case-sensitively. A dot-file or a name without an
  // extension falls back to octet-stream, and a trailing slash is ignored as in file_name.
  const Case cases[] = {{"a.json", "application/json"},
                        {"a.zip", "application/zip"},
                        {"a.txt", "text/plain"},
                        {"a.JSON", "application/octet-stream"},
                        {"a.dat", "application/octet-stream"},
                        {"json", "application/octet-stream"},
                        {".json", "application/octet-stream"},
                        {"x.json/", "application/json"}};
  for (const Case& c : cases) EXPECT_EQ(content_type_for_path(c.path), c.type) << c.path;
}

TEST(Names, EndpointAndUrl) {
  EXPECT_EQ(endpoint_host("https://https://oss.example"), "oss.example");
  EXPECT_EQ(endpoint_host("http://oss.example"), "http://oss.example");
  EXPECT_EQ(endpoint_host("oss.example/https://"), "oss.example/https://");
  // The bucket becomes a subdomain of the endpoint host and the port is kept. In the key, '?',
  // '#', space and non-ASCII bytes are escaped while '/' stays. A leading '/' is kept too, which
  // gives a double slash after the host.
  const OssConfig config{"https://localhost:8443", "b", "", "", ""};
  EXPECT_EQ(object_url(config, "q?x/a#1 \xC3\xA9.txt"),
            "https://b.localhost:8443/q%3Fx/a%231%20%C3%A9.txt");
  EXPECT_EQ(object_url(config, "/a.txt"), "https://b.localhost:8443//a.txt");
}

TEST(Names, StatusTexts) {
  // A code without a known reason phrase still gets a text, with a placeholder after the number.
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace solvane::upload
