// Our codec against Google's generated code for the same schema, in one run
// and on the same messages: decode and encode of an EEG stream packet, a
// device-info response, a session configuration with alarms, and a
// sleep-record upload with metric series. Prints ns/message and MB/s per side
// and the ratio Google/ours (above 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "google_bridge.hpp"
#include "solvane/proto/generated_codec.hpp"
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

template <class M, class G>
void register_case(const char* name, const M& ours, Decode<M> decode_fn = &decode<M>,
                   Encode<M> encode_fn = &encode<M>) {
  using solvane::proto::testing::to_google;
  const G theirs = to_google<G>(ours);
  const Bytes bytes = encode(ours);
  const std::string reference = theirs.SerializeAsString();
  if (bytes != Bytes(reference.begin(), reference.end())) {
    std::fprintf(stderr, "%s: encodings differ; fix the codec before timing it\n", name);
    std::exit(1);
  }
  const auto size = static_cast<std::int64_t>(bytes.size());

  benchmark::RegisterBenchmark((std::string(name) + "/decode/ours").c_str(),
                               [bytes, size, decode_fn](benchmark::State& st) {
                                 for (auto _ : st) {
                                   auto m = decode_fn(bytes);
                                   benchmark::DoNotOptimize(m);
                                 }
                                 st.SetBytesProcessed(st.iterations() * size);
                               });
  benchmark::RegisterBenchmark((std::string(name) + "/decode/google").c_str(),
                               [bytes, size](benchmark::State& st) {
                                 for (auto _ : st) {
                                   G m;
                                   bool ok = m.ParseFromArray(bytes.data(), static_cast<int>(size));
                                   benchmark::DoNotOptimize(ok);
                                   benchmark::DoNotOptimize(m);
                                 }
                                 st.SetBytesProcessed(st.iterations() * size);
                               });
  benchmark::RegisterBenchmark((std::string(name) + "/encode/ours").c_str(),
                               [ours, size, encode_fn](benchmark::State& st) {
                                 for (auto _ : st) {
                                   Bytes out = encode_fn(ours);
                                   benchmark::DoNotOptimize(out);
                                 }
                                 st.SetBytesProcessed(st.iterations() * size);
                               });
  benchmark::RegisterBenchmark((std::string(name) + "/encode/google").c_str(),
                               [theirs, size](benchmark::State& st) {
                                 for (auto _ : st) {
                                   std::string out;
                                   theirs.SerializeToString(&out);
                                   benchmark::DoNotOptimize(out);
                                 }
                                 st.SetBytesProcessed(st.iterations() * size);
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

}  // namespace

int main(int argc, char** argv) {
  std::printf("message sizes:\n");
  register_case<McuApp, g::McuApp>("eeg_packet", eeg_packet(), &decode_mcu_app);
  register_case<McuApp, g::McuApp>("device_info", device_info(), &decode_mcu_app);
  register_case<McuApp, g::McuApp>("session_alarms", session_with_alarms(), &decode_mcu_app);
  register_case<SleepRecordUpload, g::SleepRecordUpload>(
      "sleep_upload", sleep_upload(), &decode_sleep_record_upload, &encode_sleep_record_upload);
  std::map<std::string, std::size_t> sizes = {
      {"eeg_packet", encode(eeg_packet()).size()},
      {"device_info", encode(device_info()).size()},
      {"session_alarms", encode(session_with_alarms()).size()},
      {"sleep_upload", encode(sleep_upload()).size()}};

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-16s %-7s %12s %12s %10s %10s %8s\n", "message", "op", "ours ns", "google ns",
              "ours MB/s", "google MB/s", "ratio");
  for (const auto& [name, size] : sizes) {
    for (const char* op : {"decode", "encode"}) {
      const std::string base = name + "/" + op + "/";
      if (!collector.ns.contains(base + "ours") || !collector.ns.contains(base + "google"))
        continue;
      const double ours = collector.ns[base + "ours"];
      const double google = collector.ns[base + "google"];
      auto mbs = [&](double t) { return static_cast<double>(size) / t * 1e3; };  // bytes/ns -> MB/s
      std::printf("%-16s %-7s %12.1f %12.1f %10.1f %10.1f %8.2f\n", name.c_str(), op, ours, google,
                  mbs(ours), mbs(google), google / ours);
    }
  }
  benchmark::Shutdown();
  return 0;
}
