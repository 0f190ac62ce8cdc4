/*
 * Builds a deterministic, synthetic night of sleep data as an SVNR container and serves stored
 * record files through the sleep-record request protocol. plausible_record assembles a header
 * frame, then alternating metric and event frames per block of samples, then a summary frame, and
 * wraps the written bytes with record_of. detail::Records keeps stored records keyed by id behind
 * one mutex. answer routes each request variant to list, open, read, remove or confirm, and each
 * of these takes the lock itself. Removals and confirmations are logged in deleted_ and
 * confirmed_, which the accessor methods copy out under the same lock.
 */
#include "records.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/testing/svnr_writer.hpp"

namespace solvane::sim_headband {
namespace {

namespace svnr = solvane::testing::svnr;
using proto::McuErrorCode;
using proto::RecordFileState;

// Seeds zlib's CRC-32 with its own initial value and runs it over the whole span. It serves both
// for whole-file content digests and for each read chunk.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(::crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size()));
}

// Stages as the stage series writes them.
enum Stage : std::uint8_t { kAwake = 0, kRelaxing = 1, kLight = 2, kDeep = 3 };

// Minute of sleep onset. stage_at and the summary's onset both use it, so they stay in step.
constexpr std::uint32_t kOnsetMinutes = 15;
// Length of the single pause, which also sets the minimum night length for having one (six times
// this).
constexpr std::uint32_t kPauseMinutes = 5;
// Samples per series in one metric block: four series of at most two bytes
// a sample stay well inside a frame's 1024 payload bytes.
constexpr std::uint32_t kBlockSamples = 128;

// Awake until sleep onset and for the last ten minutes; 90-minute cycles of
// light and deep sleep in between.
Stage stage_at(std::uint32_t minute, std::uint32_t minutes) {
  // For a 480-minute night, minutes 0–14 and 470–479 are awake.
  if (minute < kOnsetMinutes || minute + 10 >= minutes) return kAwake;
  // Position inside the current 90-minute cycle, counted from onset. For example, minute 20 gives
  // cycle 5 (relaxing) and minute 60 gives cycle 45 (deep).
  const std::uint32_t cycle = (minute - kOnsetMinutes) % 90;
  if (cycle < 10) return kRelaxing;
  // Cycle minutes 10–34 and 70–89 are light; 35–69 fall through to deep.
  if (cycle < 35 || cycle >= 70) return kLight;
  return kDeep;
}

// A small deterministic noise source, so the same spec gives the same file.
struct Noise {
  // Seeded from the record id, so different ids give different but repeatable noise.
  std::uint32_t state;
  int next(int spread) {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
    state = state * 1664525u + 1013904223u;
    // Takes the higher bits and maps them onto the 2*spread+1 integers from -spread to spread. A
    // spread of 15 gives 31 possible offsets.
    return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
  }
};

// A reply carrying only an error code, with no sleep_record result.
proto::McuApp refused(std::int32_t error) {
  proto::McuApp m;
  m.error = error;
  return m;
}

// Wraps any of the result alternatives in a SleepRecordResp.
proto::McuApp with_result(auto result) {
  proto::McuApp m;
  m.sleep_record = proto::SleepRecordResp{};
  m.sleep_record->result = std::move(result);
  return m;
}

}  // namespace

// The digest covers everything but the last 32 bytes; files shorter than 32 bytes are hashed
// whole. A 1000-byte file hashes its first 968 bytes.
std::uint32_t record_content_crc(std::span<const std::uint8_t> file) {
  return crc32_of(file.first(file.size() >= 32 ? file.size() - 32 : file.size()));
}

// Marks the entry READY with size and content CRC filled in; timing, mode, type and completeness
// fields keep their defaults for the caller to set.
SleepRecord record_of(std::uint32_t record_id, std::uint64_t start_time_ms,
                      std::vector<std::uint8_t> file) {
  SleepRecord r;
  r.entry.record_id = record_id;
  r.entry.start_time_ms = start_time_ms;
  r.entry.state = RecordFileState::RECORD_FILE_STATE_READY;
  r.entry.file_size = static_cast<std::uint32_t>(file.size());
  r.entry.content_crc32 = record_content_crc(file);
  r.file = std::move(file);
  return r;
}

SleepRecord plausible_record(const NightSpec& spec) {
  if (spec.record_id == 0) throw std::invalid_argument("record ids start at 1");
  if (spec.minutes == 0 || spec.minutes > 24 * 60) {
    throw std::invalid_argument("minutes must be from 1 to 1440");
  }
  if (spec.period_s == 0 || spec.period_s > 3600) {
    throw std::invalid_argument("period_s must be from 1 to 3600");
  }
  // For 480 minutes at a 30 s period this gives 960 samples. The floor of one covers a period
  // longer than the night, e.g. 1 minute at 120 s, which gives zero before the max.
  const std::uint32_t samples = std::max<std::uint32_t>(1, spec.minutes * 60 / spec.period_s);
  const std::uint32_t period_ms = spec.period_s * 1000;
  // One pause of five minutes at 40% of a night long enough to hold it.
  const bool paused = spec.minutes >= 6 * kPauseMinutes;
  // Divides before multiplying, so a 480-minute night pauses at 11,520,000 ms (minute 192) and
  // resumes five minutes later.
  const std::uint32_t pause_start_ms = spec.minutes * 60'000 / 5 * 2;
  const std::uint32_t pause_end_ms = pause_start_ms + kPauseMinutes * 60'000;
  auto in_pause = [&](std::uint32_t ms) {
    return paused && ms >= pause_start_ms && ms < pause_end_ms;
  };

  using Type = proto::SleepMetricType;
  using Encoding = proto::SleepMetricEncoding;
  auto descriptor = [](std::int32_t type, std::int32_t encoding, const char* unit,
                       int denominator) {
    proto::SleepMetricDescriptor d = svnr::descriptor(type, encoding, denominator);
    d.unit = unit;
    return d;
  };
  proto::SleepRecordHeader header;
  header.schema_version = 1;
  header.record_id = spec.record_id;
  header.session_type = proto::SessionType::SESSION_TYPE_FORMAL;
  header.serial_number = spec.serial;
  header.firmware_version = spec.firmware;
  auto& config = header.session_config.emplace();
  config.mode = proto::SessionMode::SESSION_MODE_LONG_REST;
  config.duration_minutes = spec.minutes;
  // Heart rate is stored in tenths with denominator 10, so a raw 640 reads as 64.0 bpm.
  header.metric_descriptors = {
      descriptor(Type::SLEEP_METRIC_HR_X10, Encoding::SLEEP_METRIC_ENCODING_UINT16_LE, "bpm", 10),
      descriptor(Type::SLEEP_METRIC_SPO2_PERCENT, Encoding::SLEEP_METRIC_ENCODING_UINT8, "%", 1),
      descriptor(Type::SLEEP_METRIC_HRV_RMSSD_MS, Encoding::SLEEP_METRIC_ENCODING_UINT8, "ms", 1),
      descriptor(Type::SLEEP_METRIC_SLEEP_STAGE, Encoding::SLEEP_METRIC_ENCODING_UINT8, "stage",
                 1)};

  using Transition = proto::SessionStateTransitionEvent;
  using State = proto::SessionState;
  std::vector<proto::SleepRecordEvent> events;
  auto event = [&](std::uint32_t ms, std::int32_t from, std::int32_t to) {
    proto::SleepRecordEvent e;
    e.elapsed_ms = ms;
    e.event = Transition{from, to};
    events.push_back(std::move(e));
  };
  const std::uint32_t end_ms = spec.minutes * 60'000;
  event(0, State::SESSION_STATE_READY, State::SESSION_STATE_MONITORING);
  if (paused) {
    event(pause_start_ms, State::SESSION_STATE_MONITORING, State::SESSION_STATE_PAUSED);
    event(pause_end_ms, State::SESSION_STATE_PAUSED, State::SESSION_STATE_MONITORING);
  }
  // Waking starts ten minutes before the end; nights of ten minutes or less start waking at 0.
  event(end_ms > 600'000 ? end_ms - 600'000 : 0, State::SESSION_STATE_MONITORING,
        State::SESSION_STATE_WAKING);
  event(end_ms, State::SESSION_STATE_WAKING, State::SESSION_STATE_ENDED);
  // Stable sort keeps insertion order among equal times. On a ten-minute night both the
  // READY→MONITORING and MONITORING→WAKING events sit at 0, and they stay in that order.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.elapsed_ms < b.elapsed_ms; });

  svnr::Container c;
  c.record_id = spec.record_id;
  c.start_time_ms = spec.start_time_ms;
  c.frames.push_back(svnr::header_frame(std::move(header)));

  // Multiplication wraps in 32 bits; the same record id always yields the same seed.
  Noise noise{spec.record_id * 2654435761u};
  std::uint32_t stage_seconds[4] = {};
  std::uint64_t hrv_sum = 0;
  std::size_t next_event = 0;
  // Blocks of kBlockSamples samples. 960 samples give seven full blocks and a final block of 64.
  for (std::uint32_t first = 0; first < samples; first += kBlockSamples) {
    const std::uint32_t count = std::min(kBlockSamples, samples - first);
    auto series = [&](std::int32_t type) {
      proto::SleepMetricSeries s;
      s.type = type;
      s.start_elapsed_ms = first * period_ms;
      s.period_ms = period_ms;
      s.sample_count = count;
      return s;
    };
    proto::SleepMetricSeries hr = series(Type::SLEEP_METRIC_HR_X10);
    proto::SleepMetricSeries spo2 = series(Type::SLEEP_METRIC_SPO2_PERCENT);
    proto::SleepMetricSeries hrv = series(Type::SLEEP_METRIC_HRV_RMSSD_MS);
    proto::SleepMetricSeries stages = series(Type::SLEEP_METRIC_SLEEP_STAGE);
    // One validity bit per heart-rate sample, rounded up to whole bytes. Bits stay 0 for samples
    // inside the pause; the other series carry no bitmap.
    hr.valid_bitmap.assign((count + 7) / 8, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t ms = (first + i) * period_ms;
      const Stage stage = stage_at(ms / 60'000, spec.minutes);
      // Stage totals count whole sample periods, so they add up to samples * period_s rather than
      // exactly to the night length.
      stage_seconds[stage] += spec.period_s;
      const double wave = std::sin(2 * std::numbers::pi * ms / (90.0 * 60'000));
      // Heart rate drops 3.5 bpm per stage step. Deep sleep with zero wave and noise gives 535
      // (53.5 bpm). The full range is 500–675, well inside uint16.
      const auto bpm_x10 =
          static_cast<std::uint16_t>(640 - 35 * stage + 20 * wave + noise.next(15));
      // Low byte first, matching the UINT16_LE encoding declared in the header.
      hr.values.push_back(static_cast<std::uint8_t>(bpm_x10 & 0xFF));
      hr.values.push_back(static_cast<std::uint8_t>(bpm_x10 >> 8));
      if (!in_pause(ms)) hr.valid_bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      spo2.values.push_back(static_cast<std::uint8_t>(97 + noise.next(1)));
      // Ranges from 28 to 63 ms, rising with deeper stages.
      const auto rmssd = static_cast<std::uint8_t>(32 + 9 * stage + noise.next(4));
      hrv_sum += rmssd;
      hrv.values.push_back(rmssd);
      stages.values.push_back(stage);
    }
    c.frames.push_back(
        svnr::metric_frame({{std::move(hr), std::move(spo2), std::move(hrv), std::move(stages)}}));
    // Events go to the file as their time passes, after the block they fall in.
    const std::uint64_t block_end_ms = std::uint64_t{first + count} * period_ms;
    proto::SleepEventBlock due;
    // Events before the block's end are flushed after it. The last block flushes all remaining
    // events, including ones at or after its end such as ENDED, so every event reaches the file.
    while (next_event < events.size() &&
           (events[next_event].elapsed_ms < block_end_ms || first + count == samples)) {
      due.events.push_back(events[next_event++]);
    }
    // Blocks with no due events produce no event frame.
    if (!due.events.empty()) c.frames.push_back(svnr::event_frame(std::move(due)));
  }

  proto::SleepRecordSummary summary;
  summary.end_time_ms = spec.start_time_ms + end_ms;
  summary.total_seconds = spec.minutes * 60;
  // Effective time leaves out the five paused minutes.
  summary.effective_seconds = summary.total_seconds - (paused ? kPauseMinutes * 60 : 0);
  summary.end_reason = proto::EndReason::END_REASON_DURATION_REACHED;
  summary.pause_count = paused ? 1 : 0;
  // samples is at least 1, so the division is defined.
  summary.average_hrv_rmssd_ms = static_cast<std::uint32_t>(hrv_sum / samples);
  auto& stage_summary = summary.stage_summary.emplace();
  stage_summary.awake_seconds = stage_seconds[kAwake];
  stage_summary.relaxing_seconds = stage_seconds[kRelaxing];
  stage_summary.light_sleep_seconds = stage_seconds[kLight];
  stage_summary.deep_rest_seconds = stage_seconds[kDeep];
  auto& score = summary.recovery_score.emplace();
  // Integer arithmetic on the deep-sleep share. A night that is a quarter deep scores 50 + 10 =
  // 60, the lowest GOOD score.
  score.score = 50 + 40 * stage_seconds[kDeep] / std::max<std::uint32_t>(1, summary.total_seconds);
  score.level = score.score >= 60 ? proto::RecoveryLevel::RECOVERY_LEVEL_GOOD
                                  : proto::RecoveryLevel::RECOVERY_LEVEL_LIGHT;
  // Onset is reported as detected, at minute 15, only for nights longer than 25 minutes.
  if (spec.minutes > kOnsetMinutes + 10) {
    summary.sleep_onset = proto::SleepOnset{proto::SleepOnsetStatus::SLEEP_ONSET_STATUS_DETECTED,
                                            kOnsetMinutes * 60'000, 1};
  } else {
    summary.sleep_onset =
        proto::SleepOnset{proto::SleepOnsetStatus::SLEEP_ONSET_STATUS_NOT_DETECTED, 0, 1};
  }
  summary.data_complete = true;
  c.frames.push_back(svnr::summary_frame(std::move(summary)));

  const proto::Bytes file = c.write();
  SleepRecord record = record_of(spec.record_id, spec.start_time_ms,
                                 std::vector<std::uint8_t>(file.begin(), file.end()));
  // Fills the entry fields record_of leaves at their defaults.
  record.entry.end_time_ms = spec.start_time_ms + end_ms;
  record.entry.duration_seconds = spec.minutes * 60;
  record.entry.mode = proto::SessionMode::SESSION_MODE_LONG_REST;
  record.entry.type = proto::SessionType::SESSION_TYPE_FORMAL;
  record.entry.data_complete = true;
  return record;
}

namespace detail {

// Replaces any record with the same id. The list answer that would result is encoded first, so a
// record that makes it too large throws and leaves the store unchanged. The lock is held across
// the check and the insert.
void Records::store(SleepRecord record) {
  if (record.entry.record_id == 0) throw std::invalid_argument("record ids start at 1");
  std::lock_guard lock(mutex_);
  proto::RecordListResp list;
  for (const auto& [id, r] : records_) {
    if (id != record.entry.record_id) list.records.push_back(r.entry);
  }
  list.records.push_back(record.entry);
  // The list answer must fit one frame.
  if (proto::encode(list).size() > 0xFFFF - 64) {
    throw std::invalid_argument("the record list does not fit one frame");
  }
  records_[record.entry.record_id] = std::move(record);
}

proto::McuApp Records::answer(const proto::SleepRecordReq& request) {
  // Each known request alternative goes to its handler; any other alternative falls through to
  // INVALID_COMMAND.
  return std::visit(
      [this](const auto& op) -> proto::McuApp {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, proto::RecordListReq>) return list(op);
        if constexpr (std::is_same_v<Op, proto::RecordOpenReq>) return open(op);
        if constexpr (std::is_same_v<Op, proto::RecordReadReq>) return read(op);
        if constexpr (std::is_same_v<Op, proto::RecordRemoveReq>) return remove(op);
        if constexpr (std::is_same_v<Op, proto::RecordSyncCompleteReq>) return confirm(op);
        return refused(McuErrorCode::INVALID_COMMAND);  // no operation chosen
      },
      request.operation);
}

// Copies the entries in the container's iteration order, under the lock.
std::vector<proto::RecordEntry> Records::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<proto::RecordEntry> out;
  for (const auto& [id, r] : records_) out.push_back(r.entry);
  return out;
}

// Returns a copy of the stored bytes, or nullopt for an unknown id.
std::optional<std::vector<std::uint8_t>> Records::file(std::uint32_t record_id) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(record_id);
  if (it == records_.end()) return std::nullopt;
  return it->second.file;
}

// Ids in removal order; an id re-stored and removed again appears again.
std::vector<std::uint32_t> Records::deleted() const {
  std::lock_guard lock(mutex_);
  return deleted_;
}

// Each id appears at most once, in first-confirmation order.
std::vector<std::uint32_t> Records::confirmed() const {
  std::lock_guard lock(mutex_);
  return confirmed_;
}

// A mask of 0 asks for every record; otherwise a record is listed when its
// state is one of the mask's bits.
proto::McuApp Records::list(const proto::RecordListReq& request) const {
  std::lock_guard lock(mutex_);
  proto::RecordListResp list;
  for (const auto& [id, r] : records_) {
    if (request.state_mask == 0 ||
        (static_cast<std::uint32_t>(r.entry.state) & request.state_mask) != 0) {
      list.records.push_back(r.entry);
    }
  }
  return with_result(std::move(list));
}

// A record still being written is not handed out in any way: its bytes and
// digest are not final yet.
proto::McuApp Records::open(const proto::RecordOpenReq& request) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(request.record_id);
  // An unknown id is a parameter error.
  if (it == records_.end()) return refused(McuErrorCode::PARAM_ERROR);
  const proto::RecordEntry& e = it->second.entry;
  if (e.state == RecordFileState::RECORD_FILE_STATE_OPEN) return refused(McuErrorCode::NOT_READY);
  return with_result(proto::RecordOpenResp{e.record_id, e.file_size, e.content_crc32, 2});
}

// At most kMaxChunk bytes from `offset`; an offset at the end gives an empty
// chunk, one beyond it is refused.
proto::McuApp Records::read(const proto::RecordReadReq& request) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(request.record_id);
  // An unknown id or a zero length is refused before anything is read.
  if (it == records_.end() || request.length == 0) return refused(McuErrorCode::PARAM_ERROR);
  const SleepRecord& r = it->second;
  if (r.entry.state == RecordFileState::RECORD_FILE_STATE_OPEN) {
    return refused(McuErrorCode::NOT_READY);
  }
  if (request.offset > r.file.size()) return refused(McuErrorCode::PARAM_ERROR);
  // With kMaxChunk of at least 100, a 1000-byte file read at offset 900 for 4096 bytes gives 100
  // bytes; an offset of exactly 1000 gives 0.
  const std::size_t n =
      std::min<std::size_t>({request.length, kMaxChunk, r.file.size() - request.offset});
  proto::RecordReadResp chunk;
  chunk.offset = request.offset;
  chunk.data.assign(r.file.begin() + request.offset, r.file.begin() + request.offset + n);
  // Each chunk carries its own CRC so the reader can check it apart from the file digest.
  chunk.data_crc32 = crc32_of(chunk.data);
  return with_result(std::move(chunk));
}

// Removal and confirmation name the file by its size and content CRC, so an
// application never drops or confirms a file other than the one it read
// (a record id can be given to a new record once the old one is gone).
proto::McuApp Records::remove(const proto::RecordRemoveReq& request) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(request.record_id);
  // An unknown id is answered with true rather than an error; an actual removal answers false.
  if (it == records_.end()) return with_result(proto::RecordRemoveResp{true});
  const proto::RecordEntry& e = it->second.entry;
  if (e.state == RecordFileState::RECORD_FILE_STATE_OPEN) return refused(McuErrorCode::NOT_READY);
  // Both size and content CRC must match the stored entry, or the request is refused and nothing
  // is removed.
  if (e.file_size != request.file_size || e.content_crc32 != request.content_crc32) {
    return refused(McuErrorCode::PARAM_ERROR);
  }
  records_.erase(it);
  // Logged for deleted(); removed records can then be stored again under the same id.
  deleted_.push_back(request.record_id);
  return with_result(proto::RecordRemoveResp{false});
}

proto::McuApp Records::confirm(const proto::RecordSyncCompleteReq& request) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(request.record_id);
  if (it == records_.end()) return refused(McuErrorCode::PARAM_ERROR);
  const proto::RecordEntry& e = it->second.entry;
  if (e.state == RecordFileState::RECORD_FILE_STATE_OPEN) return refused(McuErrorCode::NOT_READY);
  if (e.file_size != request.file_size || e.content_crc32 != request.content_crc32) {
    return refused(McuErrorCode::PARAM_ERROR);
  }
  // Confirming again succeeds without adding a duplicate.
  if (std::find(confirmed_.begin(), confirmed_.end(), request.record_id) == confirmed_.end()) {
    confirmed_.push_back(request.record_id);
  }
  // Confirmation neither removes the record nor changes its state.
  return with_result(proto::RecordSyncCompleteResp{request.record_id});
}

}  // namespace detail
}  // namespace solvane::sim_headband
