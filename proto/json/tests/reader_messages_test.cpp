// Whole messages read from JSON, and what they encode to on the wire.

#include <gtest/gtest.h>

#include "reader_case.hpp"
#include "solvane/proto/json/message_readers.hpp"

namespace solvane::proto::json {
namespace {

using testing::encoded;

TEST(ReaderMessages, SensorConfigBothSpellingsEncodeTheSame) {
  EXPECT_EQ(
      encoded<SensorConfig>(
          R"({"eegConfig": {"eegSubscription": true, "sampleRate": "EEG_SAMPLE_RATE_256HZ", "filter": 1}})"),
      "0A 07 08 01 10 80 02 18 01");
  EXPECT_EQ(encoded<SensorConfig>(
                R"({"eeg_config": {"eeg_subscription": true, "sample_rate": 256, "filter": "1"}})"),
            "0A 07 08 01 10 80 02 18 01");
}

}  // namespace
}  // namespace solvane::proto::json
