#include "solvane/upload/archive.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "object_names.hpp"
#include "solvane/log/log.hpp"
#include "solvane/runtime/runtime.hpp"
#include "zip_writer.hpp"

namespace solvane::upload {
namespace {

constexpr const char* kTarget = "solvane_sdk::upload::oss";

std::string os_error(int error) { return std::strerror(error); }

}  // namespace

TempArchive& TempArchive::operator=(TempArchive&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempArchive::~TempArchive() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  // Non-blocking open: a FIFO would otherwise wait here for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    // A device or a pipe may never end (/dev/zero) and would fill memory.
    return std::unexpected(std::string("not a regular file"));
  }
  std::string content;
  int failure = 0;
  bool ended = false;
  if (st.st_size > 0) {
    // Straight into the result, no copy through a buffer; one byte more than
    // the size so that the read seeing the end needs no second pass.
    auto fill = [&](char* data, std::size_t room) {
      std::size_t used = 0;
      while (used < room) {
        const ssize_t n = ::read(fd, data + used, room - used);
        if (n == 0) {
          ended = true;
          break;
        }
        if (n < 0) {
          if (errno == EINTR) continue;
          failure = errno;
          break;
        }
        used += static_cast<std::size_t>(n);
      }
      return used;
    };
    content.resize_and_overwrite(static_cast<std::size_t>(st.st_size) + 1, fill);
  }
  if (failure != 0) {
    ::close(fd);
    return std::unexpected(os_error(failure));
  }
  // A file that grew (or reports no size) is read on to its end.
  char buffer[1 << 16];
  while (!ended) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

asio::awaitable<std::expected<TempArchive, std::string>> compress_to_zip(std::string source_path) {
  auto entry_name = file_name(source_path);
  if (!entry_name) co_return std::unexpected(std::string("Invalid file name"));

  std::string path = temp_folder() + "/solvane-upload-XXXXXX.zip";
  const int fd = ::mkstemps(path.data(), 4);  // O_EXCL, mode 0600
  if (fd < 0) co_return std::unexpected(os_error(errno));
  TempArchive archive(path);

  // Named, not a temporary of the co_await expression: GCC 12 mishandles
  // capturing temporaries there and frees their strings twice.
  auto write = [fd, source = source_path,
                name = std::string(*entry_name)]() -> std::expected<void, std::string> {
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    struct stat st {};
    std::expected<void, std::string> result;
    if (::stat(source.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) > kMaxEntryBytes) {
      // Refused before the whole file is read into memory.
      result = std::unexpected(std::string("Large file option has not been set"));
    } else if (auto content = read_whole_file(source); !content) {
      result = std::unexpected(content.error());
    } else {
      result = write_zip_archive(
          out, name,
          std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
    }
    if (std::fclose(out) != 0 && result) result = std::unexpected(os_error(errno));
    return result;
  };
  auto written = co_await runtime::run_blocking(std::move(write));
  if (!written) co_return std::unexpected(written.error());
  SOLVANE_LOG(log::Level::Info, kTarget, "Compressed {} to {}", source_path, archive.path());
  co_return std::move(archive);
}

}  // namespace solvane::upload
