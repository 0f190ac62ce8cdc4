// The BT chip's UI resource catalog, read page by page with one retry for
// the whole walk.
//
// Threading: the walk runs as a task of the shared runtime (the operation of
// a Python awaitable), one request in flight at a time; any number run at
// once.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"

namespace solvane::resource {

// get_all_ui_resources: the collected catalog as the JSON text of a
// UiResourceListPage ({"resources":[...],"version":V,"totalCount":N}), or
// the text of the first failure after the retry was used.
asio::awaitable<TextResult> get_all_ui_resources(const DevicePort& port, std::string device_id,
                                                 std::uint32_t page_size);

}  // namespace solvane::resource
