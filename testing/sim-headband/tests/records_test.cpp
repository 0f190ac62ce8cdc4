// The MCU's sleep-record side of the simulated headband, driven through its
// write characteristic with hand-built frames, and the plausible nights it
// is filled with, checked by the module's own container decoder.
#include "solvane/sim_headband/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "central.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/record/container.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::sim_headband {
namespace {

using proto::McuErrorCode;
using proto::RecordFileState;

// Requests to the MCU's record side and its answers.
struct Rig : Central {
  proto::McuApp ask(proto::SleepRecordReq request) {
    proto::AppMcu m;
    m.msg_id = next_msg_id++;
    m.sleep_record = std::move(request);
    // Each request gets a fresh message id so its answer can be matched by the check on the echoed
    // id below.
    write_frame(3, solvane::testing::encoded(m));
    auto answer = proto::decode<proto::McuApp>(next_payload());
    EXPECT_TRUE(answer.has_value());
    // An undecodable answer becomes a default McuApp with no sleep_record, so the caller's checks
    // fail instead of dereferencing an empty optional.
    if (!answer) return {};
    EXPECT_EQ(answer->msg_id, m.msg_id);
    return *answer;
  }

  // Wraps a bare operation (open, read, list, remove, confirm) in a SleepRecordReq so tests can
  // pass the operation alone.
  template <class Op>
  proto::McuApp ask(Op op) {
    proto::SleepRecordReq r;
    r.operation = std::move(op);
    return ask(std::move(r));
  }

  // The body of a successful answer.
  template <class Result, class Op>
  Result result(Op op) {
    // Expects a clean answer: error 0, a sleep_record, and in it the alternative named by Result.
    const proto::McuApp answer = ask(std::move(op));
    EXPECT_EQ(answer.error, 0);
    EXPECT_TRUE(answer.sleep_record.has_value());
    // get_if gives nullptr when the device answered with a different result type; a default Result
    // is then returned, so the test records the failure and keeps running.
    const Result* r =
        answer.sleep_record ? std::get_if<Result>(&answer.sleep_record->result) : nullptr;
    EXPECT_NE(r, nullptr);
    return r ? *r : Result{};
  }

  // Ids come back in the device's order, which the list test expects to be ascending by id
  // whatever the storing order.
  std::vector<std::uint32_t> listed(std::uint32_t mask) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : result<proto::RecordListResp>(proto::RecordListReq{mask}).records) {
      ids.push_back(e.record_id);
    }
    return ids;
  }
};

// Copies the wire byte type into Bytes so chunk data compares directly with slices of the stored
// file.
Bytes plain(const proto::Bytes& b) { return Bytes(b.begin(), b.end()); }

// Each id moves the start by one day, so different ids give different files while the same id
// always gives the same file and entry.
SleepRecord night(std::uint32_t id, std::uint32_t minutes = 60) {
  return plausible_record({.record_id = id,
                           .start_time_ms = 1'700'000'000'000 + std::uint64_t{id} * 86'400'000,
                           .minutes = minutes});
}

// Changes only the listed state; the file bytes are left as built.
SleepRecord with_state(SleepRecord r, std::int32_t state) {
  r.entry.state = state;
  return r;
}

proto::SleepRecordUpload decoded(const SleepRecord& r) {
  // The container is checked against the entry's id and content CRC; on failure the decoder's
  // message is printed and an empty upload returned.
  auto upload = record::decode_svnb_record(r.file, r.entry.record_id, r.entry.content_crc32);
  EXPECT_TRUE(upload.has_value()) << (upload ? "" : upload.error().message());
  if (!upload) return {};
  auto message = proto::decode<proto::SleepRecordUpload>(upload->bytes());
  EXPECT_TRUE(message.has_value());
  return message ? *message : proto::SleepRecordUpload{};
}

TEST(SimHeadbandRecords, PlausibleNightsDecodeAndAddUp) {
  struct Case {
    std::uint32_t minutes, period_s;
    bool paused;
  };
  // The cases span a long paused night, a short unpaused one, one-second sampling, the full-day
  // maximum of 1440 minutes and a single minute.
  for (const Case c : {Case{420, 30, true}, Case{20, 30, false}, Case{30, 1, true},
                       Case{1440, 60, true}, Case{1, 60, false}}) {
    SCOPED_TRACE(::testing::Message() << c.minutes << " min every " << c.period_s << " s");
    const SleepRecord r = plausible_record({.record_id = 7,
                                            .start_time_ms = 1'700'000'000'000,
                                            .minutes = c.minutes,
                                            .period_s = c.period_s});
    EXPECT_EQ(r.entry.file_size, r.file.size());
    // The content CRC leaves out the file's last 32 bytes.
    EXPECT_EQ(r.entry.content_crc32, record::crc32_of(std::span(r.file).first(r.file.size() - 32)));
    EXPECT_EQ(r.entry.state, RecordFileState::RECORD_FILE_STATE_READY);
    EXPECT_EQ(r.entry.end_time_ms - r.entry.start_time_ms, std::uint64_t{c.minutes} * 60'000);

    const proto::SleepRecordUpload u = decoded(r);
    ASSERT_TRUE(u.summary.has_value());
    EXPECT_TRUE(u.data_complete);
    EXPECT_EQ(u.summary->start_time_ms, 1'700'000'000'000u);
    EXPECT_EQ(u.summary->end_time_ms, r.entry.end_time_ms);
    ASSERT_TRUE(u.summary->stage_summary.has_value());
    const auto& st = *u.summary->stage_summary;
    // One sample per period: 420 minutes every 30 s gives 840 samples, 1 minute every 60 s gives
    // 1; the max keeps the count at one or more.
    const std::uint32_t samples = std::max<std::uint32_t>(1, c.minutes * 60 / c.period_s);
    // Stage seconds add up to the sampled time, not the raw duration: 840 samples of 30 s is 25200
    // s.
    EXPECT_EQ(
        st.awake_seconds + st.relaxing_seconds + st.light_sleep_seconds + st.deep_rest_seconds,
        samples * c.period_s);
    EXPECT_EQ(u.summary->pause_count, c.paused ? 1u : 0u);

    // Four series, each covering every sample exactly once.
    std::map<std::int32_t, std::uint32_t> per_type;
    // Counts are summed per metric type, so one type may be split over several series and still
    // cover each sample once.
    for (const auto& s : u.metric_series) per_type[s.descriptor->type] += s.sample_count;
    EXPECT_EQ(per_type.size(), 4u);
    for (const auto& [type, count] : per_type) EXPECT_EQ(count, samples) << "type " << type;

    // Heart rate is marked invalid exactly while paused; values stay in a
    // resting adult's range.
    std::uint32_t invalid = 0;
    for (const auto& s : u.metric_series) {
      if (s.descriptor->type != proto::SleepMetricType::SLEEP_METRIC_HR_X10) continue;
      for (std::uint32_t i = 0; i < s.sample_count; ++i) {
        // Heart rate is stored as little-endian 16-bit values, two bytes per sample.
        const unsigned bpm_x10 = s.values[2 * i] | unsigned{s.values[2 * i + 1]} << 8;
        EXPECT_GE(bpm_x10, 450u);
        EXPECT_LE(bpm_x10, 700u);
        // The valid bitmap is read least significant bit first: sample i is bit i % 8 of byte i /
        // 8.
        if (!(s.valid_bitmap[i / 8] >> (i % 8) & 1)) ++invalid;
      }
    }
    // A paused night has one five-minute pause: 300 s every 30 s marks 10 samples invalid, every 1
    // s marks 300.
    EXPECT_EQ(invalid, c.paused ? 5 * 60 / c.period_s : 0u);
    // Monitoring starts the events and the session's end closes them.
    ASSERT_GE(u.events.size(), 3u);
    EXPECT_EQ(u.events.front().elapsed_ms, 0u);
    EXPECT_EQ(u.events.back().elapsed_ms, c.minutes * 60'000);
  }
}

TEST(SimHeadbandRecords, SameSpecSameBytesAndBadSpecsRefused) {
  // Building is deterministic: the same spec gives identical bytes, a different id different
  // bytes.
  EXPECT_EQ(night(3).file, night(3).file);
  EXPECT_NE(night(3).file, night(4).file);
  // Refused specs: record id 0, zero minutes or more than 1440, a zero period or one above 3600
  // seconds.
  for (const NightSpec& bad :
       {NightSpec{.record_id = 0}, NightSpec{.minutes = 0}, NightSpec{.minutes = 1441},
        NightSpec{.period_s = 0}, NightSpec{.period_s = 3601}}) {
    EXPECT_THROW(plausible_record(bad), std::invalid_argument);
  }
  Rig rig;
  // The headband itself also refuses a record stored under id 0.
  EXPECT_THROW(rig.band.store_record(record_of(0, 5, {1, 2, 3})), std::invalid_argument);
}

TEST(SimHeadbandRecords, ListFollowsTheStateMask) {
  Rig rig;
  EXPECT_TRUE(rig.listed(0).empty());
  rig.band.store_record(night(5));
  rig.band.store_record(with_state(night(2), RecordFileState::RECORD_FILE_STATE_OPEN));
  rig.band.store_record(with_state(night(9), RecordFileState::RECORD_FILE_STATE_BAD));
  rig.band.store_record(night(1));
  struct Case {
    std::uint32_t mask;
    std::vector<std::uint32_t> ids;
  };
  // Stored states are 1 and 5 ready, 2 open, 9 bad; as the cases read, mask bit 1 picks open, 2
  // ready, 4 bad, 0 means every state, and 8 matches none.
  for (const Case& c : {Case{0, {1, 2, 5, 9}}, Case{2, {1, 5}}, Case{1, {2}}, Case{5, {2, 9}},
                        Case{7, {1, 2, 5, 9}}, Case{8, {}}}) {
    EXPECT_EQ(rig.listed(c.mask), c.ids) << "mask " << c.mask;
  }
  // The entries go out as stored, digest included.
  const auto list = rig.result<proto::RecordListResp>(proto::RecordListReq{2});
  // Each listed entry equals the one the spec produced, so nothing in it is recomputed on the way
  // out.
  EXPECT_EQ(list.records, (std::vector{night(1).entry, night(5).entry}));
  // A record stored again under its id replaces the old one.
  rig.band.store_record(night(5, 90));
  // Still four records, and id 5 sits third in id order (1, 2, 5, 9) carrying the 90-minute entry.
  EXPECT_EQ(rig.band.records().size(), 4u);
  EXPECT_EQ(rig.band.records()[2], night(5, 90).entry);
}

TEST(SimHeadbandRecords, ChunkedReadsGiveTheFileBack) {
  Rig rig;
  const SleepRecord r = night(4, 420);
  rig.band.store_record(r);
  const auto opened = rig.result<proto::RecordOpenResp>(proto::RecordOpenReq{4});
  // The response echoes id, size and content CRC from the stored entry.
  EXPECT_EQ(opened, (proto::RecordOpenResp{4, r.entry.file_size, r.entry.content_crc32, 2}));

  Bytes file;
  // Reads from the end of what has arrived, 1000 bytes at a time; the non-empty check below stops
  // the loop if the device returns nothing.
  while (file.size() < opened.file_size) {
    const auto chunk = rig.result<proto::RecordReadResp>(
        proto::RecordReadReq{4, static_cast<std::uint32_t>(file.size()), 1000});
    EXPECT_EQ(chunk.offset, file.size());
    // Each chunk carries a CRC of just its own bytes.
    EXPECT_EQ(chunk.data_crc32, record::crc32_of(chunk.data));
    ASSERT_FALSE(chunk.data.empty());
    file.insert(file.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_EQ(file, r.file);

  const auto size = r.entry.file_size;
  // A length beyond the device's chunk is cut to it; the end gives an empty chunk.
  EXPECT_EQ(rig.result<proto::RecordReadResp>(proto::RecordReadReq{4, 0, 5000}).data.size(), 1024u);
  // A read near the end returns only the 3 bytes left, though 1024 were asked.
  EXPECT_EQ(plain(rig.result<proto::RecordReadResp>(proto::RecordReadReq{4, size - 3, 1024}).data),
            Bytes(r.file.end() - 3, r.file.end()));
  EXPECT_TRUE(rig.result<proto::RecordReadResp>(proto::RecordReadReq{4, size, 10}).data.empty());
}

TEST(SimHeadbandRecords, RequestsTheDeviceCannotFollowAreRefused) {
  Rig rig;
  const SleepRecord r = night(4);
  rig.band.store_record(r);
  rig.band.store_record(with_state(night(6), RecordFileState::RECORD_FILE_STATE_OPEN));
  const auto size = r.entry.file_size, crc = r.entry.content_crc32;
  struct Case {
    const char* what;
    proto::SleepRecordReq request;
    std::int32_t error;
  };
  auto req = [](auto op) {
    proto::SleepRecordReq q;
    q.operation = op;
    return q;
  };
  // Unknown ids give PARAM_ERROR and a record still open gives NOT_READY; "remove still written"
  // sends a mismatched size and CRC yet expects NOT_READY, so the state is checked before them.
  const Case cases[] = {
      {"no operation", proto::SleepRecordReq{}, McuErrorCode::INVALID_COMMAND},
      {"open unknown", req(proto::RecordOpenReq{5}), McuErrorCode::PARAM_ERROR},
      {"open still written", req(proto::RecordOpenReq{6}), McuErrorCode::NOT_READY},
      {"read unknown", req(proto::RecordReadReq{5, 0, 10}), McuErrorCode::PARAM_ERROR},
      {"read past the end", req(proto::RecordReadReq{4, size + 1, 10}), McuErrorCode::PARAM_ERROR},
      {"read nothing", req(proto::RecordReadReq{4, 0, 0}), McuErrorCode::PARAM_ERROR},
      {"read still written", req(proto::RecordReadReq{6, 0, 10}), McuErrorCode::NOT_READY},
      {"remove other size", req(proto::RecordRemoveReq{4, size + 1, crc}),
       McuErrorCode::PARAM_ERROR},
      {"remove other crc", req(proto::RecordRemoveReq{4, size, crc ^ 1}),
       McuErrorCode::PARAM_ERROR},
      {"remove still written", req(proto::RecordRemoveReq{6, 0, 0}), McuErrorCode::NOT_READY},
      {"confirm unknown", req(proto::RecordSyncCompleteReq{5, size, crc}),
       McuErrorCode::PARAM_ERROR},
      {"confirm other size", req(proto::RecordSyncCompleteReq{4, 0, crc}),
       McuErrorCode::PARAM_ERROR},
      {"confirm other crc", req(proto::RecordSyncCompleteReq{4, size, 0}),
       McuErrorCode::PARAM_ERROR},
      {"confirm still written", req(proto::RecordSyncCompleteReq{6, 0, 0}),
       McuErrorCode::NOT_READY},
  };
  for (const Case& c : cases) {
    const proto::McuApp answer = rig.ask(c.request);
    EXPECT_EQ(answer.error, c.error) << c.what;
    // A refused request carries an error only, never a sleep_record result.
    EXPECT_FALSE(answer.sleep_record.has_value()) << c.what;
  }
  // Nothing refused changed anything.
  EXPECT_EQ(rig.band.records().size(), 2u);
  EXPECT_TRUE(rig.band.deleted_records().empty());
  EXPECT_TRUE(rig.band.confirmed_records().empty());
}

TEST(SimHeadbandRecords, ConfirmationsAndRemovalsAreKeptOnce) {
  Rig rig;
  const SleepRecord a = night(1), b = night(2), c = night(3);
  for (const auto& r : {a, b, c}) rig.band.store_record(r);

  // Confirmed records stay listed: the device frees them only when removed.
  for (const SleepRecord* r : {&b, &a, &b}) {
    EXPECT_EQ(rig.result<proto::RecordSyncCompleteResp>(proto::RecordSyncCompleteReq{
                  r->entry.record_id, r->entry.file_size, r->entry.content_crc32}),
              proto::RecordSyncCompleteResp{r->entry.record_id});
  }
  EXPECT_EQ(rig.band.confirmed_records(), (std::vector<std::uint32_t>{2, 1}));
  // Confirming frees nothing: all three records stay listed.
  EXPECT_EQ(rig.listed(0), (std::vector<std::uint32_t>{1, 2, 3}));

  const proto::RecordRemoveReq remove_c{3, c.entry.file_size, c.entry.content_crc32};
  // Removing twice succeeds both times; only the first finds the record present.
  EXPECT_FALSE(rig.result<proto::RecordRemoveResp>(remove_c).already_absent);
  EXPECT_TRUE(rig.result<proto::RecordRemoveResp>(remove_c).already_absent);
  // An id never stored also reports already_absent rather than an error, unlike reads and
  // confirmations of unknown ids.
  EXPECT_TRUE(rig.result<proto::RecordRemoveResp>(proto::RecordRemoveReq{42, 0, 0}).already_absent);
  // Only the real removal is logged; the repeat and the unknown id add nothing.
  EXPECT_EQ(rig.band.deleted_records(), std::vector<std::uint32_t>{3});
  EXPECT_EQ(rig.listed(0), (std::vector<std::uint32_t>{1, 2}));
  // A removed record is gone for reads and confirmations too.
  EXPECT_EQ(rig.ask(proto::RecordReadReq{3, 0, 10}).error, McuErrorCode::PARAM_ERROR);
  EXPECT_EQ(
      rig.ask(proto::RecordSyncCompleteReq{3, c.entry.file_size, c.entry.content_crc32}).error,
      McuErrorCode::PARAM_ERROR);
}

TEST(SimHeadbandRecords, RawFilesAreListedWithWhatADeviceComputes) {
  Rig rig;
  Bytes damaged = night(8).file;
  // Flipping one byte inside the content leaves the file's length unchanged but its content
  // different.
  damaged[200] ^= 0xFF;
  rig.band.store_record(record_of(8, 1'700'000'000'000, damaged));
  const Bytes tiny = {1, 2, 3};
  rig.band.store_record(record_of(9, 5, tiny));
  const auto list = rig.result<proto::RecordListResp>(proto::RecordListReq{0});
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0].file_size, damaged.size());
  // The listed CRC is computed from the damaged bytes, so it matches the file as stored rather
  // than the container's own digest.
  EXPECT_EQ(list.records[0].content_crc32,
            record::crc32_of(std::span(damaged).first(damaged.size() - 32)));
  // A file of three bytes, shorter than 32, has its CRC taken over the whole file.
  EXPECT_EQ(list.records[1].content_crc32, record::crc32_of(tiny));
  // The damage stays for the application to find.
  EXPECT_EQ(plain(rig.result<proto::RecordReadResp>(proto::RecordReadReq{8, 0, 1024}).data),
            Bytes(damaged.begin(), damaged.begin() + 1024));
  // The container decoder rejects the damaged file even with the matching listed CRC.
  EXPECT_FALSE(record::decode_svnb_record(damaged, 8, list.records[0].content_crc32).has_value());
}

}  // namespace
}  // namespace solvane::sim_headband
