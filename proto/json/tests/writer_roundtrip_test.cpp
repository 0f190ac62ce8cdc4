// What the writer writes, the reader reads back unchanged: random messages of
// every kind the application gives as JSON.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "solvane/proto/golden/message_fill.hpp"
#include "solvane/proto/json/reader.hpp"
#include "solvane/proto/json/writer.hpp"
#include "solvane/proto/messages.hpp"
#include "writer_enums.hpp"

namespace solvane::proto::json {
namespace {

// Builds one message of type M from the seed, names its enum fields, writes it as JSON and reads
// the text back. The read message must equal the original. Each failure prints the JSON text.
template <class M>
void round_trip(std::uint32_t seed) {
  golden::MessageFiller filler(seed, 60);
  M m = filler.template make<M>();
  std::mt19937 rng(seed);
  testing::name_enums(descriptor<M>(), &m, rng);
  // The trace carries the type name and seed, so a failed assertion below points to one type and
  // one seed.
  SCOPED_TRACE(std::string(descriptor<M>().name) + " seed " + std::to_string(seed));
  const auto text = to_json_string(m);
  ASSERT_TRUE(text) << text.error().message();
  const auto back = from_json<M>(*text);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << *text;
  EXPECT_TRUE(*back == m) << *text;
}

TEST(JsonWriteRoundTrip, ReaderTakesBackWhatTheWriterWrites) {
  // Seeds 1 to 60 for each of the 19 message types gives 1140 round trips.
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    round_trip<SessionConfig>(seed);
    round_trip<SensorConfig>(seed);
    round_trip<AlarmConfig>(seed);
    round_trip<AncSetting>(seed);
    round_trip<WearDetectionEvent>(seed);
    round_trip<SleepRecordUpload>(seed);
    round_trip<SleepRecordUploadMetricSeries>(seed);
    round_trip<OtaWindow>(seed);
    round_trip<OtaPacket>(seed);
    round_trip<OtaData>(seed);
    round_trip<AudioResourceReq>(seed);
    round_trip<UiResourceReq>(seed);
    round_trip<VolumeAdjust>(seed);
    round_trip<AudioFocusChange>(seed);
    round_trip<FactoryBtReq>(seed);
    round_trip<BluetoothMediaControl>(seed);
    round_trip<DeviceInfoConfig>(seed);
    round_trip<ScreenDisplayReq>(seed);
    round_trip<FirmwareUpdateCheckResult>(seed);
  }
}

}  // namespace
}  // namespace solvane::proto::json
