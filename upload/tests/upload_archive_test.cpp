/*
 * Checks the archive code at two levels: bytes from write_zip_archive are read at fixed
 * little-endian offsets of the local header, central directory entry and end record, and
 * compress_to_zip and read_whole_file run in a fixture whose TMPDIR points at a private folder, so
 * leftover archives can be counted.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solvane/runtime/runtime.hpp"
#include "solvane/upload/archive.hpp"
#include "zip_writer.hpp"

namespace solvane::upload {
namespace {

// Little-endian reads, as zip stores its numbers; u32 joins two u16 halves.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(const std::string& b, std::size_t at) {
  return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// The archive bytes of `content` under `name`.
std::string archive_of(const std::string& name, const std::string& content) {
  // Written to an anonymous temporary file and read back whole, since the writer takes a stream.
  std::FILE* f = std::tmpfile();
  auto done = write_zip_archive(
      f, name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  EXPECT_TRUE(done) << (done ? "" : done.error());
  std::fseek(f, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

// Raw deflate with negative window bits and no zlib header, as zip stores it; size is the expected
// length, so Z_STREAM_END shows the stream ends within it.
std::string inflate_raw(const std::string& data, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

struct Case {
  std::string name;
  std::string content;
  // Whether bit 11, the UTF-8 name flag, is expected in both headers.
  bool utf8_flag;
};

TEST(ZipWriter, OneDeflateEntryWithFixedDateModeAndNameFlag) {
  std::string mixed(70000, 'a');
  // Every seventh byte varies with its index, so the 70000 bytes are not one trivial run.
  for (std::size_t i = 0; i < mixed.size(); i += 7) mixed[i] = static_cast<char>(i * 31);
  for (const Case& c : {Case{"data.txt", mixed, false}, Case{"empty.bin", "", false},
                        Case{"nuit-\xC3\xA9t\xC3\xA9.csv", "x", true}}) {
    SCOPED_TRACE(c.name);
    const std::string zip = archive_of(c.name, c.content);
    // Local header.
    ASSERT_EQ(u32(zip, 0), 0x04034b50u);
    EXPECT_EQ(u16(zip, 6) & 0x0800, c.utf8_flag ? 0x0800 : 0);
    EXPECT_EQ(u16(zip, 8), 8);      // deflate
    // The DOS date packs (year-1980)<<9 | month<<5 | day, so 1980-01-01 is 0 | 1<<5 | 1 = 0x21;
    // the time word is zero at midnight.
    EXPECT_EQ(u16(zip, 10), 0);     // 00:00:00
    EXPECT_EQ(u16(zip, 12), 0x21);  // 1980-01-01
    const std::uint32_t crc = u32(zip, 14);
    const std::uint32_t compressed = u32(zip, 18);
    EXPECT_EQ(u32(zip, 22), c.content.size());
    const std::uint16_t name_len = u16(zip, 26);
    const std::uint16_t extra_len = u16(zip, 28);
    EXPECT_EQ(zip.substr(30, name_len), c.name);
    // The data starts after the 30-byte fixed header, the name and any extra field.
    const std::string data = zip.substr(30 + name_len + extra_len, compressed);
    EXPECT_EQ(inflate_raw(data, c.content.size()), c.content);
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(c.content.data()),
                         static_cast<uInt>(c.content.size())));
    // Central directory entry: made by Unix, mode 0100755.
    const std::size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // The high byte of "version made by" is the host system; 3 is Unix.
    EXPECT_EQ(u16(zip, central + 4) >> 8, 3);
    EXPECT_EQ(u16(zip, central + 8) & 0x0800, c.utf8_flag ? 0x0800 : 0);
    // The upper 16 bits of the external attributes hold the Unix mode.
    EXPECT_EQ(u32(zip, central + 38) >> 16, 0100755u);
    // One entry, no comment.
    const std::size_t end = zip.find("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    // Offset 10 of the end record is the total entry count, offset 20 the comment length.
    EXPECT_EQ(u16(zip, end + 10), 1);
    EXPECT_EQ(u16(zip, end + 20), 0);
  }
}

// Each test gets a folder named by process id, with TMPDIR set to its tmp subfolder, so archives
// land there and archives_left counts them.
class CompressToZip : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("upload-archive-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "tmp");
    ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    std::filesystem::remove_all(folder_);
  }
  std::expected<TempArchive, std::string> compress(const std::string& source) {
    // Runs the coroutine on the runtime's executor and blocks the test thread on its future.
    return asio::co_spawn(runtime::executor(), compress_to_zip(source), asio::use_future).get();
  }
  std::size_t archives_left() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder_ / "tmp"),
                      std::filesystem::directory_iterator()));
  }
  std::filesystem::path folder_;
};

TEST_F(CompressToZip, ArchiveIsPrivateAndGoesWithItsOwner) {
  const auto source = folder_ / "night.csv";
  std::ofstream(source) << std::string(5000, 'n');
  // A file named like the source with .zip must survive untouched, so the archive is not written
  // beside the source.
  std::ofstream(folder_ / "night.zip") << "bystander";
  {
    auto archive = compress(source.string());
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(std::filesystem::path(archive->path()).parent_path(), folder_ / "tmp");
    EXPECT_EQ(std::filesystem::status(archive->path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(archives_left(), 1u);
  }
  // Leaving the scope destroys the TempArchive, which removes its file.
  EXPECT_EQ(archives_left(), 0u);
  std::ifstream bystander(folder_ / "night.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bystander), {}), "bystander");
}

TEST_F(CompressToZip, FailuresLeaveNothingBehind) {
  struct Fault {
    std::string source;
    std::string text;
  };
  for (const Fault& f :
       {Fault{(folder_ / "missing.bin").string(), "No such file or directory"},
        Fault{folder_.string() + "/..", "Invalid file name"}, Fault{"/", "Invalid file name"}}) {
    SCOPED_TRACE(f.source);
    auto archive = compress(f.source);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), f.text);
    EXPECT_EQ(archives_left(), 0u);
  }
}

TEST_F(CompressToZip, WholeFileIsReadByteForByte) {
  // Empty, below, at and above the read block and the reported size, where
  // the reading changes its way.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200001u}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // (i*131+7)%251 gives varied bytes, zeros included, so a dropped, repeated or truncated byte
    // shows.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    const auto path = folder_ / "whole.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    auto read = read_whole_file(path.string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), size);
    EXPECT_TRUE(*read == content);
  }
}

TEST_F(CompressToZip, ReadingAFolderFailsWithTheOsText) {
  auto read = read_whole_file(folder_.string());
  ASSERT_FALSE(read);
  // The error is the operating system's text for reading a directory, not a generic message.
  EXPECT_EQ(read.error(), "Is a directory");
}

}  // namespace
}  // namespace solvane::upload
