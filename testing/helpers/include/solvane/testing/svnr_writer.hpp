// Writes record containers for tests, seeds and benchmarks. Every field and
// CRC can be set; a field left unset takes the value that makes the
// container well formed, so a test states only the defect it plants.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"

namespace solvane::testing::svnr {

using proto::Bytes;

// The CRC-32 as zlib computes it, started from zlib's initial value on each call, so every CRC in
// a container covers only the range passed in.
inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), p, n));
}

// Little-endian: put16(0x1234) pushes 0x34 then 0x12. put32 and put64 follow the same order, with
// the low half first.
inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
// Text is written as is, with no length or terminator, so a magic of another length shifts every
// later offset.
inline void put_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A frame is written as 16 header bytes (magic 4, type, reserved, header_size 2, sequence 4,
// length 2, reserved2 2), then the header CRC (which makes the default header_size 20), then the
// payload and its CRC.
struct Frame {
  std::uint8_t type = 0;
  Bytes payload;
  std::string magic = "BLK2";
  std::uint8_t reserved = 0;
  std::uint16_t header_size = 20;
  std::optional<std::uint32_t> sequence;  // default: the frame's index
  std::optional<std::uint16_t> length;    // default: the payload's size
  std::uint16_t reserved2 = 0;
  // When unset, the header CRC covers those 16 header bytes and the payload CRC covers the payload
  // alone.
  std::optional<std::uint32_t> header_crc;
  std::optional<std::uint32_t> payload_crc;
  // Written instead of the whole frame when set (junk, cut frames).
  std::optional<Bytes> raw;
};

// Each helper wraps one message in a SleepRecordPayload. Types 1 to 4 are header, metric, event
// and summary; write() gives type 4 special handling for the summary offset.
inline Bytes payload_of(proto::SleepRecordPayload p) { return proto::encode(p); }
inline Frame frame_of(std::uint8_t type, Bytes payload) {
  Frame f;
  f.type = type;
  f.payload = std::move(payload);
  return f;
}
inline Frame header_frame(proto::SleepRecordHeader h) {
  return frame_of(1, payload_of({std::move(h)}));
}
inline Frame metric_frame(proto::SleepMetricBlock b) {
  return frame_of(2, payload_of({std::move(b)}));
}
inline Frame event_frame(proto::SleepEventBlock b) {
  return frame_of(3, payload_of({std::move(b)}));
}
inline Frame summary_frame(proto::SleepRecordSummary s) {
  return frame_of(4, payload_of({std::move(s)}));
}
// Every other field of a raw frame is ignored by write().
inline Frame raw_frame(Bytes bytes) {
  Frame f;
  f.raw = std::move(bytes);
  return f;
}

// When unset, each optional field takes a value computed from the bytes write() produces, so the
// default output passes every check.
struct Container {
  // Preamble.
  std::string magic = "SVNR";
  std::uint16_t version = 2;
  std::uint16_t preamble_size = 32;
  std::uint32_t record_id = 9;
  std::uint32_t reserved_a = 0;
  std::uint64_t start_time_ms = 1700000000000;
  std::uint32_t reserved_b = 0;
  std::optional<std::uint32_t> preamble_crc;

  std::vector<Frame> frames;

  // Trailer.
  std::string trailer_magic = "END2";
  std::uint16_t trailer_version = 2;
  std::uint16_t trailer_size = 32;
  std::optional<std::uint32_t> summary_offset;  // default: the last type-4 frame
  std::optional<std::uint32_t> frame_count;     // default: frames.size()
  std::optional<std::uint32_t> file_size;       // default: the written length
  std::optional<std::uint32_t> content_crc;
  std::optional<std::uint32_t> trailer_crc;
  std::uint32_t trailer_reserved = 0;

  Bytes write() const {
    Bytes b;
    put_text(b, magic);
    put16(b, version);
    put16(b, preamble_size);
    put32(b, record_id);
    put32(b, reserved_a);
    put64(b, start_time_ms);
    put32(b, reserved_b);
    // Covers the 28 preamble bytes written so far; those plus this CRC make the default
    // preamble_size of 32.
    put32(b, preamble_crc.value_or(crc32(b.data(), b.size())));

    std::uint32_t last_summary = 0;
    // The index counts raw entries too: for frames {header, raw, metric}, the metric frame's
    // default sequence is 2 and frame_count defaults to 3.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      if (f.raw) {
        b.insert(b.end(), f.raw->begin(), f.raw->end());
        continue;
      }
      const std::size_t start = b.size();
      // The offset is absolute from the start of the file, so the first frame is at 32; it stays 0
      // when there is no type-4 frame.
      if (f.type == 4) last_summary = static_cast<std::uint32_t>(start);
      put_text(b, f.magic);
      b.push_back(f.type);
      b.push_back(f.reserved);
      put16(b, f.header_size);
      put32(b, f.sequence.value_or(static_cast<std::uint32_t>(i)));
      // The payload size is cast to 16 bits.
      put16(b, f.length.value_or(static_cast<std::uint16_t>(f.payload.size())));
      put16(b, f.reserved2);
      // Always 16 bytes from the frame's start, so a magic of another length changes what this CRC
      // covers.
      put32(b, f.header_crc.value_or(crc32(b.data() + start, 16)));
      b.insert(b.end(), f.payload.begin(), f.payload.end());
      put32(b, f.payload_crc.value_or(crc32(f.payload.data(), f.payload.size())));
    }

    // The trailer follows the last frame directly, and the content CRC covers the preamble and all
    // frames.
    const std::size_t content = b.size();
    const std::size_t trailer = b.size();
    put_text(b, trailer_magic);
    put16(b, trailer_version);
    put16(b, trailer_size);
    put32(b, summary_offset.value_or(last_summary));
    put32(b, frame_count.value_or(static_cast<std::uint32_t>(frames.size())));
    // The trailer is 32 bytes (4 + 2 + 2 + 6 × 4), so the file size is the content length plus 32.
    put32(b, file_size.value_or(static_cast<std::uint32_t>(content + 32)));
    put32(b, content_crc.value_or(crc32(b.data(), content)));
    // Covers the trailer's first 24 bytes, all of which come before this field.
    put32(b, trailer_crc.value_or(crc32(b.data() + trailer, 24)));
    put32(b, trailer_reserved);
    return b;
  }

  // The content CRC that write() puts into the trailer by default.
  std::uint32_t computed_content_crc() const {
    // Reflects every override except those of the trailer's own fields, because the trailer lies
    // outside the bytes hashed.
    const Bytes b = write();
    return crc32(b.data(), b.size() - 32);
  }
};

inline proto::SleepMetricDescriptor descriptor(std::int32_t type, std::int32_t encoding,
                                               std::int32_t denominator = 10) {
  proto::SleepMetricDescriptor d;
  d.type = type;
  d.unit = "u";
  d.scale_numerator = 1;
  d.scale_denominator = denominator;
  d.encoding = encoding;
  return d;
}

inline proto::SleepRecordHeader record_header(std::uint32_t record_id) {
  proto::SleepRecordHeader h;
  h.schema_version = 1;
  h.record_id = record_id;
  h.session_type = 1;
  h.serial_number = "SN-1";
  h.firmware_version = "1.2.3";
  h.session_config.emplace().duration_minutes = 20;
  h.metric_descriptors = {descriptor(1, 2), descriptor(2, 1)};
  return h;
}

// `count` samples of `width` bytes, each byte set to its index.
inline proto::SleepMetricSeries series(std::int32_t type, std::uint32_t count, std::size_t width,
                                       std::uint32_t start = 0) {
  proto::SleepMetricSeries s;
  s.type = type;
  s.start_elapsed_ms = start;
  s.period_ms = 1000;
  s.sample_count = count;
  // Each byte is its index cast to uint8, so it wraps after 255; series(1, 10, 2) gives 20 bytes,
  // 0 to 19.
  for (std::size_t i = 0; i < count * width; ++i) s.values.push_back(static_cast<std::uint8_t>(i));
  return s;
}

inline proto::SleepRecordEvent fault_event(std::uint32_t elapsed_ms) {
  proto::SleepRecordEvent e;
  e.elapsed_ms = elapsed_ms;
  e.event = proto::SleepSensorFaultEvent{2, -7};
  return e;
}

inline proto::SleepRecordSummary record_summary() {
  proto::SleepRecordSummary s;
  // 600000 ms after the Container's default start_time_ms, which matches total_seconds of 600.
  s.end_time_ms = 1700000600000;
  s.total_seconds = 600;
  s.effective_seconds = 580;
  s.end_reason = 2;
  s.recovery_score.emplace().score = 80;
  s.pause_count = 1;
  s.fault_message = "ok";
  s.data_complete = true;
  return s;
}

// A well-formed record: header (HR as 16-bit, SpO2 as 8-bit), one metric
// block with both series, one event block, the summary.
inline Container valid_record(std::uint32_t record_id = 9) {
  Container c;
  c.record_id = record_id;
  // The same record id goes into both the preamble and the header message.
  c.frames.push_back(header_frame(record_header(record_id)));
  c.frames.push_back(metric_frame({{series(1, 10, 2), series(2, 10, 1)}}));
  c.frames.push_back(event_frame({{fault_event(5), fault_event(9)}}));
  c.frames.push_back(summary_frame(record_summary()));
  return c;
}

}  // namespace solvane::testing::svnr
