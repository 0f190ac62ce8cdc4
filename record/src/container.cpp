#include "solvane/record/container.hpp"

#include <fmt/format.h>
#include <libdeflate.h>

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"

namespace solvane::record {
namespace {

using Kind = RecordContainerError::Kind;
using proto::Bytes;
using proto::SleepMetricDescriptor;
using proto::SleepRecordUpload;

std::unexpected<RecordContainerError> fail(Kind kind, std::string text) {
  return std::unexpected(RecordContainerError{kind, std::move(text)});
}
std::unexpected<RecordContainerError> invalid(std::string_view what) {
  return fail(Kind::InvalidField, fmt::format("invalid {}", what));
}
std::unexpected<RecordContainerError> bad_magic(std::string_view where) {
  return fail(Kind::BadMagic, fmt::format("invalid {} magic", where));
}
std::unexpected<RecordContainerError> crc_mismatch(std::string_view where) {
  return fail(Kind::CrcMismatch, fmt::format("{} CRC mismatch", where));
}
std::unexpected<RecordContainerError> order_error() {
  return fail(Kind::Order, "invalid record frame order");
}
std::unexpected<RecordContainerError> descriptor_error(std::int32_t type) {
  return fail(Kind::Descriptor, fmt::format("missing or invalid metric descriptor: {}", type));
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
bool magic_is(const std::uint8_t* p, const char (&magic)[5]) {
  return std::memcmp(p, magic, 4) == 0;
}

std::size_t sample_width(std::int32_t encoding) {
  switch (encoding) {
    case proto::SleepMetricEncoding::SLEEP_METRIC_ENCODING_UINT8: return 1;
    case proto::SleepMetricEncoding::SLEEP_METRIC_ENCODING_UINT16_LE: return 2;
    case proto::SleepMetricEncoding::SLEEP_METRIC_ENCODING_UINT32_LE: return 4;
    default: return 0;
  }
}

using Descriptors = std::unordered_map<std::int32_t, SleepMetricDescriptor>;

// SleepRecordUpload.metric_series.
constexpr std::uint32_t kMetricSeriesField = 4;

// Checks one series against its descriptor and appends its upload form,
// encoded, to `series_fields`. The sizes are compared in 64 bits:
// sample_count * width must not wrap into a length that happens to match.
std::expected<void, RecordContainerError> decode_metric_block(proto::SleepMetricSeries&& series,
                                                              const Descriptors& descriptors,
                                                              Bytes& series_fields) {
  const auto found = descriptors.find(series.type);
  if (found == descriptors.end()) return descriptor_error(series.type);
  const SleepMetricDescriptor& descriptor = found->second;
  const std::uint64_t width = sample_width(descriptor.encoding);
  if (descriptor.scale_denominator == 0 || series.period_ms == 0 || series.sample_count == 0 ||
      width == 0) {
    return descriptor_error(series.type);
  }
  const std::uint64_t count = series.sample_count;
  bool valid = series.values.size() == count * width;
  if (valid && !series.valid_bitmap.empty()) {
    valid = series.valid_bitmap.size() == (count + 7) / 8;
    // Bits at or above sample_count can only sit in the last byte.
    if (valid && count % 8 != 0) {
      const auto used = static_cast<std::uint8_t>((1u << (count % 8)) - 1);
      valid = (series.valid_bitmap.back() & ~used) == 0;
    }
  }
  if (!valid) return fail(Kind::SeriesData, "invalid metric values or bitmap");

  proto::SleepRecordUploadMetricSeries out;
  out.descriptor = descriptor;
  out.start_elapsed_ms = series.start_elapsed_ms;
  out.period_ms = series.period_ms;
  out.sample_count = series.sample_count;
  out.values = std::move(series.values);
  out.valid_bitmap = std::move(series.valid_bitmap);
  proto::append_message_field(kMetricSeriesField, out, series_fields);
  return {};
}

// Copies the closing summary into the upload's summary, which already holds
// the session type and start time.
void build_record_summary(proto::SleepRecordSummary&& s, SleepRecordUpload& upload) {
  proto::SleepSessionSummary& out = *upload.summary;
  out.end_time_ms = s.end_time_ms;
  out.total_seconds = s.total_seconds;
  out.effective_seconds = s.effective_seconds;
  out.pause_count = s.pause_count;
  out.end_reason = s.end_reason;
  out.low_battery_occurred = s.low_battery_occurred;
  out.recovery_score = std::move(s.recovery_score);
  out.stage_summary = std::move(s.stage_summary);
  out.average_hrv_rmssd_ms = s.average_hrv_rmssd_ms;
  out.earphone_state = s.earphone_state;
  out.wake_status = s.wake_status;
  out.fault_message = std::move(s.fault_message);
  out.sleep_onset = std::move(s.sleep_onset);
  upload.data_complete = s.data_complete;
}

// Series type -> the index of the last metric block that held it. Its keys
// are the record's series types, and a type recurs within one block when
// its entry already names that block: one lookup serves both checks, and a
// block allocates nothing for a type seen before.
using SeriesTypes = std::unordered_map<std::int32_t, std::uint64_t>;

// Whether every descriptor type occurs among the series types.
bool check_series_descriptors(const Descriptors& descriptors, const SeriesTypes& series_types) {
  for (const auto& [type, descriptor] : descriptors) {
    if (!series_types.contains(type)) return false;
  }
  return true;
}

// The most bytes the upload's summary field (key, length, body) can take:
// every number at its widest and the longest fault message accepted.
std::size_t summary_field_bound() {
  static const std::size_t bound = [] {
    constexpr std::uint32_t u32 = 0xFFFFFFFF;
    constexpr std::int32_t widest_enum = -1;  // ten bytes as a varint
    proto::SleepSessionSummary s;
    s.type = s.end_reason = s.earphone_state = s.wake_status = widest_enum;
    s.start_time_ms = s.end_time_ms = 0xFFFFFFFFFFFFFFFF;
    s.total_seconds = s.effective_seconds = s.pause_count = s.average_hrv_rmssd_ms = u32;
    s.low_battery_occurred = true;
    s.recovery_score = proto::RecoveryScore{u32, widest_enum, u32, u32, u32};
    s.stage_summary = proto::NapStageSummary{u32, u32, u32, u32};
    s.fault_message.assign(svnr::kMaxFaultMessage, 'x');
    s.sleep_onset = proto::SleepOnset{widest_enum, u32, u32};
    return proto::wire::key_len(3) + proto::wire::delimited_len(proto::encoded_len(s));
  }();
  return bound;
}

// The frame walk's state between frames.
struct Walk {
  std::uint32_t expected_record_id = 0;
  std::uint64_t start_time_ms = 0;
  std::size_t area_end = 0;
  bool header_seen = false;
  bool summary_seen = false;
  std::uint64_t summary_offset = 0;
  std::optional<std::uint32_t> last_elapsed_ms;
  Descriptors descriptors;
  std::uint64_t metric_blocks = 0;
  SeriesTypes series_types;
  // Every field of the upload but its series. The series are encoded into
  // `out` as they are read, after a gap that the fields before them
  // (metadata, session_config, summary) fill at the end: their samples are
  // copied once into the result, and no record's worth of decoded series
  // stays alive until then.
  SleepRecordUpload upload;
  Bytes out;
  std::size_t series_start = 0;
};

std::expected<void, RecordContainerError> on_header(proto::SleepRecordHeader&& header,
                                                    std::uint32_t index, Walk& w) {
  if (w.header_seen || index != 0 || header.record_id != w.expected_record_id) {
    return order_error();
  }
  if (header.schema_version != svnr::kSchemaVersion) {
    return fail(Kind::UnsupportedSchema,
                fmt::format("unsupported sleep record schema version: {}", header.schema_version));
  }
  for (SleepMetricDescriptor& d : header.metric_descriptors) {
    if (d.type == 0 || d.encoding == 0 || d.scale_denominator == 0) return descriptor_error(d.type);
    const std::int32_t type = d.type;
    if (!w.descriptors.try_emplace(type, std::move(d)).second) {
      return fail(Kind::DuplicateDescriptor, "duplicate metric descriptor");
    }
  }
  w.header_seen = true;

  auto& metadata = w.upload.metadata.emplace();
  metadata.record_id = w.expected_record_id;
  metadata.record_schema_version = svnr::kSchemaVersion;
  metadata.serial_number = std::move(header.serial_number);
  metadata.firmware_version = std::move(header.firmware_version);
  w.upload.session_config = std::move(header.session_config);
  auto& summary = w.upload.summary.emplace();
  summary.type = header.session_type;
  summary.start_time_ms = w.start_time_ms;

  SleepRecordUpload known;
  known.metadata = w.upload.metadata;
  known.session_config = w.upload.session_config;
  w.series_start = proto::encoded_len(known) + summary_field_bound();
  // The series take about as many bytes as the frames that carry them.
  w.out.reserve(w.series_start + w.area_end);
  w.out.resize(w.series_start);
  return {};
}

std::expected<void, RecordContainerError> on_metric_block(proto::SleepMetricBlock&& block,
                                                          Walk& w) {
  if (w.summary_seen || !w.header_seen) return order_error();
  const std::uint64_t this_block = ++w.metric_blocks;
  for (proto::SleepMetricSeries& series : block.series) {
    // Recorded before the series is checked: should the check fail, the
    // decoding ends and the record-wide set is never read.
    auto [entry, first_in_record] = w.series_types.try_emplace(series.type, this_block);
    if (!first_in_record) {
      if (entry->second == this_block) {
        return fail(Kind::DuplicateSeriesType, "duplicate metric type in metric block");
      }
      entry->second = this_block;
    }
    if (auto r = decode_metric_block(std::move(series), w.descriptors, w.out); !r) return r;
  }
  return {};
}

std::expected<void, RecordContainerError> on_event_block(proto::SleepEventBlock&& block, Walk& w) {
  if (w.summary_seen || !w.header_seen) return order_error();
  for (proto::SleepRecordEvent& event : block.events) {
    if (std::holds_alternative<std::monostate>(event.event)) return order_error();
    if (w.last_elapsed_ms && event.elapsed_ms < *w.last_elapsed_ms) {
      return fail(Kind::EventOrder, "record events are not ordered by elapsed time");
    }
    w.last_elapsed_ms = event.elapsed_ms;
    w.upload.events.push_back(std::move(event));
  }
  return {};
}

std::expected<void, RecordContainerError> on_summary(proto::SleepRecordSummary&& summary,
                                                     std::uint64_t offset, Walk& w) {
  if (w.summary_seen) return order_error();
  if (summary.fault_message.size() > svnr::kMaxFaultMessage) return invalid("fault message");
  if (!w.header_seen) return order_error();
  build_record_summary(std::move(summary), w.upload);
  w.summary_seen = true;
  w.summary_offset = offset;
  return {};
}

// One frame at `offset`, which ends before `area_end`; advances `offset`.
std::expected<void, RecordContainerError> decode_frame(std::span<const std::uint8_t> file,
                                                       std::size_t& offset, std::size_t area_end,
                                                       std::uint32_t index, Walk& w) {
  if (area_end - offset < svnr::kFrameOverhead) {
    return fail(Kind::TruncatedFrame, "truncated SVNR frame");
  }
  const std::uint8_t* f = file.data() + offset;
  if (!magic_is(f, "BLK2")) return bad_magic("frame");
  const std::uint8_t frame_type = f[4];
  if (f[5] != 0) return invalid("frame reserved");
  if (le16(f + 6) != svnr::kFrameHeaderSize) return invalid("frame header size");
  if (const std::uint32_t sequence = le32(f + 8); sequence != index) {
    return fail(Kind::Sequence,
                fmt::format("unexpected frame sequence {}, expected {}", sequence, index));
  }
  const std::uint16_t length = le16(f + 12);
  if (length == 0 || length > svnr::kMaxPayload) {
    return fail(Kind::PayloadLength, fmt::format("invalid frame payload length: {}", length));
  }
  if (le16(f + 14) != 0) return invalid("frame reserved");
  if (crc32_of({f, 16}) != le32(f + 16)) return crc_mismatch("frame header");
  if (area_end - offset < svnr::kFrameOverhead + length) {
    return fail(Kind::TruncatedFrame, "truncated SVNR frame");
  }
  const std::span<const std::uint8_t> payload(f + svnr::kFrameHeaderSize, length);
  if (crc32_of(payload) != le32(payload.data() + length)) return crc_mismatch("payload");

  auto decoded = proto::decode_sleep_record_payload(payload);
  if (!decoded) {
    return fail(Kind::PayloadDecode, fmt::format("invalid protobuf payload at sequence {}: {}",
                                                 index, decoded.error().message()));
  }
  auto& member = decoded->payload;
  if (member.index() == 0) {
    return frame_type == 0 ? order_error()
                           : fail(Kind::TypeMismatch, "frame type does not match protobuf payload");
  }
  // The variant's alternatives 1 to 4 are the frame types 1 to 4.
  if (member.index() != frame_type) {
    return fail(Kind::TypeMismatch, "frame type does not match protobuf payload");
  }

  const std::size_t frame_offset = offset;
  offset += svnr::kFrameOverhead + length;
  switch (frame_type) {
    case svnr::Header:
      return on_header(std::get<proto::SleepRecordHeader>(std::move(member)), index, w);
    case svnr::MetricBlock:
      return on_metric_block(std::get<proto::SleepMetricBlock>(std::move(member)), w);
    case svnr::EventBlock:
      return on_event_block(std::get<proto::SleepEventBlock>(std::move(member)), w);
    default:
      return on_summary(std::get<proto::SleepRecordSummary>(std::move(member)), frame_offset, w);
  }
}

// Appends the encoding of `m` (its fields, no key or length) to `out`.
void append_encoding(const SleepRecordUpload& m, Bytes& out) {
  proto::wire::SizeCache sizes;
  const std::size_t len = proto::MessageCodec<SleepRecordUpload>::measure(m, sizes);
  proto::wire::Encoder e(std::move(out), len);
  proto::MessageCodec<SleepRecordUpload>::write_measured(m, e, sizes);
  out = std::move(e).finish();
}

// Completes the encoding: the fields before the series go into the gap
// before them, the events and data_complete after them. Fields in number
// order, exactly as encoding the whole message at once would place them.
EncodedUpload finish_upload(Walk& w) {
  SleepRecordUpload head;
  head.metadata = std::exchange(w.upload.metadata, std::nullopt);
  head.session_config = std::exchange(w.upload.session_config, std::nullopt);
  head.summary = std::exchange(w.upload.summary, std::nullopt);
  Bytes head_bytes = proto::encode(head);
  append_encoding(w.upload, w.out);  // events, data_complete
  if (head_bytes.size() > w.series_start) {
    // Only if the bound were wrong: the slow way, still the right bytes.
    head_bytes.insert(head_bytes.end(), w.out.begin() + w.series_start, w.out.end());
    return EncodedUpload{std::move(head_bytes), 0};
  }
  const std::size_t offset = w.series_start - head_bytes.size();
  std::memcpy(w.out.data() + offset, head_bytes.data(), head_bytes.size());
  return EncodedUpload{std::move(w.out), offset};
}

}  // namespace

// libdeflate's CRC-32 gives zlib's values but folds with carry-less
// multiplication where the CPU has it: zlib's costs about 100 ns a call
// beyond its bytes, and a container takes two calls a frame.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::expected<EncodedUpload, RecordContainerError> decode_svnb_record(
    std::span<const std::uint8_t> file, std::uint32_t expected_record_id,
    std::optional<std::uint32_t> expected_file_crc32) {
  if (expected_record_id == 0) return invalid("record ID");
  if (file.size() < svnr::kPreambleSize + svnr::kTrailerSize) {
    return fail(Kind::TooShort, "SVNR file is too short");
  }

  const std::uint8_t* p = file.data();
  if (!magic_is(p, "SVNR")) return bad_magic("preamble");
  if (const std::uint16_t version = le16(p + 4); version != svnr::kVersion) {
    return fail(Kind::UnsupportedVersion, fmt::format("unsupported SVNR version: {}", version));
  }
  if (le16(p + 6) != svnr::kPreambleSize) return invalid("preamble size");
  if (const std::uint32_t id = le32(p + 8); id != expected_record_id) {
    return fail(Kind::RecordId,
                fmt::format("unexpected record ID {}, expected {}", id, expected_record_id));
  }
  if (le32(p + 12) != 0 || le32(p + 24) != 0) return invalid("preamble reserved");
  if (crc32_of({p, 28}) != le32(p + 28)) return crc_mismatch("preamble");

  const std::size_t area_end = file.size() - svnr::kTrailerSize;
  const std::uint8_t* t = p + area_end;
  if (!magic_is(t, "END2")) return bad_magic("trailer");
  if (le16(t + 4) != svnr::kVersion) return invalid("trailer version");
  if (le16(t + 6) != svnr::kTrailerSize) return invalid("trailer size");
  if (le32(t + 16) != file.size()) return fail(Kind::FileSize, "SVNR file size mismatch");
  // Without an expected value the content CRC is not computed at all: every
  // frame still carries its own header and payload CRCs.
  if (expected_file_crc32) {
    const std::uint32_t content_crc = le32(t + 20);
    if (content_crc != *expected_file_crc32 || crc32_of(file.first(area_end)) != content_crc) {
      return fail(Kind::ContentCrc, "SVNR content CRC mismatch");
    }
  }
  if (crc32_of({t, 24}) != le32(t + 24)) return crc_mismatch("trailer");
  if (le32(t + 28) != 0) return invalid("trailer reserved");
  const std::uint32_t summary_offset = le32(t + 8);
  const std::uint32_t frame_count = le32(t + 12);

  if (file.size() == svnr::kPreambleSize + svnr::kTrailerSize) {
    return fail(Kind::Incomplete, "incomplete SVNR record");
  }

  Walk w;
  w.expected_record_id = expected_record_id;
  w.start_time_ms = le64(p + 16);
  w.area_end = area_end;
  std::size_t offset = svnr::kPreambleSize;
  std::uint64_t frames = 0;
  while (offset < area_end) {
    // A frame takes at least 25 bytes, so the index stays far below 2^32.
    if (auto r = decode_frame(file, offset, area_end, static_cast<std::uint32_t>(frames), w); !r) {
      return std::unexpected(std::move(r.error()));
    }
    ++frames;
  }

  if (!w.summary_seen) return fail(Kind::Incomplete, "incomplete SVNR record");
  if (frames != frame_count) return fail(Kind::FrameCount, "frame count mismatch");
  if (w.summary_offset != summary_offset)
    return fail(Kind::SummaryOffset, "summary offset mismatch");
  if (w.descriptors.size() != w.series_types.size() ||
      !check_series_descriptors(w.descriptors, w.series_types)) {
    return fail(Kind::DescriptorsAndSeries, "metric descriptors do not match record series");
  }
  return finish_upload(w);
}

}  // namespace solvane::record
