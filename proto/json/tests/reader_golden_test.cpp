// The reader against an independent writer: random messages of every kind the
// application gives as JSON, written by Google protobuf's JSON printer (with
// snake_case or lowerCamelCase keys, defaults printed or left out, enums by
// name or by number), must read back to the bytes Google encodes.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/golden/google_bridge.hpp"
#include "solvane/proto/golden/message_fill.hpp"
#include "solvane/proto/json/reader.hpp"
#include "solvane_golden.pb.h"
#include "writer_enums.hpp"

namespace solvane::proto::json {
namespace {

namespace gpb = google::protobuf;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Google's copy of the schema prefixes enum value names with the enum's name
// and renames the series' "descriptor", which its C++ classes reserve.
std::string to_our_dialect(std::string json) {
  for (const EnumDesc* e : all_enums()) replace_all(json, "\"" + std::string(e->name) + "_", "\"");
  replace_all(json, "\"descriptorField\":", "\"descriptor\":");
  replace_all(json, "\"descriptor_field\":", "\"descriptor\":");
  return json;
}

template <class M>
void read_what_google_writes(std::uint32_t seed) {
  golden::MessageFiller filler(seed, 60);
  M m = filler.template make<M>();
  std::mt19937 rng(seed);
  testing::name_enums(descriptor<M>(), &m, rng);

  const MessageDesc& desc = descriptor<M>();
  // Naming one generated class links the golden schema in, and with it the
  // pool entry of every message.
  const gpb::Descriptor* gd =
      tech::quorvex::solvane::SessionConfig::descriptor()->file()->pool()->FindMessageTypeByName(
          std::string(desc.full_name));
  ASSERT_NE(gd, nullptr) << desc.full_name;
  std::unique_ptr<gpb::Message> g(
      gpb::MessageFactory::generated_factory()->GetPrototype(gd)->New());
  golden::to_google(desc, &m, *g);

  gpb::util::JsonPrintOptions options;
  options.preserve_proto_field_names = seed % 2 == 0;
  options.always_print_primitive_fields = seed % 3 == 0;
  options.always_print_enums_as_ints = seed % 5 == 0;
  options.add_whitespace = seed % 7 == 0;
  std::string google_json;
  ASSERT_TRUE(gpb::util::MessageToJsonString(*g, &google_json, options).ok());
  const std::string json = to_our_dialect(google_json);

  SCOPED_TRACE(std::string(desc.name) + " seed " + std::to_string(seed) + "\n" + json);
  auto read = from_json<M>(json);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  const Bytes ours = encode(*read);
  EXPECT_EQ(std::string(ours.begin(), ours.end()), g->SerializeAsString());
}

TEST(ReaderGolden, ReadsWhatGooglesPrinterWrites) {
  for (std::uint32_t seed = 1; seed <= 80; ++seed) {
    read_what_google_writes<SessionConfig>(seed);
    read_what_google_writes<SensorConfig>(seed);
    read_what_google_writes<AlarmConfig>(seed);
    read_what_google_writes<AncSetting>(seed);
    read_what_google_writes<WearDetectionEvent>(seed);
    read_what_google_writes<SleepRecordUpload>(seed);
    read_what_google_writes<SleepSessionSummary>(seed);
    read_what_google_writes<SleepRecordUploadMetricSeries>(seed);
    read_what_google_writes<OtaData>(seed);
    read_what_google_writes<OtaWindow>(seed);
    read_what_google_writes<OtaPacket>(seed);
    read_what_google_writes<VolumeAdjust>(seed);
    read_what_google_writes<AudioFocusChange>(seed);
    read_what_google_writes<FactoryBtReq>(seed);
    read_what_google_writes<AudioResourceReq>(seed);
    read_what_google_writes<UiResourceReq>(seed);
    read_what_google_writes<BluetoothMediaControl>(seed);
    read_what_google_writes<FirmwareUpdateCheckResult>(seed);
    read_what_google_writes<ScreenDisplayReq>(seed);
    read_what_google_writes<DeviceInfoConfig>(seed);
  }
}

}  // namespace
}  // namespace solvane::proto::json
