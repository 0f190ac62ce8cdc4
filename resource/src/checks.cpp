/*
 * Plain range checks on the Python arguments, each returning nothing or the refusal text;
 * check_upload tests the file, then the chunk size, then the type, so only the first refusal is
 * reported.
 */
#include "solvane/resource/checks.hpp"

namespace solvane::resource {

std::expected<void, std::string> check_page_size(std::uint32_t page_size) {
  if (page_size < 1 || page_size > 4) return std::unexpected("page_size must be from 1 to 4");
  return {};
}

std::expected<void, std::string> check_audio_type(std::int32_t resource_type) {
  // Zero gets the message listing the valid values; any other value outside 1 to 4, such as -1 or
  // 5, gets the generic message.
  if (resource_type == 0) {
    return std::unexpected(
        "audio resource type must be RECOVERY_MUSIC(1), WAKE_MUSIC(2), PROMPT_SOUND(3), or "
        "TRANSITION(4)");
  }
  if (resource_type < 1 || resource_type > 4) return std::unexpected("invalid audio resource type");
  return {};
}

std::expected<void, std::string> check_upload(std::span<const std::uint8_t> file,
                                              std::uint64_t chunk_size,
                                              std::int32_t resource_type) {
  if (file.empty()) return std::unexpected("file_data cannot be empty");
  if (chunk_size < 1 || chunk_size > 512)
    return std::unexpected("chunk_size must be from 1 to 512");
  return check_audio_type(resource_type);
}

}  // namespace solvane::resource
