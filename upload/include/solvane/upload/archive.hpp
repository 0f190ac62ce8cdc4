// The zip step of an upload: the source packed into an archive of its own in
// the temporary folder, removed when the upload lets go of it.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace solvane::upload {

// A file created exclusively (mode 0600) for one upload. Dropping it removes
// the file, so it goes on every way out: success, failure, cancellation.
class TempArchive {
 public:
  TempArchive() = default;
  explicit TempArchive(std::string path) : path_(std::move(path)) {}
  TempArchive(TempArchive&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempArchive& operator=(TempArchive&& other) noexcept;
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;
  ~TempArchive();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads a whole regular file; the OS's error text on failure, and "not a
// regular file" for a device or a pipe, which may never end.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

// The folder for temporary archives: TMPDIR when set, else /tmp.
std::string temp_folder();

// Packs `source_path` into a new archive with one entry named after the
// source's file name. The work runs on the blocking pool. Fails with
// "Invalid file name", the OS's text or the archive writer's text; nothing
// is left behind on failure.
asio::awaitable<std::expected<TempArchive, std::string>> compress_to_zip(std::string source_path);

}  // namespace solvane::upload
