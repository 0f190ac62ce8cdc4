// JSON text of three device packets: our generic writer against Google
// protobuf's JSON printer, on the same messages in the same run, once both
// are seen to write the same document. Prints the ratio and our MB/s of
// output.
#include <benchmark/benchmark.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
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
  // Appends readings until the encoded packet is at least 244 bytes; it can end a few bytes past
  // that, since a reading adds more than one byte.
  while (encoded_len(m) < 244) {
    // A linear congruential step from a fixed seed, so every run builds the same packet.
    x = x * 1103515245u + 12345u;  // full-precision microvolt readings
    // The shifted value fits in 24 bits and so stays non-negative as int32. The modulo keeps
    // 0..199999, and dividing by 1000 gives 0.000..199.999 with three decimals, so 123456 becomes
    // 123.456.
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
  // The optional was engaged on the line above, so the arrow is valid here.
  a.anc->level = 2;
  a.voice_prompt_enabled = true;
  for (std::uint32_t t = 1; t <= 2; ++t) {
    AudioTrackConfig& track = a.audio_tracks.emplace_back();
    track.track_id = t;
    track.volume = 50;
    // Two tracks of four slices give eight slices. The audio ids run 102..105 for track 1 and
    // 202..205 for track 2.
    for (std::int32_t stage = 2; stage <= 5; ++stage) {
      AudioSliceConfig& s = track.audio_slices.emplace_back();
      s.audio_id = 100 * t + static_cast<std::uint32_t>(stage);
      s.stage = stage;
      // Only the stage-3 slice of each track loops.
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

// Google's copy of the schema prefixes enum value names with the enum's
// name; ours writes the bare names.
void strip_enum_prefixes(std::string& json) {
  for (const EnumDesc* e : all_enums()) {
    // For an enum E, a value written as "E_V" becomes "V". The leading quote keeps the match to
    // the start of a JSON string.
    const std::string from = "\"" + std::string(e->name) + "_";
    // After a replacement the one quote left stands at at, so searching again from at + 1 moves
    // past it.
    for (std::size_t at = json.find(from); at != std::string::npos; at = json.find(from, at + 1))
      json.replace(at, from.size(), "\"");
  }
}

// Both writers must give the same document (keys in any order, numbers by
// value) before either is timed: our envelope key and the enum prefixes of
// Google's schema copy aside.
template <class Golden>
void check_same_document(const char* name, const json::PacketRef& packet, const Bytes& wire) {
  std::string ours;
  if (!json::device_packet_to_json(packet, ours)) {
    std::fprintf(stderr, "%s: our writer failed\n", name);
    std::exit(1);
  }
  Golden g;
  std::string theirs;
  // The protobuf message is filled from the bytes our codec encoded, so both writers work from the
  // same content.
  if (!g.ParseFromArray(wire.data(), static_cast<int>(wire.size())) ||
      !google::protobuf::util::MessageToJsonString(g, &theirs).ok()) {
    std::fprintf(stderr, "%s: Google's printer failed\n", name);
    std::exit(1);
  }
  // Removes the enum prefixes from the protobuf output before the comparison.
  strip_enum_prefixes(theirs);
  google::protobuf::Value a, b;
  google::protobuf::Struct envelope;
  // Our writer wraps the message in an object with one key, and this is that key.
  const std::string key(json::packet_key(packet));
  // Our document must parse as a Struct with exactly one field, under that key. The protobuf
  // output is parsed into a Value.
  bool same = google::protobuf::util::JsonStringToMessage(ours, &envelope).ok() &&
              envelope.fields().size() == 1 && envelope.fields().contains(key) &&
              google::protobuf::util::JsonStringToMessage(theirs, &b).ok();
  if (same) {
    a = envelope.fields().at(key);
    // Struct fields form a map and JSON numbers parse as doubles. The comparison therefore ignores
    // key order and compares numbers by value.
    same = google::protobuf::util::MessageDifferencer::Equals(a, b);
  }
  if (!same) {
    std::fprintf(stderr,
                 "%s: the writers disagree; fix ours before timing it\nours:   %s\ngoogle: %s\n",
                 name, ours.c_str(), theirs.c_str());
    std::exit(1);
  }
}

// Output bytes per second is what the MB/s column shows.
template <class M>
void ours(benchmark::State& state, const M* m) {
  const json::PacketRef packet(m);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh string on each iteration, so the allocation is part of what is timed.
    std::string out;
    out.reserve(128);  // as the inbound dispatch does
    if (!json::device_packet_to_json(packet, out)) state.SkipWithError("write failed");
    // Every iteration writes the same document, so the last size times the iteration count gives
    // the total output.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // This sets the bytes_per_second counter that RatioReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class Golden>
void google_printer(benchmark::State& state, const Bytes& wire) {
  Golden g;
  // Parsed once, outside the timed loop, so only the printing is measured.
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class M, class Golden>
void register_case(const char* name, const M& m) {
  // The benchmarks run after main has registered them, so the messages must outlive this call.
  // Each copy sits behind a unique_ptr, which keeps its address fixed when the vector grows.
  static std::vector<std::unique_ptr<M>> kept;
  const M* held = kept.emplace_back(std::make_unique<M>(m)).get();
  const Bytes wire = encode(m);
  // Runs at registration time and exits the process on any disagreement, before anything is timed.
  check_same_document<Golden>(name, json::PacketRef(held), wire);
  const std::string base = std::string(name) + "/write/";
  // Names take the form "<name>/write/ours" and "<name>/write/google", and Finalize looks them up
  // by these names.
  benchmark::RegisterBenchmark((base + "ours").c_str(), ours<M>, held);
  benchmark::RegisterBenchmark((base + "google").c_str(), google_printer<Golden>, wire);
}

// Prints the usual table, then how many times faster our writer is than
// Google's printer for each message, and our output rate.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With repetitions the median stands for the benchmark.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const std::string name = r.run_name.str();
      // A plain iteration run is kept only while no median is known for its name. The median,
      // which comes after the iteration runs, then overwrites it.
      if (median || (r.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        const auto bps = r.counters.find("bytes_per_second");
        // Stores the real time per iteration. When the bytes counter is missing, the rate is 0.
        times_[name] = {r.GetAdjustedRealTime(), bps == r.counters.end() ? 0.0 : bps->second.value};
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-14s %10s %12s %8s %6s %10s %6s\n", "message", "ours ns", "google ns", "ratio",
                "goal", "ours MB/s", "goal");
    for (const char* name : {"eeg_packet", "device_info", "session_config"}) {
      const auto ours = times_.find(std::string(name) + "/write/ours");
      const auto theirs = times_.find(std::string(name) + "/write/google");
      // Skips a message when either side failed or was filtered out, or when our time is not
      // positive, which would divide by zero.
      if (ours == times_.end() || theirs == times_.end() || ours->second.ns <= 0) continue;
      // Protobuf's time over ours: 5000 ns against 200 ns gives 25.0x.
      const double ratio = theirs->second.ns / ours->second.ns;
      const double mbs = ours->second.bytes_per_second / 1e6;
      const bool eeg = std::string_view(name) == "eeg_packet";
      // The 25x goal holds for every message, but the 600 MB/s goal holds only for the EEG packet.
      // "missed" is printed when a goal that applies is not met.
      std::printf("%-14s %10.0f %12.0f %7.1fx %5.0fx %10.0f %6s%s\n", name, ours->second.ns,
                  theirs->second.ns, ratio, 25.0, mbs, eeg ? "600" : "",
                  ratio >= 25 && (!eeg || mbs >= 600) ? "" : "  missed");
    }
    std::printf(
        "\nGoogle's side: MessageToJsonString of Debian's protobuf 3.21 (its JSON converter,\n"
        "replaced in later versions), an -O2 build with debug checks compiled in.\n");
  }

 private:
  struct Figures {
    double ns = 0;
    double bytes_per_second = 0;
  };
  // Keyed by the full run name, for example "device_info/write/ours".
  std::map<std::string, Figures> times_;
  // Names whose median has been recorded, so that later iteration runs do not replace it.
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  register_case<McuApp, tech::quorvex::solvane::McuApp>("eeg_packet", eeg_packet());
  register_case<McuApp, tech::quorvex::solvane::McuApp>("device_info", device_info_response());
  register_case<AppMcu, tech::quorvex::solvane::AppMcu>("session_config", session_configuration());
  // Reached only once all three registrations have passed their document check.
  std::printf("both writers give the same documents\n");
  // The packet log's rendering of the same EEG packet, for reference.
  static const McuApp log_packet = eeg_packet();
  benchmark::RegisterBenchmark("eeg_packet/packet_log/ours", [](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(json::packet_log_json(json::PacketRef(&log_packet)));
  });
  // Called after registration. It reads the benchmark flags, such as a filter, and main returns 1
  // on any argument it does not know.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
