#include "zip_writer.hpp"

#include <minizip/zip.h>

#include <cerrno>
#include <cstring>

namespace solvane::upload {
namespace {

// minizip opens by name; this opener hands it the caller's stream instead,
// so the archive goes into the file created exclusively for it.
voidpf ZCALLBACK open_given_stream(voidpf, const void* stream, int) {
  return const_cast<void*>(stream);
}
// The caller owns the stream and closes it.
int ZCALLBACK keep_stream_open(voidpf, voidpf) { return 0; }

constexpr uLong kDosDate1980 = 0x0021ul << 16;  // 1980-01-01 00:00:00
constexpr uLong kUnixRegular755 = 0100755ul << 16;
constexpr int kMadeByUnix = (3 << 8) | 20;
constexpr uLong kUtf8NameFlag = 1ul << 11;

}  // namespace

std::expected<void, std::string> write_zip_archive(std::FILE* out, std::string_view entry_name,
                                                   std::span<const std::uint8_t> content) {
  if (content.size() > kMaxEntryBytes) {
    return std::unexpected(std::string("Large file option has not been set"));
  }
  zlib_filefunc64_def io{};
  fill_fopen64_filefunc(&io);
  io.zopen64_file = open_given_stream;
  io.zclose_file = keep_stream_open;
  zipFile zip = zipOpen2_64(out, APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return std::unexpected(std::string("cannot start the zip archive"));

  zip_fileinfo info{};
  info.dosDate = kDosDate1980;
  info.external_fa = kUnixRegular755;
  bool ascii = true;
  for (char c : entry_name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::string name(entry_name);
  int rc = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, 6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   nullptr, 0, kMadeByUnix, ascii ? 0 : kUtf8NameFlag, 0);
  // minizip takes at most 4 GiB - 1 per call; the entry itself is bounded above.
  if (rc == ZIP_OK && !content.empty()) {
    rc = zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
  }
  if (rc == ZIP_OK) rc = zipCloseFileInZip(zip);
  const int close_rc = zipClose(zip, nullptr);
  if (rc == ZIP_OK) rc = close_rc;
  if (rc == ZIP_OK && std::fflush(out) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (rc == ZIP_ERRNO) return std::unexpected(std::string(std::strerror(errno)));
  if (rc != ZIP_OK) return std::unexpected("zip archive error " + std::to_string(rc));
  return {};
}

}  // namespace solvane::upload
