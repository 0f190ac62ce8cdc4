// The display texts of the audio resource errors and of transfer states.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "solvane/proto/enum_text.hpp"
#include "solvane/resource/errors.hpp"

namespace solvane::resource {
namespace {

using E = AudioUploadError;

// Each case pairs one error alternative with the exact text message() must give. The Request case
// carries a nested engine error's text through unchanged. The page size 4294967295 checks that the
// largest uint32 prints whole, and the offset 4294967296 checks that a value past 32 bits is not
// wrapped.
TEST(AudioUploadError, DisplayTexts) {
  struct Case {
    AudioUploadError error;
    const char* text;
  };
  const Case cases[] = {
      {{E::Request{engine::RequestError{
           engine::RequestError::ResponseError{engine::RequestTarget::BT, 12, "dev", "ERR_BUSY"}}}},
       "BT response error ERR_BUSY device=dev msgId=12"},
      {{E::UploadAlreadyActive{"AA:BB"}},
       "another audio upload is already active for device AA:BB"},
      {{E::EmptyFile{}}, "audio resource file cannot be empty"},
      {{E::FileTooLarge{}}, "audio resource file exceeds the protocol uint32 size limit"},
      {{E::InvalidResourceType{}}, "invalid audio resource type"},
      {{E::InvalidPageSize{4294967295u}},
       "invalid audio resource page size 4294967295; expected 1 through 4"},
      {{E::MissingResponse{}}, "device returned no audio resource response"},
      {{E::InvalidCatalogMetadata{"missing page"}},
       "device returned invalid audio catalog metadata: missing page"},
      {{E::UnexpectedTransferState{"DELETED"}},
       "device returned unexpected audio transfer state DELETED"},
      {{E::TransferFailed{}}, "device reported audio transfer failure"},
      {{E::OffsetBeyondFile{4294967296ull, 10}},
       "audio upload offset 4294967296 exceeds file size 10"},
      {{E::RetransmitLimit{}}, "device repeatedly requested audio retransmission"},
      {{E::UploadTimedOut{}}, "audio upload timed out"},
      {{E::UploadCancelled{}}, "audio upload was cancelled"},
      {{E::BleWriteFailed{"link lost"}}, "BLE write failed: link lost"},
      {{E::RequestTooLarge{{70126}}},
       "request too large for one frame: 70126 bytes of payload, the limit is 65535"},
  };
  // A wrong text fails only its own case, so a single run lists every mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(AudioUploadError, TransferStateNames) {
  const char* names[] = {
      "NONE",         "READY",           "RECEIVING",       "COMPLETED", "FAILED",   "DELETED",
      "WINDOW_READY", "NEED_RETRANSMIT", "WINDOW_ACCEPTED", "VERIFYING", "CANCELLED"};
  // Formats the value through the enum's descriptor, so a known value gives its name and any other
  // value gives its number.
  auto transfer_state_name = [](std::int32_t s) {
    return fmt::to_string(proto::enum_text(proto::ResourceTransferState::descriptor(), s));
  };
  // names is indexed by the value, so its order must follow the enum's values 0 through 10.
  for (std::int32_t s = 0; s <= 10; ++s) EXPECT_EQ(transfer_state_name(s), names[s]);
  // 11, just past the last name, and negative values fall back to plain decimal; INT32_MIN checks
  // that the sign is kept without overflow.
  EXPECT_EQ(transfer_state_name(11), "11");
  EXPECT_EQ(transfer_state_name(-3), "-3");
  EXPECT_EQ(transfer_state_name(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace solvane::resource
