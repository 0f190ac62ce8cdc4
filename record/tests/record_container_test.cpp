// The record container decoder: what it builds from a good container, one
// defective container per kind of defect, and which check wins when a
// container carries two defects.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/record/container.hpp"
#include "solvane/testing/svnr_writer.hpp"

namespace solvane::record {
namespace {

namespace w = testing::svnr;
using proto::Bytes;

// Turns a decode into one comparable string: "ok" on success, otherwise the decoder's error
// message. The default id 9 matches w::valid_record(9), and the default of no expected CRC skips
// the content CRC comparison, as ContentCrcOnlyWithAnExpectedValue shows.
std::string outcome(const Bytes& file, std::uint32_t id = 9,
                    std::optional<std::uint32_t> crc = std::nullopt) {
  auto r = decode_svnb_record(file, id, crc);
  return r ? "ok" : r.error().message();
}

TEST(RecordContainer, BuildsTheUploadFromEveryFrame) {
  const w::Container c = w::valid_record(9);
  const Bytes file = c.write();
  // Passing the container's computed content CRC also exercises the content CRC comparison on the
  // success path.
  auto bytes = decode_svnb_record(file, 9, c.computed_content_crc());
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto upload = proto::decode_sleep_record_upload(bytes->bytes());
  ASSERT_TRUE(upload);
  // The encoding is the message's own: fields in number order.
  const Bytes encoded = proto::encode_sleep_record_upload(*upload);
  // Re-encoding the decoded message and getting the same bytes back shows that the decoder's
  // output is already in the message's own encoding, not some other valid protobuf layout.
  EXPECT_TRUE(std::ranges::equal(encoded, bytes->bytes()));

  ASSERT_TRUE(upload->metadata);
  EXPECT_EQ(*upload->metadata, (proto::SleepRecordUploadMetadata{.record_id = 9,
                                                                 .record_schema_version = 1,
                                                                 .serial_number = "SN-1",
                                                                 .firmware_version = "1.2.3"}));
  ASSERT_TRUE(upload->session_config);
  EXPECT_EQ(upload->session_config->duration_minutes, 20u);

  ASSERT_TRUE(upload->summary);
  const proto::SleepRecordSummary s = w::record_summary();
  // Type and start time are given as literals here; every other field of the expected summary is
  // copied from the summary frame that w::record_summary() builds.
  proto::SleepSessionSummary expected{.type = 1, .start_time_ms = 1700000000000};
  expected.end_time_ms = s.end_time_ms;
  expected.total_seconds = s.total_seconds;
  expected.effective_seconds = s.effective_seconds;
  expected.pause_count = s.pause_count;
  expected.end_reason = s.end_reason;
  expected.recovery_score = s.recovery_score;
  expected.fault_message = s.fault_message;
  EXPECT_EQ(*upload->summary, expected);
  EXPECT_TRUE(upload->data_complete);

  ASSERT_EQ(upload->metric_series.size(), 2u);
  const auto& hr = upload->metric_series[0];
  // The first series carries descriptor (1, 2) and the 10 samples that w::series(1, 10, 2) writes.
  EXPECT_EQ(hr.descriptor, w::descriptor(1, 2));
  EXPECT_EQ(hr.sample_count, 10u);
  EXPECT_EQ(hr.period_ms, 1000u);
  EXPECT_EQ(hr.values, w::series(1, 10, 2).values);
  EXPECT_EQ(upload->metric_series[1].descriptor, w::descriptor(2, 1));
  ASSERT_EQ(upload->events.size(), 2u);
  // The last event of the valid record sits at elapsed time 9; later tests rely on this when they
  // add events after it.
  EXPECT_EQ(upload->events[1], w::fault_event(9));
}

TEST(RecordContainer, SeriesAndEventsKeepFileOrderAcrossBlocks) {
  w::Container c = w::valid_record();
  // After this insert the frames are: header, the original metric block, this block, the original
  // events, and then the summary. The new series must therefore come third.
  c.frames.insert(c.frames.begin() + 2, w::metric_frame({{w::series(2, 3, 1, 500)}}));
  // Index 4 is now just after the original event block. Its first event repeats elapsed time 9, so
  // equal times across blocks are accepted, as 5, 9, 9, 12 below shows.
  c.frames.insert(c.frames.begin() + 4, w::event_frame({{w::fault_event(9), w::fault_event(12)}}));
  c.frames.insert(c.frames.begin() + 5, w::event_frame({}));  // an empty block is accepted
  auto bytes = decode_svnb_record(c.write(), 9, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto upload = proto::decode_sleep_record_upload(bytes->bytes());
  ASSERT_TRUE(upload);
  ASSERT_EQ(upload->metric_series.size(), 3u);
  // The third series keeps the start time of 500 it was given, which shows it is the one from the
  // inserted block.
  EXPECT_EQ(upload->metric_series[2].start_elapsed_ms, 500u);
  std::vector<std::uint32_t> elapsed;
  for (const auto& e : upload->events) elapsed.push_back(e.elapsed_ms);
  EXPECT_EQ(elapsed, (std::vector<std::uint32_t>{5, 9, 9, 12}));
}

// With no expected CRC the trailer's content CRC is not compared at all.
TEST(RecordContainer, ContentCrcOnlyWithAnExpectedValue) {
  w::Container c = w::valid_record();
  const std::uint32_t good = c.computed_content_crc();
  EXPECT_EQ(outcome(c.write(), 9, good), "ok");
  // Any expected value that differs from the computed CRC fails, even by one.
  EXPECT_EQ(outcome(c.write(), 9, good + 1), "SVNR content CRC mismatch");
  EXPECT_EQ(outcome(c.write(), 9, std::nullopt), "ok");

  c.content_crc = 0x12345678;  // the trailer lies about the content
  EXPECT_EQ(outcome(c.write(), 9, std::nullopt), "ok");
  // Expecting the very value the trailer claims still fails. This shows the expected CRC is
  // checked against the content itself, not against the trailer field.
  EXPECT_EQ(outcome(c.write(), 9, 0x12345678), "SVNR content CRC mismatch");
}

// The CRC folds 16-byte blocks in four lanes and hands the rest to zlib: a
// wrong constant or a lost tail byte shows at some length or alignment
// below two of the largest payloads, compared with zlib itself.
TEST(RecordContainer, Crc32MatchesZlibAtEveryLengthAndAlignment) {
  // The buffer covers two maximum payloads plus a margin. It is filled from a linear congruential
  // sequence, taking the top byte of each state, so the bytes are varied but the same on every
  // run.
  Bytes data(2 * svnr::kMaxPayload + 64);
  std::uint32_t x = 0x9E3779B9;
  for (std::uint8_t& b : data) {
    x = x * 1664525 + 1013904223;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  // Sixteen start offsets cover every alignment against a 16-byte block. For each one, every
  // length up to the end of the buffer is checked, from 0 upwards.
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t len = 0; start + len <= data.size(); ++len) {
      const std::uint8_t* p = data.data() + start;
      ASSERT_EQ(crc32_of({p, len}), ::crc32_z(0, p, len)) << "start " << start << " len " << len;
    }
  }
  // 300 bytes is 18 full 16-byte blocks plus a 12-byte tail, and all-ones input is checked in one
  // call.
  const Bytes ones(300, 0xFF);
  EXPECT_EQ(crc32_of(ones), ::crc32_z(0, ones.data(), ones.size()));
}

// One flipped bit anywhere in a full-size payload, whether it falls in a
// folded lane or in the tail, fails the payload CRC.
TEST(RecordContainer, FlippedBitInLargePayloadFailsItsCrc) {
  w::Container c = w::valid_record(9);
  w::Frame& block = c.frames[1];
  // A 490-sample, 2-byte series pushes the payload past 990 bytes. The second series keeps type 2
  // present, so the descriptors still match.
  block = w::metric_frame({{w::series(1, 490, 2), w::series(2, 10, 1)}});
  ASSERT_GT(block.payload.size(), 990u);
  ASSERT_LE(block.payload.size(), svnr::kMaxPayload);
  ASSERT_EQ(outcome(c.write()), "ok");
  // Pins the stored payload CRC to the unflipped payload, so each flip below leaves it stale.
  block.payload_crc = w::crc32(block.payload.data(), block.payload.size());
  // A step of 7 is coprime with 16, so the flipped positions fall at every offset within a block
  // and in the tail. The bit position also cycles through 0 to 7.
  for (std::size_t at = 0; at < block.payload.size(); at += 7) {
    SCOPED_TRACE(at);
    block.payload[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    EXPECT_EQ(outcome(c.write()), "payload CRC mismatch");
    // Flipping the same bit again restores the byte, so each round has exactly one bit wrong.
    block.payload[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
  }
  EXPECT_EQ(outcome(c.write()), "ok");
}

// One table row: a name for SCOPED_TRACE, an edit that plants the defect in a valid container, and
// the error message that must result.
struct Defect {
  const char* name;
  std::function<void(w::Container&)> plant;
  std::string expected;
};

// Rebuilds frame 0 from the default header for the container's record id with the edit applied, so
// the header frame is re-encoded rather than patched.
void set_header(w::Container& c, const std::function<void(proto::SleepRecordHeader&)>& edit) {
  proto::SleepRecordHeader h = w::record_header(c.record_id);
  edit(h);
  c.frames[0] = w::header_frame(h);
}
// Replaces the last frame, the summary, with a re-encoded default summary carrying the edit.
void set_summary(w::Container& c, const std::function<void(proto::SleepRecordSummary&)>& edit) {
  proto::SleepRecordSummary s = w::record_summary();
  edit(s);
  c.frames.back() = w::summary_frame(s);
}
// Replaces frame 1 with the edited type-1 series plus an unchanged type-2 series, so only the
// edited series can cause the failure.
void set_series(w::Container& c, const std::function<void(proto::SleepMetricSeries&)>& edit) {
  proto::SleepMetricSeries hr = w::series(1, 10, 2);
  edit(hr);
  c.frames[1] = w::metric_frame({{hr, w::series(2, 10, 1)}});
}

// The fields before the series fill a gap left for them; with every number
// of the summary at its widest and the longest fault message, they fill it
// exactly, and the encoding is still the message's own.
TEST(RecordContainer, WidestSummaryFillsItsGap) {
  constexpr std::uint32_t u32 = 0xFFFFFFFF;
  w::Container c = w::valid_record(9);
  // The container's start time is set to all ones as well, alongside the summary fields.
  c.start_time_ms = 0xFFFFFFFFFFFFFFFF;
  set_header(c, [](auto& h) { h.session_type = -1; });
  set_summary(c, [](auto& s) {
    s.end_time_ms = 0xFFFFFFFFFFFFFFFF;
    s.total_seconds = s.effective_seconds = s.pause_count = s.average_hrv_rmssd_ms = u32;
    s.end_reason = s.wake_status = s.earphone_state = -1;
    s.low_battery_occurred = true;
    s.recovery_score = proto::RecoveryScore{u32, -1, u32, u32, u32};
    s.stage_summary = proto::NapStageSummary{u32, u32, u32, u32};
    s.sleep_onset = proto::SleepOnset{-1, u32, u32};
    // 96 bytes is the longest fault message accepted; the defect table shows that 97 bytes fails.
    s.fault_message = std::string(96, 'x');
  });
  auto bytes = decode_svnb_record(c.write(), 9, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().message();
  // An offset of 0 means the encoded bytes start right at the beginning of the room left for them,
  // with nothing unused before them.
  EXPECT_EQ(bytes->offset, 0u);
  auto upload = proto::decode_sleep_record_upload(bytes->bytes());
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->summary->fault_message.size(), 96u);
  EXPECT_TRUE(std::ranges::equal(proto::encode_sleep_record_upload(*upload), bytes->bytes()));
}

// One row per defect the decoder names; each container is well formed but
// for the one planted defect.
TEST(RecordContainer, EveryDefectHasItsError) {
  // One byte over the 96-byte limit on fault messages.
  const std::string long_text(97, 'x');
  const Defect defects[] = {
      {"preamble magic", [](auto& c) { c.magic = "SVNX"; }, "invalid preamble magic"},
      {"preamble version", [](auto& c) { c.version = 3; }, "unsupported SVNR version: 3"},
      {"preamble size", [](auto& c) { c.preamble_size = 31; }, "invalid preamble size"},
      {"preamble record id", [](auto& c) { c.record_id = 7; },
       "unexpected record ID 7, expected 9"},
      {"preamble reserved a", [](auto& c) { c.reserved_a = 1; }, "invalid preamble reserved"},
      {"preamble reserved b", [](auto& c) { c.reserved_b = 1u << 31; },
       "invalid preamble reserved"},
      {"preamble crc", [](auto& c) { c.preamble_crc = 0; }, "preamble CRC mismatch"},
      {"trailer magic", [](auto& c) { c.trailer_magic = "END1"; }, "invalid trailer magic"},
      {"trailer version", [](auto& c) { c.trailer_version = 3; }, "invalid trailer version"},
      {"trailer size", [](auto& c) { c.trailer_size = 33; }, "invalid trailer size"},
      {"file size", [](auto& c) { c.file_size = 1; }, "SVNR file size mismatch"},
      {"trailer crc", [](auto& c) { c.trailer_crc = 0; }, "trailer CRC mismatch"},
      {"trailer reserved", [](auto& c) { c.trailer_reserved = 1; }, "invalid trailer reserved"},
      {"frame magic", [](auto& c) { c.frames[1].magic = "BLK1"; }, "invalid frame magic"},
      {"frame reserved byte", [](auto& c) { c.frames[1].reserved = 1; }, "invalid frame reserved"},
      {"frame header size", [](auto& c) { c.frames[1].header_size = 24; },
       "invalid frame header size"},
      {"frame sequence", [](auto& c) { c.frames[1].sequence = 2; },
       "unexpected frame sequence 2, expected 1"},
      {"payload length 0", [](auto& c) { c.frames[1].length = 0; },
       "invalid frame payload length: 0"},
      {"payload length 1025", [](auto& c) { c.frames[1].length = 1025; },
       "invalid frame payload length: 1025"},
      {"frame reserved field", [](auto& c) { c.frames[1].reserved2 = 1; },
       "invalid frame reserved"},
      {"frame header crc", [](auto& c) { c.frames[1].header_crc = 0; },
       "frame header CRC mismatch"},
      {"payload crc", [](auto& c) { c.frames[1].payload_crc = 0; }, "payload CRC mismatch"},
      {"fewer than 24 bytes left", [](auto& c) { c.frames.push_back(w::raw_frame(Bytes(23, 0))); },
       "truncated SVNR frame"},
      {"payload beyond the frame area",
       [](auto& c) {
         // The stated length is one more than the payload that follows, so the payload would run
         // past the frame area.
         c.frames.back().length = static_cast<std::uint16_t>(c.frames.back().payload.size() + 1);
       },
       "truncated SVNR frame"},
      {"payload not protobuf",
       [](auto& c) {
         // Tag 0x0A is field 1, length-delimited, and claims 5 bytes, but only 1 byte follows,
         // which gives the buffer underflow in the message.
         c.frames[2] = w::frame_of(3, {0x0A, 0x05, 0x01});
       },
       "invalid protobuf payload at sequence 2: failed to decode Protobuf message: "
       "SleepRecordPayload.payload: buffer underflow"},
      // One byte passes the length check; no payload that short decodes.
      {"payload of 1 byte", [](auto& c) { c.frames[2] = w::frame_of(3, {0x08}); },
       "invalid protobuf payload at sequence 2: failed to decode Protobuf message: "
       "SleepRecordPayload.payload: invalid wire type: Varint (expected LengthDelimited)"},
      {"member differs from frame type", [](auto& c) { c.frames[2].type = 2; },
       "frame type does not match protobuf payload"},
      {"unknown frame type", [](auto& c) { c.frames[2].type = 9; },
       "frame type does not match protobuf payload"},
      {"no member, frame type 3",
       [](auto& c) {
         // Field 5 as a varint with value 1 decodes, but sets no member. With frame type 3 this is
         // reported as a type mismatch.
         c.frames[2] = w::frame_of(3, {0x28, 0x01});
       },
       "frame type does not match protobuf payload"},
      {"no member, frame type 0",
       [](auto& c) {
         // The same memberless payload with frame type 0 is reported as a frame order error
         // instead of a type mismatch.
         c.frames[2] = w::frame_of(0, {0x28, 0x01});
       },
       "invalid record frame order"},
      {"schema version", [](auto& c) { set_header(c, [](auto& h) { h.schema_version = 2; }); },
       "unsupported sleep record schema version: 2"},
      {"header record id", [](auto& c) { set_header(c, [](auto& h) { h.record_id = 8; }); },
       "invalid record frame order"},
      {"header not first", [](auto& c) { std::swap(c.frames[0], c.frames[1]); },
       "invalid record frame order"},
      {"second header", [](auto& c) { c.frames.insert(c.frames.begin() + 1, c.frames[0]); },
       "invalid record frame order"},
      {"block after the summary",
       [](auto& c) { c.frames.push_back(w::event_frame({{w::fault_event(20)}})); },
       "invalid record frame order"},
      {"second summary", [](auto& c) { c.frames.push_back(c.frames.back()); },
       "invalid record frame order"},
      {"event without its member",
       [](auto& c) { c.frames[2] = w::event_frame({{proto::SleepRecordEvent{.elapsed_ms = 6}}}); },
       "invalid record frame order"},
      {"descriptor type 0",
       [](auto& c) {
         set_header(c, [](auto& h) { h.metric_descriptors.push_back(w::descriptor(0, 1)); });
       },
       "missing or invalid metric descriptor: 0"},
      {"descriptor encoding 0",
       [](auto& c) {
         // The error names the descriptor's type, here -3, even though its encoding is what is
         // invalid.
         set_header(c, [](auto& h) { h.metric_descriptors.push_back(w::descriptor(-3, 0)); });
       },
       "missing or invalid metric descriptor: -3"},
      {"descriptor denominator 0",
       [](auto& c) {
         set_header(c, [](auto& h) { h.metric_descriptors.push_back(w::descriptor(5, 1, 0)); });
       },
       "missing or invalid metric descriptor: 5"},
      {"duplicate descriptor",
       [](auto& c) {
         // Type 2 already has a descriptor; a second one with a different encoding is still a
         // duplicate.
         set_header(c, [](auto& h) { h.metric_descriptors.push_back(w::descriptor(2, 3)); });
       },
       "duplicate metric descriptor"},
      {"series without descriptor", [](auto& c) { set_series(c, [](auto& s) { s.type = 4; }); },
       "missing or invalid metric descriptor: 4"},
      {"series count 0", [](auto& c) { set_series(c, [](auto& s) { s = w::series(1, 0, 2); }); },
       "missing or invalid metric descriptor: 1"},
      {"series period 0", [](auto& c) { set_series(c, [](auto& s) { s.period_ms = 0; }); },
       "missing or invalid metric descriptor: 1"},
      {"descriptor encoding 4",
       [](auto& c) { set_header(c, [](auto& h) { h.metric_descriptors[0].encoding = 4; }); },
       "missing or invalid metric descriptor: 1"},
      {"duplicate series type",
       [](auto& c) {
         // The same type twice within one block fails, while BoundaryValuesThatPass shows a type
         // may recur in another block.
         c.frames[1] = w::metric_frame({{w::series(2, 1, 1), w::series(2, 1, 1)}});
       },
       "duplicate metric type in metric block"},
      {"values one byte short",
       [](auto& c) { set_series(c, [](auto& s) { s.values.pop_back(); }); },
       "invalid metric values or bitmap"},
      // 2^31 samples of 2 bytes: 2^32 bytes, which would wrap to 0 in 32 bits.
      {"values length wraps in 32 bits",
       [](auto& c) {
         set_series(c, [](auto& s) {
           s.sample_count = 1u << 31;
           // With no values at all, a length that wrapped to 0 would look like a match, so the
           // check must not wrap.
           s.values.clear();
         });
       },
       "invalid metric values or bitmap"},
      {"bitmap one byte long",
       [](auto& c) { set_series(c, [](auto& s) { s.valid_bitmap = {0xFF}; }); },
       "invalid metric values or bitmap"},
      {"bitmap bit 10 of 10 samples",
       [](auto& c) { set_series(c, [](auto& s) {
                       // Ten samples need two bitmap bytes. Byte 1's 0x04 is bit 2 there, which is
                       // sample index 10, one past the last index of 9.
                       s.valid_bitmap = {0xFF, 0x04};
                     }); },
       "invalid metric values or bitmap"},
      {"descriptor without series",
       [](auto& c) { c.frames[1] = w::metric_frame({{w::series(1, 10, 2)}}); },
       "metric descriptors do not match record series"},
      {"events going back",
       [](auto& c) {
         // 4 after 5 within one block goes backwards.
         c.frames[2] = w::event_frame({{w::fault_event(5), w::fault_event(4)}});
       },
       "record events are not ordered by elapsed time"},
      {"events going back across blocks",
       [](auto& c) {
         // Inserted after the original events, which end at 9, so an event at 8 goes backwards
         // across blocks.
         c.frames.insert(c.frames.begin() + 3, w::event_frame({{w::fault_event(8)}}));
       },
       "record events are not ordered by elapsed time"},
      {"fault message of 97 bytes",
       [&](auto& c) { set_summary(c, [&](auto& s) { s.fault_message = long_text; }); },
       "invalid fault message"},
      {"fault message of 49 two-byte characters",
       [](auto& c) {
         std::string text;
         // 49 two-byte sequences total 98 bytes. The limit is on bytes, so fewer than 96
         // characters can still fail.
         for (int i = 0; i < 49; ++i) text += "\xC3\xA9";
         set_summary(c, [&](auto& s) { s.fault_message = text; });
       },
       "invalid fault message"},
      {"frame count", [](auto& c) { c.frame_count = 5; }, "frame count mismatch"},
      {"summary offset", [](auto& c) { c.summary_offset = 32; }, "summary offset mismatch"},
      {"last frame not the summary", [](auto& c) { c.frames.pop_back(); },
       "incomplete SVNR record"},
      {"no frame at all", [](auto& c) { c.frames.clear(); }, "incomplete SVNR record"},
  };
  // Each row starts from a fresh valid record, so the defects of earlier rows never carry over.
  for (const Defect& d : defects) {
    SCOPED_TRACE(d.name);
    w::Container c = w::valid_record(9);
    d.plant(c);
    EXPECT_EQ(outcome(c.write()), d.expected);
  }
}

TEST(RecordContainer, ArgumentAndLengthChecksComeFirst) {
  const Bytes good = w::valid_record(9).write();
  // Record id 0 is rejected before the length is looked at, even for empty input.
  EXPECT_EQ(outcome({}, 0), "invalid record ID");
  EXPECT_EQ(outcome(good, 0), "invalid record ID");
  // 63 bytes is one short of the 64-byte minimum.
  EXPECT_EQ(outcome(Bytes(good.begin(), good.begin() + 63)), "SVNR file is too short");
  EXPECT_EQ(outcome({}), "SVNR file is too short");
}

TEST(RecordContainer, BoundaryValuesThatPass) {
  struct Case {
    const char* name;
    std::function<void(w::Container&)> edit;
  };
  const Case cases[] = {
      {"fault message of 96 bytes",
       [](auto& c) { set_summary(c, [](auto& s) { s.fault_message = std::string(96, 'x'); }); }},
      {"payload of 1024 bytes",
       [](auto& c) {
         // Searches series sizes from 900 upwards for a payload of exactly 1024 bytes, the largest
         // length allowed, since 1025 fails.
         for (std::uint32_t n = 900; n < 1024; ++n) {
           w::Frame f = w::metric_frame({{w::series(1, 10, 2), w::series(2, n, 1)}});
           if (f.payload.size() == 1024) {
             c.frames[1] = f;
             return;
           }
         }
         FAIL() << "no series gives 1024 payload bytes";
       }},
      {"bitmap of 2 bytes, bits below 10",
       [](auto& c) { set_series(c, [](auto& s) {
                       // 0x03 in the second byte sets bits 8 and 9, the last two of the 10
                       // samples, so the bitmap is valid.
                       s.valid_bitmap = {0xFF, 0x03};
                     }); }},
      {"equal elapsed times",
       [](auto& c) {
         // Equal elapsed times in one block are accepted; only going backwards fails.
         c.frames[2] = w::event_frame({{w::fault_event(5), w::fault_event(5)}});
       }},
      {"type recurring in another block",
       [](auto& c) {
         c.frames.insert(c.frames.begin() + 2, w::metric_frame({{w::series(1, 1, 2)}}));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    w::Container c = w::valid_record(9);
    k.edit(c);
    EXPECT_EQ(outcome(c.write()), "ok");
  }
}

// Two planted defects: the one whose check runs first is reported.
TEST(RecordContainer, FirstCheckWins) {
  const Defect cases[] = {
      {"version before record id",
       [](auto& c) {
         // Version 1 is unsupported, and it is reported before the wrong record id.
         c.version = 1;
         c.record_id = 3;
       },
       "unsupported SVNR version: 1"},
      {"record id before preamble crc",
       [](auto& c) {
         c.record_id = 3;
         c.preamble_crc = 0;
       },
       "unexpected record ID 3, expected 9"},
      {"preamble before trailer",
       [](auto& c) {
         c.preamble_crc = 0;
         c.trailer_magic = "XXXX";
       },
       "preamble CRC mismatch"},
      {"trailer before frames",
       [](auto& c) {
         c.trailer_reserved = 1;
         c.frames[0].magic = "XXXX";
       },
       "invalid trailer reserved"},
      {"file size before trailer crc",
       [](auto& c) {
         c.file_size = 5;
         c.trailer_crc = 0;
       },
       "SVNR file size mismatch"},
      {"sequence before payload length",
       [](auto& c) {
         c.frames[1].sequence = 7;
         c.frames[1].length = 0;
       },
       "unexpected frame sequence 7, expected 1"},
      {"header crc before truncation",
       [](auto& c) {
         // A length of 1000 would overrun the frame area, but the broken header CRC is reported
         // first.
         c.frames.back().length = 1000;
         c.frames.back().header_crc = 0;
       },
       "frame header CRC mismatch"},
      {"payload crc before decoding",
       [](auto& c) {
         // A single 0xFF byte cannot decode, but the payload CRC is checked before any decoding.
         c.frames[2].payload = {0xFF};
         c.frames[2].payload_crc = 0;
       },
       "payload CRC mismatch"},
      {"descriptor before duplicate",
       [](auto& c) {
         // Descriptor (1, 0) is both invalid and a second type 1; the validity check is reported.
         set_header(c, [](auto& h) { h.metric_descriptors.push_back(w::descriptor(1, 0)); });
       },
       "missing or invalid metric descriptor: 1"},
      {"record id before schema",
       [](auto& c) {
         set_header(c, [](auto& h) {
           // A header record id that differs from the preamble's is reported as a frame order
           // error, ahead of the bad schema version.
           h.record_id = 1;
           h.schema_version = 5;
         });
       },
       "invalid record frame order"},
      {"second summary before its fault message",
       [](auto& c) {
         proto::SleepRecordSummary s = w::record_summary();
         s.fault_message = std::string(100, 'x');
         // A second summary with an over-long message is reported as misplaced before its message
         // is checked.
         c.frames.push_back(w::summary_frame(s));
       },
       "invalid record frame order"},
      {"fault message before a missing header",
       [](auto& c) {
         proto::SleepRecordSummary s = w::record_summary();
         s.fault_message = std::string(100, 'x');
         // With a summary as the only frame, the over-long fault message is reported rather than
         // the missing header.
         c.frames = {w::summary_frame(s)};
       },
       "invalid fault message"},
      {"a missing descriptor before the next series' duplicate",
       [](auto& c) {
         // The first type-7 series already lacks a descriptor, so the duplicate second one is
         // never reached.
         c.frames[1] = w::metric_frame({{w::series(7, 1, 1), w::series(7, 1, 1)}});
       },
       "missing or invalid metric descriptor: 7"},
      {"event member before elapsed order",
       [](auto& c) {
         c.frames[2] =
             w::event_frame({{w::fault_event(5), proto::SleepRecordEvent{.elapsed_ms = 1}}});
       },
       "invalid record frame order"},
      {"incomplete before frame count",
       [](auto& c) {
         c.frames.pop_back();
         // Without a summary last, the record is incomplete, and this is reported before the wrong
         // frame count.
         c.frame_count = 9;
       },
       "incomplete SVNR record"},
      {"frame count before summary offset",
       [](auto& c) {
         c.frame_count = 9;
         // Both trailer values are wrong; the frame count is checked first.
         c.summary_offset = 1;
       },
       "frame count mismatch"},
      {"summary offset before descriptors",
       [](auto& c) {
         c.summary_offset = 1;
         // The missing type-2 series is found only after the summary offset check has already
         // failed.
         c.frames[1] = w::metric_frame({{w::series(1, 10, 2)}});
       },
       "summary offset mismatch"},
  };
  for (const Defect& d : cases) {
    SCOPED_TRACE(d.name);
    w::Container c = w::valid_record(9);
    d.plant(c);
    EXPECT_EQ(outcome(c.write()), d.expected);
  }

  // The content CRC comes before the trailer's own CRC, and the trailer
  // before the 64-byte check.
  w::Container c = w::valid_record(9);
  c.trailer_crc = 0;
  // The trailer's CRC is zeroed, but the content CRC mismatch against expected value 1 is reported
  // instead.
  EXPECT_EQ(outcome(c.write(), 9, 1), "SVNR content CRC mismatch");
  // A default container with no frames still writes at least 64 bytes, because it fails as
  // incomplete, not as too short.
  w::Container empty;
  EXPECT_EQ(outcome(empty.write()), "incomplete SVNR record");
  empty.trailer_reserved = 2;
  // The trailer's reserved field is checked before the record is found to be incomplete.
  EXPECT_EQ(outcome(empty.write()), "invalid trailer reserved");
}

}  // namespace
}  // namespace solvane::record
