// The checks made at the call: each refusal's text, and in an upload the
// first refusal in the order file, chunk size, type.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "solvane/resource/checks.hpp"

namespace solvane::resource {
namespace {

constexpr const char* kTypeZero =
    "audio resource type must be RECOVERY_MUSIC(1), WAKE_MUSIC(2), PROMPT_SOUND(3), or "
    "TRANSITION(4)";

std::string refusal(const std::expected<void, std::string>& check) {
  return check ? "" : check.error();
}

TEST(Checks, PageSizeIsOneToFour) {
  for (std::uint32_t size : {1u, 4u}) EXPECT_EQ(refusal(check_page_size(size)), "");
  for (std::uint32_t size : {0u, 5u, 4294967295u}) {
    EXPECT_EQ(refusal(check_page_size(size)), "page_size must be from 1 to 4");
  }
}

TEST(Checks, UploadRefusesTheFirstWrongArgument) {
  struct Case {
    std::size_t file_size;
    std::uint64_t chunk_size;
    std::int32_t type;
    const char* refusal;
  };
  const Case cases[] = {
      {1, 1, 1, ""},
      {1, 512, 4, ""},
      // Everything wrong: the file comes first, then the chunk size.
      {0, 0, 0, "file_data cannot be empty"},
      {1, 0, 0, "chunk_size must be from 1 to 512"},
      {1, 513, -1, "chunk_size must be from 1 to 512"},
      {1, std::numeric_limits<std::uint64_t>::max(), 1, "chunk_size must be from 1 to 512"},
      {1, 480, 0, kTypeZero},
      {1, 480, 5, "invalid audio resource type"},
      {1, 480, -1, "invalid audio resource type"},
      {1, 480, std::numeric_limits<std::int32_t>::min(), "invalid audio resource type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file_size << " " << c.chunk_size << " " << c.type);
    const std::vector<std::uint8_t> file(c.file_size, 7);
    EXPECT_EQ(refusal(check_upload(file, c.chunk_size, c.type)), c.refusal);
  }
  // The delete checks the type alone.
  EXPECT_EQ(refusal(check_audio_type(0)), kTypeZero);
  EXPECT_EQ(refusal(check_audio_type(3)), "");
}

}  // namespace
}  // namespace solvane::resource
