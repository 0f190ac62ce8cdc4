// The record container that the headband writes for each sleep session
// ("SVNR": preamble, checksummed frames of protobuf payloads, trailer), and
// its decoder into the upload message.
//
// Pure and synchronous: no state between calls, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "solvane/proto/messages.hpp"

namespace solvane::record {

// One defect of a container; decoding stops at the first one found.
struct RecordContainerError {
  enum class Kind {
    TooShort,
    BadMagic,
    UnsupportedVersion,
    UnsupportedSchema,
    InvalidField,
    CrcMismatch,
    FileSize,
    ContentCrc,
    TruncatedFrame,
    PayloadLength,
    Sequence,
    PayloadDecode,
    TypeMismatch,
    RecordId,
    Order,
    DuplicateDescriptor,
    DuplicateSeriesType,
    DescriptorsAndSeries,
    EventOrder,
    Descriptor,
    SeriesData,
    FrameCount,
    SummaryOffset,
    Incomplete,
  };

  Kind kind;
  std::string text;  // the display text, placeholders filled

  const std::string& message() const { return text; }
  bool operator==(const RecordContainerError&) const = default;
};

// Container layout constants, shared with writers of test containers.
namespace svnr {
inline constexpr std::size_t kPreambleSize = 32;
inline constexpr std::size_t kTrailerSize = 32;
inline constexpr std::size_t kFrameHeaderSize = 20;
inline constexpr std::size_t kFrameOverhead = kFrameHeaderSize + 4;  // header and payload CRC
inline constexpr std::uint16_t kVersion = 2;
inline constexpr std::uint32_t kMaxPayload = 1024;
inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::size_t kMaxFaultMessage = 96;  // UTF-8 bytes
enum FrameType : std::uint8_t { Header = 1, MetricBlock = 2, EventBlock = 3, Summary = 4 };
}  // namespace svnr

// The protobuf encoding of an upload message: `buffer` from `offset` on.
// The bytes before `offset` are unused; they spare moving a record's worth
// of samples once the size of the fields before them is known.
struct EncodedUpload {
  proto::Bytes buffer;
  std::size_t offset = 0;

  std::span<const std::uint8_t> bytes() const { return std::span(buffer).subspan(offset); }
};

// Checks the whole container against `expected_record_id` and, when given,
// the content CRC-32 the device reported, and encodes the upload message
// built from it.
std::expected<EncodedUpload, RecordContainerError> decode_svnb_record(
    std::span<const std::uint8_t> file, std::uint32_t expected_record_id,
    std::optional<std::uint32_t> expected_file_crc32);

// CRC-32 (IEEE 802.3, as zlib computes it) of `bytes`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

}  // namespace solvane::record
