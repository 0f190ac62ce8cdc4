// The BT chip's audio catalog, read page by page and checked page against
// page, with the one-shot list of older firmware as a fallback; and the
// delete that reads the catalog again afterwards.
//
// Threading: each operation runs as a task of the shared runtime (the
// operation of a Python awaitable), one request in flight at a time; any
// number run at once, for one device or several. No lock is held across an
// await.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "solvane/proto/messages.hpp"
#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"

namespace solvane::resource {

struct AudioCatalog {
  std::vector<proto::AudioResourceInfo> resources;  // in the order received
  std::uint32_t version = 0;
  std::uint32_t total_count = 0;
  bool legacy = false;  // from the one-shot list
  bool operator==(const AudioCatalog&) const = default;
};

// page_size must be 1 to 4 (else InvalidPageSize). ERR_INVALID_PARAM in the
// first pass starts a second one from offset 0; ERR_NOT_SUPPORTED reads the
// one-shot list when `allow_legacy_fallback`.
asio::awaitable<AudioResult<AudioCatalog>> fetch_audio_catalog(const DevicePort& port,
                                                               std::string device_id,
                                                               std::uint32_t page_size,
                                                               bool allow_legacy_fallback);

// {"version":V,"total_count":N,"resources":[...],"legacy":false}, or the
// JSON writer's text for a resource that cannot be written.
TextResult write_resource_list_json(const AudioCatalog& catalog);

// get_all_audio_resources: the catalog's JSON text.
asio::awaitable<TextResult> get_all_audio_resources(const DevicePort& port, std::string device_id,
                                                    std::uint32_t page_size,
                                                    bool allow_legacy_fallback);

// DELETE (5 s; the answer's state is not judged), then a catalog read whose
// failure is reported in the result: {"catalog":..,"catalog_error":..,
// "response":..} with every object's keys in byte order.
asio::awaitable<TextResult> delete_audio_resource(const DevicePort& port, std::string device_id,
                                                  std::uint32_t resource_id,
                                                  std::int32_t resource_type);

}  // namespace solvane::resource
