// Our codec against Google's generated code for the same schema, in one run
// and on the same messages: decode and encode of an EEG stream packet, a
// device-info response, a session configuration with alarms, and a
// sleep-record upload with metric series. Google decodes into a fresh
// message, a reused one and an arena, and encodes into a new string and a
// preallocated array; the summary prints ns and MB/s, each ratio Google/ours
// (above 1 means ours is faster) and the fastest Google way.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/golden/google_bridge.hpp"
#include "solvane_golden.pb.h"

namespace {

using namespace solvane::proto;
namespace g = tech::quorvex::solvane;

McuApp eeg_packet() {
  McuApp m;
  m.msg_id = 47;
  auto& eeg = m.sensor_data.emplace().eeg_data.emplace();
  eeg.seq_num = 123456;
  eeg.timestamp_ms = 98765432;
  eeg.sample_rate_hz = EegSampleRate::EEG_SAMPLE_RATE_256HZ;
  eeg.electrode_status = EegElectrodeStatus{EegQuality::EEG_QUALITY_PASS, false};
  eeg.filter = 3;
  // 54 samples make the payload 244 bytes, one BLE notification.
  for (int i = 0; i < 54; ++i) eeg.eeg_voltages.push_back(static_cast<float>(i) * 1.37f - 30.0f);
  return m;
}

McuApp device_info() {
  McuApp m;
  m.msg_id = 17;
  m.device_info = DeviceInfo{"SV2410000123",        "Solvane One",      "HW-C2",    "1.4.12",
                             "2026-11-03 09:12:44", "9f1c2ab7e0d34c51", "OLED-2.1", "BT-3.0.7"};
  return m;
}

McuApp session_with_alarms() {
  McuApp m;
  m.msg_id = 99;
  auto& s = m.session_config.emplace();
  s.mode = SessionMode::SESSION_MODE_NAP_RECOVERY;
  s.duration_minutes = 25;
  auto& a = s.audio.emplace();
  a.music_volume = 40;
  a.prompt_volume = 30;
  a.anc = AncSetting{AncMode::ANC_MODE_ON, AncLevel::ANC_LEVEL_MEDIUM};
  a.voice_prompt_enabled = true;
  for (std::uint32_t t = 1; t <= 3; ++t) {
    AudioTrackConfig track{t, 35, {}};
    for (std::int32_t stage = 2; stage <= 5; ++stage)
      track.audio_slices.push_back(
          {1000 + t * 10 + static_cast<std::uint32_t>(stage), stage, stage == 3, 300});
    a.audio_tracks.push_back(track);
  }
  a.default_music_id = 1001;
  s.wake = WakeConfig{2001, 30, 60, 3, true};
  s.pause_timeout_seconds = 600;
  s.display = DisplayConfig{true, 7, 80, 30};
  s.playback_mode = PlaybackMode::PLAYBACK_MODE_OFFLINE;
  s.wakeup_mode = WakeupMode::WAKEUP_MODE_ALARM;
  s.wakeup_alarm = AlarmConfig{1, true, 7, 30, 62, 3, 2, 5, true};
  s.wear_detection_timeout_seconds = 120;
  for (std::uint32_t i = 1; i <= 5; ++i)
    m.alarm_configs.push_back({i, i % 2 == 0, 6 + i, 15 * (i % 4), 127, i, 3, 10, true});
  return m;
}

SleepRecordUpload sleep_upload() {
  SleepRecordUpload u;
  u.metadata = SleepRecordUploadMetadata{
      321, 2, "SV2410000123", "1.4.12", "3.2.0", "tech.quorvex.app", "Europe/Berlin"};
  u.session_config = session_with_alarms().session_config;
  auto& s = u.summary.emplace();
  s.type = SessionType::SESSION_TYPE_FORMAL;
  s.start_time_ms = 1765700000000;
  s.end_time_ms = 1765701500000;
  s.total_seconds = 1500;
  s.effective_seconds = 1320;
  s.end_reason = EndReason::END_REASON_DURATION_REACHED;
  s.recovery_score = RecoveryScore{82, RecoveryLevel::RECOVERY_LEVEL_GOOD, 80, 75, 90};
  s.stage_summary = NapStageSummary{300, 400, 500, 300};
  s.average_hrv_rmssd_ms = 45;
  s.sleep_onset = SleepOnset{SleepOnsetStatus::SLEEP_ONSET_STATUS_DETECTED, 420000, 3};
  for (std::int32_t type = 1; type <= 11; ++type) {
    SleepRecordUploadMetricSeries series;
    series.descriptor = SleepMetricDescriptor{type, "unit", 1, type == 1 ? 10 : 1,
                                              SleepMetricEncoding::SLEEP_METRIC_ENCODING_UINT16_LE};
    series.period_ms = 1000;
    series.sample_count = 1500;
    series.values.resize(3000);
    for (std::size_t i = 0; i < series.values.size(); ++i)
      series.values[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(type));
    series.valid_bitmap.assign(188, 0xFF);
    u.metric_series.push_back(std::move(series));
  }
  for (std::uint32_t i = 0; i < 40; ++i) {
    SleepRecordEvent e;
    e.elapsed_ms = i * 37000;
    if (i % 3 == 0)
      e.event = SessionStateTransitionEvent{static_cast<std::int32_t>(i % 8), 5};
    else if (i % 3 == 1)
      e.event = SleepSensorFaultEvent{i % 4, -static_cast<std::int32_t>(i)};
    else
      e.event = WearDetectionEvent{3, 1, EegElectrodeStatus{0, false}, 90};
    u.events.push_back(std::move(e));
  }
  u.data_complete = true;
  return u;
}

// The entry points where the codec has them (they decode in place and measure
// nested lengths once); the generic templates otherwise.
template <class M>
using Decode = std::expected<M, DecodeError> (*)(std::span<const std::uint8_t>);
template <class M>
using Encode = Bytes (*)(const M&);

// Ours runs as the system runs it: a fresh message per decode and a new
// vector per encode. Google runs each way a speed-minded caller could use
// it, and the summary compares ours with the fastest of them.
template <class M, class G>
void register_case(const char* name, const M& ours, Decode<M> decode_fn, Encode<M> encode_fn) {
  using solvane::proto::golden::to_google;
  const G theirs = to_google<G>(ours);
  const Bytes bytes = encode(ours);
  const std::string reference = theirs.SerializeAsString();
  if (bytes != Bytes(reference.begin(), reference.end())) {
    std::fprintf(stderr, "%s: encodings differ; fix the codec before timing it\n", name);
    std::exit(1);
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  const std::string base(name);
  auto add = [&](const std::string& op, const std::string& side, auto body) {
    benchmark::RegisterBenchmark((base + "/" + op + "/" + side).c_str(),
                                 [body, size](benchmark::State& st) {
                                   body(st);
                                   st.SetBytesProcessed(st.iterations() * size);
                                 });
  };

  add("decode", "ours", [bytes, decode_fn](benchmark::State& st) {
    for (auto _ : st) {
      auto m = decode_fn(bytes);
      benchmark::DoNotOptimize(m);
    }
  });
  add("decode", "google_fresh", [bytes, size](benchmark::State& st) {
    for (auto _ : st) {
      G m;
      bool ok = m.ParseFromArray(bytes.data(), static_cast<int>(size));
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(m);
    }
  });
  // Parsing clears the message first but keeps its allocations.
  add("decode", "google_reused", [bytes, size](benchmark::State& st) {
    G m;
    for (auto _ : st) {
      bool ok = m.ParseFromArray(bytes.data(), static_cast<int>(size));
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(m);
    }
  });
  // One arena reset after every message, over a block allocated once: no
  // heap allocation at all once warm.
  add("decode", "google_arena", [bytes, size](benchmark::State& st) {
    std::vector<char> block(std::max<std::size_t>(64 * 1024, 8 * bytes.size()));
    google::protobuf::ArenaOptions options;
    options.initial_block = block.data();
    options.initial_block_size = block.size();
    google::protobuf::Arena arena(options);
    for (auto _ : st) {
      G* m = google::protobuf::Arena::CreateMessage<G>(&arena);
      bool ok = m->ParseFromArray(bytes.data(), static_cast<int>(size));
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(m);
      arena.Reset();
    }
  });
  add("encode", "ours", [ours, encode_fn](benchmark::State& st) {
    for (auto _ : st) {
      Bytes out = encode_fn(ours);
      benchmark::DoNotOptimize(out);
    }
  });
  add("encode", "google_string", [theirs](benchmark::State& st) {
    for (auto _ : st) {
      std::string out;
      theirs.SerializeToString(&out);
      benchmark::DoNotOptimize(out);
    }
  });
  // Into an array allocated once; the size is still computed every time, as
  // ours computes it.
  add("encode", "google_array", [theirs, size](benchmark::State& st) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    for (auto _ : st) {
      bool ok = theirs.SerializeToArray(out.data(), static_cast<int>(size));
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(out.data());
    }
  });
  std::printf("%-20s %6zu bytes\n", name, bytes.size());
}

// Keeps each run's time per message for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;

  void ReportRuns(const std::vector<Run>& runs) override {
    // Times are in ns, the default unit. With --benchmark_repetitions the
    // median stands for the run.
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        ns.emplace(r.run_name.str(), r.GetAdjustedRealTime());
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        ns[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

const char* const kDecodeSides[] = {"google_fresh", "google_reused", "google_arena"};
const char* const kEncodeSides[] = {"google_string", "google_array"};

void print_summary(const Collector& c,
                   const std::vector<std::pair<std::string, std::size_t>>& sizes) {
  auto get = [&](const std::string& key) {
    const auto it = c.ns.find(key);
    return it == c.ns.end() ? 0.0 : it->second;
  };
  std::printf(
      "\nratio = Google ns / ours ns (above 1: ours is faster); best = fastest Google way\n");
  std::printf("%-15s %-6s %9s %9s  %-36s %-14s %6s %6s\n", "message", "op", "ours ns", "ours MB/s",
              "google ns (ratio) per way", "best", "ratio", "goal");
  for (const auto& [name, size] : sizes) {
    for (const bool decode : {true, false}) {
      const std::string op = decode ? "decode" : "encode";
      const double ours = get(name + "/" + op + "/ours");
      if (ours <= 0) continue;
      std::string ways, best;
      double best_ns = 0;
      for (const char* side : decode ? std::span<const char* const>(kDecodeSides)
                                     : std::span<const char* const>(kEncodeSides)) {
        const double g = get(name + "/" + op + "/" + side);
        if (g <= 0) continue;
        char cell[40];
        std::snprintf(cell, sizeof cell, "%.0f (%.2f) ", g, g / ours);
        ways += cell;
        if (best.empty() || g < best_ns) {
          best = side;
          best_ns = g;
        }
      }
      if (best.empty()) continue;
      const double goal = decode ? 1.5 : 1.25;
      std::printf("%-15s %-6s %9.1f %9.0f  %-36s %-14s %6.2f %6.2f%s\n", name.c_str(), op.c_str(),
                  ours, static_cast<double>(size) / ours * 1e3, ways.c_str(), best.c_str(),
                  best_ns / ours, goal, best_ns / ours >= goal ? "" : "  missed");
    }
  }
  std::printf(
      "\nGoogle's side: Debian's protobuf runtime, an -O2 build with its debug checks compiled\n"
      "in; it checks UTF-8 when it encodes a string field and ours does not.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("message sizes:\n");
  register_case<McuApp, g::McuApp>("eeg_packet", eeg_packet(), &decode_mcu_app, &encode<McuApp>);
  register_case<McuApp, g::McuApp>("device_info", device_info(), &decode_mcu_app, &encode<McuApp>);
  register_case<McuApp, g::McuApp>("session_alarms", session_with_alarms(), &decode_mcu_app,
                                   &encode<McuApp>);
  register_case<SleepRecordUpload, g::SleepRecordUpload>(
      "sleep_upload", sleep_upload(), &decode_sleep_record_upload, &encode_sleep_record_upload);
  const std::vector<std::pair<std::string, std::size_t>> sizes = {
      {"eeg_packet", encode(eeg_packet()).size()},
      {"device_info", encode(device_info()).size()},
      {"session_alarms", encode(session_with_alarms()).size()},
      {"sleep_upload", encode(sleep_upload()).size()}};

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  print_summary(collector, sizes);
  benchmark::Shutdown();
  return 0;
}
