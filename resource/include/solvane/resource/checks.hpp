// The argument checks of the resource functions, made at the call before
// anything is started: a refused call sends nothing and reports nothing.
// Each refusal is the text that the caller raises as ValueError. Plain
// functions: any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace solvane::resource {

// A catalog page of 1 to 4 resources, for either catalog: "page_size must be
// from 1 to 4".
std::expected<void, std::string> check_page_size(std::uint32_t page_size);

// An audio resource type from 1 to 4: 0 gives "audio resource type must be
// RECOVERY_MUSIC(1), WAKE_MUSIC(2), PROMPT_SOUND(3), or TRANSITION(4)", any
// other value "invalid audio resource type".
std::expected<void, std::string> check_audio_type(std::int32_t resource_type);

// An upload's arguments, the first refusal in this order: the file ("file_data
// cannot be empty"), the chunk size ("chunk_size must be from 1 to 512"),
// the resource type (check_audio_type).
std::expected<void, std::string> check_upload(std::span<const std::uint8_t> file,
                                              std::uint64_t chunk_size, std::int32_t resource_type);

}  // namespace solvane::resource
