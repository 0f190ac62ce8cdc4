// Decoding a record container of about 1 MB (metric blocks of 1,024-byte
// payloads), without and with the expected content CRC, beside zlib's crc32
// over the same bytes in the same run. The goal: decoding without an
// expected CRC (one CRC pass over each byte) runs at least 0.6 times as
// fast as zlib's crc32 alone.
//
// Before timing, the decoder's output must decode back to the upload with
// every series, and crc32 must match the trailer's content CRC. Two more
// rows show what the per-frame CRCs alone cost, called as the decoder calls
// them (one call per frame header and per payload): with zlib, and with
// libdeflate, whose CRC the decoder uses. Each figure
// is the median of several rounds, with the slowest and fastest beside it;
// the three are measured in turn within each round so that machine load
// falls on all of them alike.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/record/container.hpp"
#include "solvane/testing/svnr_writer.hpp"

namespace {

namespace w = solvane::testing::svnr;
using solvane::proto::Bytes;

constexpr int kRounds = 15;
constexpr int kPerRound = 10;  // decodes per timed sample

struct Record {
  Bytes file;
  std::uint32_t content_crc;
  std::size_t series;
};

// Header with one 8-bit metric, then metric blocks until the file is about
// 1 MB, each one series whose payload is exactly 1,024 bytes.
Record make_record() {
  w::Container c;
  c.record_id = 1;
  auto header = w::record_header(1);
  header.metric_descriptors = {w::descriptor(1, 1)};
  c.frames.push_back(w::header_frame(header));
  w::Frame block;
  for (std::uint32_t n = 900; n < 1024; ++n) {
    block = w::metric_frame({{w::series(1, n, 1)}});
    if (block.payload.size() == 1024) break;
  }
  if (block.payload.size() != 1024) std::abort();
  std::size_t series = 0;
  for (std::size_t size = 0; size < 1000000; size += block.payload.size() + 24, ++series) {
    c.frames.push_back(block);
  }
  c.frames.push_back(w::summary_frame(w::record_summary()));
  return {c.write(), c.computed_content_crc(), series};
}

// The CRCs the decoder computes with no expected content CRC: each frame's
// header and payload, one call each. Returns how many matched.
template <class Crc>
std::size_t frame_crcs(const Bytes& file, Crc crc) {
  std::size_t matched = 0;
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | file[at + i];
    return v;
  };
  for (std::size_t at = 32; at + 32 < file.size();) {
    const std::uint32_t length = le(at + 12, 2);
    matched += crc(file.data() + at, 16) == le(at + 16, 4);
    matched += crc(file.data() + at + 20, length) == le(at + 20 + length, 4);
    at += 24 + length;
  }
  return matched;
}

std::uint32_t zlib_crc(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(0, p, n));
}
std::uint32_t libdeflate_crc(const std::uint8_t* p, std::size_t n) {
  return libdeflate_crc32(0, p, n);
}

using Clock = std::chrono::steady_clock;

double seconds_for(const std::function<void()>& run) {
  const auto start = Clock::now();
  for (int i = 0; i < kPerRound; ++i) run();
  return std::chrono::duration<double>(Clock::now() - start).count() / kPerRound;
}

struct Figure {
  const char* name;
  std::function<void()> run;
  std::vector<double> mb_per_s;
};

}  // namespace

int main() {
  const Record record = make_record();
  const std::size_t size = record.file.size();

  // Both sides must do their work before anything is timed.
  if (::crc32_z(0, record.file.data(), size - 32) != record.content_crc) {
    std::fprintf(stderr, "crc32 disagrees with the trailer\n");
    return 1;
  }
  for (std::optional<std::uint32_t> crc :
       {std::optional<std::uint32_t>{}, std::optional{record.content_crc}}) {
    auto out = solvane::record::decode_svnb_record(record.file, 1, crc);
    if (!out) {
      std::fprintf(stderr, "decode failed: %s\n", out.error().message().c_str());
      return 1;
    }
    auto upload = solvane::proto::decode_sleep_record_upload(out->bytes());
    if (!upload || upload->metric_series.size() != record.series) {
      std::fprintf(stderr, "decoded upload is not the record\n");
      return 1;
    }
  }

  if (frame_crcs(record.file, zlib_crc) != 2 * (record.series + 2) ||
      frame_crcs(record.file, libdeflate_crc) != 2 * (record.series + 2)) {
    std::fprintf(stderr, "frame CRCs do not match\n");
    return 1;
  }

  volatile std::uint64_t sink = 0;
  std::vector<Figure> figures = {
      {"zlib crc32 (anchor)", [&] { sink = sink + ::crc32_z(0, record.file.data(), size); }, {}},
      {"zlib crc32, frame parts", [&] { sink = sink + frame_crcs(record.file, zlib_crc); }, {}},
      {"libdeflate crc32, frame parts",
       [&] { sink = sink + frame_crcs(record.file, libdeflate_crc); },
       {}},
      {"decode_svnb_record, CRC None",
       [&] {
         sink = sink +
                solvane::record::decode_svnb_record(record.file, 1, std::nullopt)->bytes().size();
       },
       {}},
      {"decode_svnb_record, CRC given",
       [&] {
         sink = sink + solvane::record::decode_svnb_record(record.file, 1, record.content_crc)
                           ->bytes()
                           .size();
       },
       {}},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (Figure& f : figures) f.mb_per_s.push_back(size / 1e6 / seconds_for(f.run));
  }

  std::printf("record container of %zu bytes, %zu metric blocks of 1024-byte payloads\n", size,
              record.series);
  std::printf("%-32s %10s %10s %10s %9s\n", "", "median", "min", "max", "vs crc32");
  double anchor = 0;
  for (Figure& f : figures) {
    std::sort(f.mb_per_s.begin(), f.mb_per_s.end());
    const double median = f.mb_per_s[f.mb_per_s.size() / 2];
    if (anchor == 0) anchor = median;
    std::printf("%-32s %7.0f MB/s %5.0f MB/s %5.0f MB/s %8.2fx\n", f.name, median,
                f.mb_per_s.front(), f.mb_per_s.back(), median / anchor);
  }
  std::printf("goal: CRC None at 0.60x of crc32 or better\n");
  return 0;
}
