// The upload message between protobuf bytes and JSON text, as the Python
// functions expose it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/record/container.hpp"
#include "solvane/record/upload_conversions.hpp"
#include "solvane/testing/hex.hpp"
#include "solvane/testing/svnr_writer.hpp"

namespace solvane::record {
namespace {

using proto::Bytes;
using proto::SleepRecordUpload;
using ::solvane::testing::hex;

// Encodes the message to bytes with the generated codec, then turns the bytes into JSON with the
// function under test; a failure becomes "error: ..." text so that the comparison shows it.
std::string json_of(const SleepRecordUpload& u) {
  auto text = decode_sleep_record_upload_protobuf(proto::encode_sleep_record_upload(u));
  return text ? *text : "error: " + text.error();
}

// Unset submessages and a false dataComplete are left out, while a present but empty submessage
// writes {}. Keys use camelCase names and follow field order. startTimeMs comes out as the string
// "900", while recordId and elapsedMs are numbers.
TEST(UploadConversions, KeysAppearOnlyUnderTheirCondition) {
  struct Case {
    const char* name;
    SleepRecordUpload upload;
    const char* json;
  };
  const Case cases[] = {
      {"nothing", {}, "{}"},
      {"data complete", {.data_complete = true}, R"({"dataComplete":true})"},
      {"record id only",
       {.metadata = proto::SleepRecordUploadMetadata{.record_id = 5}},
       R"({"metadata":{"recordId":5}})"},
      {"empty metadata", {.metadata = proto::SleepRecordUploadMetadata{}}, R"({"metadata":{}})"},
      {"metadata in field order",
       {.metadata = proto::SleepRecordUploadMetadata{.record_id = 1,
                                                     .record_schema_version = 1,
                                                     .serial_number = "S",
                                                     .timezone = "UTC"}},
       R"({"metadata":{"recordId":1,"recordSchemaVersion":1,"serialNumber":"S","timezone":"UTC"}})"},
      {"all keys in order",
       {.metadata = proto::SleepRecordUploadMetadata{},
        .session_config = proto::SessionConfig{},
        .summary = proto::SleepSessionSummary{.start_time_ms = 900},
        .metric_series = {{}},
        .events = {{.elapsed_ms = 3, .event = proto::SleepSensorFaultEvent{}}},
        .data_complete = true},
       R"({"metadata":{},"sessionConfig":{},"summary":{"startTimeMs":"900"},"metricSeries":[{}],)"
       R"("events":[{"elapsedMs":3,"sensorFault":{}}],"dataComplete":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_of(c.upload), c.json);
  }
}

// "{}" gives zero bytes, white space around the value is accepted, and the snake_case name
// "data_complete" is read although the output uses "dataComplete".
TEST(UploadConversions, JsonToBytes) {
  auto empty = encode_sleep_record_upload_protobuf("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto spaced = encode_sleep_record_upload_protobuf(" \t\r\n{\"data_complete\":true}\n ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, hex("30 01"));

  struct Case {
    const char* json;
    const char* error;
  };
  // The column in each message is where parsing stopped: 0 for empty text, else the one-based
  // position of the first extra character after a complete value.
  const Case refused[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.json);
    auto r = encode_sleep_record_upload_protobuf(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A top-level array is refused as well; only the position part of its message is checked.
  auto array = encode_sleep_record_upload_protobuf("[]");
  ASSERT_FALSE(array);
  EXPECT_NE(array.error().find(" at line 1 column "), std::string::npos) << array.error();
}

TEST(UploadConversions, BytesToJsonFailures) {
  // A cut-off message fails to decode; only the fixed prefix of the text is checked.
  auto truncated = decode_sleep_record_upload_protobuf(hex("0A 05 08"));
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().starts_with("failed to decode Protobuf message: "))
      << truncated.error();
  // An enum number without a name cannot be written as JSON.
  const Bytes unnamed =
      proto::encode_sleep_record_upload({.summary = proto::SleepSessionSummary{.end_reason = 99}});
  // The bytes encode without trouble, but writing JSON needs the enum's name, so 99 fails with the
  // text shown.
  auto text = decode_sleep_record_upload_protobuf(unnamed);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Invalid variant 99");
}

// A decoded record goes to JSON and back to the very same bytes.
TEST(UploadConversions, DecodedRecordRoundTrips) {
  // A record from the test writer is decoded to upload bytes. The round trip then asserts that
  // JSON written from those bytes parses back to identical bytes, which needs both directions to
  // keep every field.
  auto bytes = decode_svnb_record(testing::svnr::valid_record(9).write(), 9, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto json = decode_sleep_record_upload_protobuf(bytes->bytes());
  ASSERT_TRUE(json) << json.error();
  auto back = encode_sleep_record_upload_protobuf(*json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(std::ranges::equal(*back, bytes->bytes()));
}

}  // namespace
}  // namespace solvane::record
