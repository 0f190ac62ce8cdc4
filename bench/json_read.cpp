// Reading JSON into messages: our typed pull reader against Google protobuf's
// JsonStringToMessage on the same text. Before timing, both reads are encoded
// and must give the same bytes. Prints the ratio Google/ours per message.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/json/message_readers.hpp"
#include "solvane/support/base64.hpp"
#include "solvane_golden.pb.h"

namespace {

using namespace solvane::proto;

// Google's copy of the schema prefixes enum value names with the enum's name,
// and calls the series' descriptor "descriptor_field" (protoc's C++ code
// reserves "descriptor").
struct Dialect {
  // Picks which spelling of the schema a text is written for; main builds one text of each.
  bool google = false;
  std::string descriptor_key() const { return google ? "descriptorField" : "descriptor"; }
  // Returns the enum value as a quoted JSON string; for Google, the enum's name and an underscore
  // go in front. name("AncMode", "ANC_MODE_ON") gives "ANC_MODE_ON" plainly and
  // "AncMode_ANC_MODE_ON" for Google.
  std::string name(std::string_view enumeration, std::string_view value) const {
    std::string out = "\"";
    if (google) {
      out += enumeration;
      out += '_';
    }
    out += value;
    out += '"';
    return out;
  }
};

// The alarm has no enum fields, so the dialect is unused and both texts get the same alarm object;
// only alarmId varies.
std::string alarm(const Dialect&, int id) {
  return R"({"alarmId":)" + std::to_string(id) +
         R"(,"enabled":true,"hour":6,"minute":45,"repeatDaysBitmask":31,"ringtoneId":3,)"
         R"("snoozeCount":2,"snoozeIntervalMin":9,"vibrationEnabled":true})";
}

// Builds the same session configuration in either dialect; only the enum strings differ. There are
// two tracks of four slices each. audioId is 100 times the track plus the slice index, so track
// 2's last slice is 203, and only each track's second slice loops.
std::string session_config(const Dialect& d) {
  std::string s = R"({"mode":)" + d.name("SessionMode", "SESSION_MODE_NAP_RECOVERY") +
                  R"(,"durationMinutes":25,"audio":{"musicVolume":60,"promptVolume":40,)"
                  R"("anc":{"mode":)" +
                  d.name("AncMode", "ANC_MODE_ON") + R"(,"level":)" +
                  d.name("AncLevel", "ANC_LEVEL_MEDIUM") +
                  R"(},"voicePromptEnabled":true,"audioTracks":[)";
  const char* stages[] = {"AUDIO_INTERVENTION_RELAXATION", "AUDIO_INTERVENTION_ENTRAINMENT",
                          "AUDIO_INTERVENTION_STABILIZATION", "AUDIO_INTERVENTION_WAKEUP"};
  for (int t = 1; t <= 2; ++t) {
    if (t > 1) s += ',';
    s += R"({"trackId":)" + std::to_string(t) + R"(,"volume":50,"audioSlices":[)";
    for (int i = 0; i < 4; ++i) {
      if (i) s += ',';
      s += R"({"audioId":)" + std::to_string(100 * t + i) + R"(,"stage":)" +
           d.name("AudioInterventionStage", stages[i]) + (i == 1 ? R"(,"loop":true)" : "") +
           R"(,"maxDurationSeconds":300})";
    }
    s += "]}";
  }
  // The wake alarm reuses alarm() with id 1.
  s += R"(],"defaultMusicId":101},"wake":{"wakeMusicId":7,"fadeInSeconds":30,)"
       R"("retryIntervalSeconds":60,"maxRetries":3,"smartWakeupEnabled":true},)"
       R"("pauseTimeoutSeconds":600,"display":{"showDuringSession":true,"themeResourceId":4,)"
       R"("brightness":70,"screenTimeoutSeconds":15},"playbackMode":)" +
       d.name("PlaybackMode", "PLAYBACK_MODE_OFFLINE") + R"(,"wakeupMode":)" +
       d.name("WakeupMode", "WAKEUP_MODE_ALARM") + R"(,"wakeupAlarm":)" + alarm(d, 1) +
       R"(,"wearDetectionTimeoutSeconds":120})";
  return s;
}

// Base64 of `n` pseudo-random bytes.
std::string base64_of(std::size_t n, std::uint32_t seed) {
  // The same seed gives the same bytes in both dialects, so both readers must decode identical
  // binary fields. Each step keeps bits 16 to 23 of the state.
  std::vector<std::uint8_t> bytes(n);
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((x >> 16) & 0xFF);
  }
  return solvane::support::base64(bytes);
}

// A 25-minute nap: six metric series of one sample a second, 24 events.
std::string sleep_record_upload(const Dialect& d) {
  // The 64-bit times are quoted, the way the protobuf JSON mapping writes 64-bit integers.
  std::string s =
      R"({"metadata":{"recordId":1042,"recordSchemaVersion":2,"serialNumber":"SVN2K4A00123456",)"
      R"("firmwareVersion":"2.4.17","appVersion":"1.8.0","appPackage":"tech.quorvex.solvane.app",)"
      R"("timezone":"Europe/Berlin"},"sessionConfig":)" +
      session_config(d) + R"(,"summary":{"type":)" + d.name("SessionType", "SESSION_TYPE_FORMAL") +
      R"(,"startTimeMs":"1765700000000","endTimeMs":"1765701500000","totalSeconds":1500,)"
      R"("effectiveSeconds":1380,"pauseCount":1,"endReason":)" +
      d.name("EndReason", "END_REASON_DURATION_REACHED") +
      R"(,"recoveryScore":{"score":82,"level":)" + d.name("RecoveryLevel", "RECOVERY_LEVEL_GOOD") +
      R"(,"restEffectiveness":80,"wakeupAlertness":75,"sessionReliability":90},)"
      R"("stageSummary":{"awakeSeconds":120,"relaxingSeconds":300,"lightSleepSeconds":780,)"
      R"("deepRestSeconds":300},"averageHrvRmssdMs":48,"earphoneState":)" +
      d.name("EarphoneState", "EARPHONE_STATE_OK") + R"(,"wakeStatus":)" +
      d.name("WakeStatus", "WAKE_STATUS_CONFIRMED") + R"(,"sleepOnset":{"status":)" +
      d.name("SleepOnsetStatus", "SLEEP_ONSET_STATUS_DETECTED") +
      R"(,"elapsedMs":240000,"algorithmVersion":3}},"metricSeries":[)";
  const char* types[] = {"SLEEP_METRIC_HR_X10",       "SLEEP_METRIC_SPO2_PERCENT",
                         "SLEEP_METRIC_HRV_RMSSD_MS", "SLEEP_METRIC_SLEEP_STAGE",
                         "SLEEP_METRIC_POSTURE",      "SLEEP_METRIC_EEG_QUALITY"};
  // Series 0 and 2 are wide: 16-bit little-endian samples with scale denominator 10, so 1500
  // samples take 3000 value bytes. The other series use one byte per sample. The 188-byte bitmap
  // is 1500 divided by 8, rounded up. Each series and field gets its own seed, so no two blobs
  // match.
  for (int i = 0; i < 6; ++i) {
    if (i) s += ',';
    const bool wide = i == 0 || i == 2;
    s += R"({")" + d.descriptor_key() + R"(":{"type":)" + d.name("SleepMetricType", types[i]) +
         R"(,"unit":"u","scaleNumerator":1,"scaleDenominator":)" + (wide ? "10" : "1") +
         R"(,"encoding":)" +
         d.name("SleepMetricEncoding",
                wide ? "SLEEP_METRIC_ENCODING_UINT16_LE" : "SLEEP_METRIC_ENCODING_UINT8") +
         R"(},"startElapsedMs":0,"periodMs":1000,"sampleCount":1500,"values":")" +
         base64_of(wide ? 3000 : 1500, 7u + static_cast<std::uint32_t>(i)) +
         R"(","validBitmap":")" + base64_of(188, 99u + static_cast<std::uint32_t>(i)) + R"("})";
  }
  s += R"(],"events":[)";
  // Twenty-four events cycle through three kinds by i modulo 3: state transition, sensor fault,
  // then wear detection. Each sits 500 ms past a whole minute, so event 23 is at 1,380,500 ms.
  for (int i = 0; i < 24; ++i) {
    if (i) s += ',';
    s += R"({"elapsedMs":)" + std::to_string(60000 * i + 500);
    if (i % 3 == 0) {
      s += R"(,"stateTransition":{"from":)" + d.name("SessionState", "SESSION_STATE_MONITORING") +
           R"(,"to":)" + d.name("SessionState", "SESSION_STATE_PAUSED") + "}}";
    } else if (i % 3 == 1) {
      s += R"(,"sensorFault":{"sensor":2,"errorCode":-7}})";
    } else {
      s += R"(,"wearDetection":{"state":)" +
           d.name("WearDetectionState", "WEAR_DETECTION_STATE_WORN") + R"(,"ppgContact":)" +
           d.name("PpgContact", "PPG_CONTACT_ON") + R"(,"eegStatus":{"signalQuality":)" +
           d.name("EegQuality", "EEG_SIGNAL_AMPLITUDE_TOO_SMALL") + R"(},"confidence":90}})";
    }
  }
  s += R"(],"dataComplete":true})";
  return s;
}

// Both readers take their text and encode to the same bytes, or we stop.
template <class M, class Golden>
void check_same_bytes(const std::string& ours, const std::string& google) {
  // Each reader gets its own dialect's text. A failed read on either side, or different encodings
  // of the two results, stops the program before anything is timed. When only Google's read fails,
  // our side is printed as ok.
  auto m = json::from_json<M>(ours);
  Golden g;
  const auto status = google::protobuf::util::JsonStringToMessage(google, &g);
  if (!m || !status.ok()) {
    std::fprintf(stderr, "read failed: %s / %s\n", m ? "ok" : m.error().to_string().c_str(),
                 status.ToString().c_str());
    std::exit(1);
  }
  const Bytes a = encode(*m);
  const std::string b = g.SerializeAsString();
  if (std::string(a.begin(), a.end()) != b) {
    std::fprintf(stderr, "encodings differ for %s\n", Golden::descriptor()->name().c_str());
    std::exit(1);
  }
}

// Decodes into a fresh message each iteration. Throughput counts JSON text bytes, and json_bytes
// records the text size in the table.
template <class M>
void ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto m = json::from_json<M>(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["json_bytes"] = static_cast<double>(text.size());
}

template <class Golden>
void google_json(benchmark::State& state, const std::string& text) {
  // One message is reused across iterations. Clear empties it so each read starts from an empty
  // message, as a fresh one would, while protobuf keeps the allocations already made.
  Golden g;
  for (auto _ : state) {
    g.Clear();
    auto status = google::protobuf::util::JsonStringToMessage(text, &g);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["json_bytes"] = static_cast<double>(text.size());
}

namespace golden = tech::quorvex::solvane;

// Prints the usual table, then how many times faster our reader is than
// Google's for each message (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Runs that reported an error are skipped. An iteration run stores its time until a median for
    // the same name arrives. After that the median holds, and later iteration runs no longer
    // overwrite it. Without repetitions, the plain run is what the ratio uses.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const std::string name = r.run_name.str();
      if (median || (r.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        ns_[name] = r.GetAdjustedRealTime();
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Looks up the names that main registered. A message is skipped if either side is missing from
  // the results, as when a filter leaves one out, or if our time is not positive, which also
  // avoids dividing by zero. The goal is for Google to be at least 15 times slower: 30000 ns
  // against 1500 ns prints 20.0x with no mark.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-18s %10s %12s %8s %6s\n", "message", "ours ns", "google ns", "ratio", "goal");
    for (const char* name : {"SessionConfig", "SleepRecordUpload"}) {
      const auto ours = ns_.find(std::string("read/") + name + "/ours");
      const auto theirs = ns_.find(std::string("read/") + name + "/google");
      if (ours == ns_.end() || theirs == ns_.end() || ours->second <= 0) continue;
      const double ratio = theirs->second / ours->second;
      std::printf("%-18s %10.0f %12.0f %7.1fx %5.0fx%s\n", name, ours->second, theirs->second,
                  ratio, 15.0, ratio >= 15 ? "" : "  missed");
    }
    std::printf(
        "\nGoogle's side: JsonStringToMessage of Debian's protobuf 3.21 (its JSON converter,\n"
        "replaced in later versions), an -O2 build with debug checks compiled in.\n");
  }

 private:
  // Time per message in ns, keyed by full benchmark name.
  std::map<std::string, double> ns_;
  // Names whose median has been recorded, so iteration runs cannot replace it.
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // One text per dialect for each message. Both are checked to give the same bytes before any
  // benchmark is registered.
  const Dialect plain, google{true};
  const std::string config = session_config(plain), config_g = session_config(google);
  const std::string upload = sleep_record_upload(plain), upload_g = sleep_record_upload(google);
  check_same_bytes<SessionConfig, golden::SessionConfig>(config, config_g);
  check_same_bytes<SleepRecordUpload, golden::SleepRecordUpload>(upload, upload_g);
  std::printf("both readers give the same bytes for both texts\n");

  // Names follow read/<message>/<side>, the pattern that Finalize looks up. Each text is passed to
  // its benchmark function as an extra argument.
  benchmark::RegisterBenchmark("read/SessionConfig/ours", ours<SessionConfig>, config);
  benchmark::RegisterBenchmark("read/SessionConfig/google", google_json<golden::SessionConfig>,
                               config_g);
  benchmark::RegisterBenchmark("read/SleepRecordUpload/ours", ours<SleepRecordUpload>, upload);
  benchmark::RegisterBenchmark("read/SleepRecordUpload/google",
                               google_json<golden::SleepRecordUpload>, upload_g);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
