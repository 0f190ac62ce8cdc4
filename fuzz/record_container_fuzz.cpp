// libFuzzer target over the record container decoder. The input is the
// container; the expected record ID is the one its preamble carries (so
// inputs get past that check), and every input is decoded twice: without an
// expected content CRC and with the trailer's own. A copy with every CRC and
// the file size rewritten to match is decoded the same way, so that
// mutations reach the frame order and payload rules behind the checksums.
//
// Checked on every input: no crash, no hang, an error has its text; an
// accepted container's output decodes as a SleepRecordUpload and is that
// message's own encoding; with the trailer's CRC as the expected one, the
// decoder accepts exactly when the content matches it, with the same output.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/record/container.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "record_container_fuzz: %s\n", what);
  std::abort();
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(0, p, n));
}

// Rewrites the preamble, frame and trailer CRCs and the file size of a
// container of at least 64 bytes, following the frames' own lengths.
void repair(std::vector<std::uint8_t>& b) {
  const std::size_t area_end = b.size() - 32;
  put32(&b[28], crc(&b[0], 28));
  for (std::size_t at = 32; area_end - at >= 24;) {
    put32(&b[at + 16], crc(&b[at], 16));
    const std::size_t length = b[at + 12] | (b[at + 13] << 8);
    if (area_end - at - 24 < length) break;
    put32(&b[at + 20 + length], crc(&b[at + 20], length));
    at += 24 + length;
  }
  put32(&b[area_end + 16], static_cast<std::uint32_t>(b.size()));
  put32(&b[area_end + 20], crc(&b[0], area_end));
  put32(&b[area_end + 24], crc(&b[area_end], 24));
}

void check(const std::uint8_t* data, std::size_t size) {
  using solvane::record::decode_svnb_record;
  const std::span<const std::uint8_t> file(data, size);
  const std::uint32_t record_id = size >= 12 ? le32(data + 8) : 1;

  auto plain = decode_svnb_record(file, record_id, std::nullopt);
  if (!plain) {
    if (plain.error().message().empty()) fail("error without a text");
    return;
  }
  const auto bytes = plain->bytes();
  auto upload = solvane::proto::decode_sleep_record_upload(bytes);
  if (!upload) fail("output does not decode as an upload");
  if (!std::ranges::equal(solvane::proto::encode_sleep_record_upload(*upload), bytes)) {
    fail("output is not the upload's own encoding");
  }

  const std::uint32_t trailer_crc = le32(data + size - 12);
  const bool content_matches =
      static_cast<std::uint32_t>(::crc32_z(0, data, size - 32)) == trailer_crc;
  auto checked = decode_svnb_record(file, record_id, trailer_crc);
  if (checked.has_value() != content_matches) fail("content CRC check disagrees with zlib");
  if (checked && !std::ranges::equal(checked->bytes(), bytes)) fail("outputs differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(data, size);
  if (size >= 64) {
    std::vector<std::uint8_t> repaired(data, data + size);
    repair(repaired);
    check(repaired.data(), repaired.size());
  }
  return 0;
}
