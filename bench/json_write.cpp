// JSON text of three device packets: our generic writer against Google
// protobuf's JSON printer, on the same messages in the same run.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/json/packet.hpp"
#include "solvane_golden.pb.h"

namespace {

using namespace solvane::proto;

// An EEG stream packet as the headband sends it: 244 bytes on the wire.
McuApp eeg_packet() {
  McuApp m;
  m.msg_id = 48213;
  EegData& eeg = m.sensor_data.emplace().eeg_data.emplace();
  eeg.seq_num = 120034;
  eeg.timestamp_ms = 3600123;
  eeg.sample_rate_hz = 256;
  eeg.filter = 7;
  eeg.electrode_status.emplace().signal_quality = 1;
  std::uint32_t x = 12345;
  while (encoded_len(m) < 244) {
    x = x * 1103515245u + 12345u;  // full-precision microvolt readings
    eeg.eeg_voltages.push_back(static_cast<float>(static_cast<std::int32_t>(x >> 8) % 200000) /
                               1000.0f);
  }
  return m;
}

McuApp device_info_response() {
  McuApp m;
  m.msg_id = 7;
  DeviceInfo& d = m.device_info.emplace();
  d.serial_number = "SVN2K4A00123456";
  d.model = "Solvane S1";
  d.hardware_version = "HW1.3";
  d.firmware_version = "2.4.17";
  d.build_time = "2026-11-02 14:31:07";
  d.commit_hash = "9f3c2ab7e1d4";
  d.oled_fw_version = "1.0.9";
  d.bt_fw_version = "3.2.1";
  return m;
}

AppMcu session_configuration() {
  AppMcu m;
  m.msg_id = 31;
  SessionConfig& c = m.session_config.emplace();
  c.mode = 1;
  c.duration_minutes = 25;
  AudioConfig& a = c.audio.emplace();
  a.music_volume = 60;
  a.prompt_volume = 40;
  a.anc.emplace().mode = 1;
  a.anc->level = 2;
  a.voice_prompt_enabled = true;
  for (std::uint32_t t = 1; t <= 2; ++t) {
    AudioTrackConfig& track = a.audio_tracks.emplace_back();
    track.track_id = t;
    track.volume = 50;
    for (std::int32_t stage = 2; stage <= 5; ++stage) {
      AudioSliceConfig& s = track.audio_slices.emplace_back();
      s.audio_id = 100 * t + static_cast<std::uint32_t>(stage);
      s.stage = stage;
      s.loop = stage == 3;
      s.max_duration_seconds = 300;
    }
  }
  a.default_music_id = 101;
  WakeConfig& w = c.wake.emplace();
  w.wake_music_id = 7;
  w.fade_in_seconds = 30;
  w.retry_interval_seconds = 60;
  w.max_retries = 3;
  w.smart_wakeup_enabled = true;
  c.pause_timeout_seconds = 600;
  DisplayConfig& d = c.display.emplace();
  d.show_during_session = true;
  d.theme_resource_id = 4;
  d.brightness = 30;
  d.screen_timeout_seconds = 15;
  c.playback_mode = 1;
  c.wakeup_mode = 1;
  c.wear_detection_timeout_seconds = 120;
  return m;
}

template <class M>
void ours(benchmark::State& state, const M& m) {
  const json::PacketRef packet(&m);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(128);  // as the inbound dispatch does
    if (!json::device_packet_to_json(packet, out)) state.SkipWithError("write failed");
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

template <class Golden>
void protobuf_printer(benchmark::State& state, const Bytes& wire) {
  Golden g;
  if (!g.ParseFromArray(wire.data(), static_cast<int>(wire.size()))) {
    state.SkipWithError("golden parse failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (!google::protobuf::util::MessageToJsonString(g, &out).ok()) {
      state.SkipWithError("print failed");
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_Eeg244_Ours(benchmark::State& s) {
  static const McuApp m = eeg_packet();
  s.counters["wire_bytes"] = static_cast<double>(encoded_len(m));
  ours(s, m);
}
void BM_Eeg244_Protobuf(benchmark::State& s) {
  static const Bytes wire = encode(eeg_packet());
  protobuf_printer<tech::quorvex::solvane::McuApp>(s, wire);
}
void BM_DeviceInfo_Ours(benchmark::State& s) {
  static const McuApp m = device_info_response();
  ours(s, m);
}
void BM_DeviceInfo_Protobuf(benchmark::State& s) {
  static const Bytes wire = encode(device_info_response());
  protobuf_printer<tech::quorvex::solvane::McuApp>(s, wire);
}
void BM_SessionConfig_Ours(benchmark::State& s) {
  static const AppMcu m = session_configuration();
  ours(s, m);
}
void BM_SessionConfig_Protobuf(benchmark::State& s) {
  static const Bytes wire = encode(session_configuration());
  protobuf_printer<tech::quorvex::solvane::AppMcu>(s, wire);
}
// The packet log's rendering of the same EEG packet, for reference.
void BM_Eeg244_PacketLog(benchmark::State& s) {
  static const McuApp m = eeg_packet();
  for (auto _ : s) benchmark::DoNotOptimize(json::packet_log_json(json::PacketRef(&m)));
}

BENCHMARK(BM_Eeg244_Ours);
BENCHMARK(BM_Eeg244_Protobuf);
BENCHMARK(BM_DeviceInfo_Ours);
BENCHMARK(BM_DeviceInfo_Protobuf);
BENCHMARK(BM_SessionConfig_Ours);
BENCHMARK(BM_SessionConfig_Protobuf);
BENCHMARK(BM_Eeg244_PacketLog);

// Prints the usual table, then how many times faster our writer is than
// protobuf's printer for each message.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With repetitions the median stands for the benchmark.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const std::string& name = r.run_name.function_name;
      if (median || (r.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        times_[name] = r.GetAdjustedRealTime();
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"Eeg244", "DeviceInfo", "SessionConfig"}) {
      const auto ours = times_.find(std::string("BM_") + name + "_Ours");
      const auto theirs = times_.find(std::string("BM_") + name + "_Protobuf");
      if (ours == times_.end() || theirs == times_.end() || ours->second <= 0) continue;
      std::printf("%-14s ours %9.0f ns  protobuf %9.0f ns  %5.1fx faster\n", name, ours->second,
                  theirs->second, theirs->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
