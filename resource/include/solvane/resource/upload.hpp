// An audio file to the BT chip: admission of one upload per device, the
// transfer (in windows of packets when the device opens a session, as plain
// chunks when it does not), the cancel on the device after a failure,
// progress reports and the catalog read after success.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "solvane/proto/messages.hpp"
#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"

namespace solvane::resource {

struct AudioUploadParams {
  std::string display_name;
  std::uint64_t chunk_size = 480;
  std::int32_t resource_type = 0;
  std::uint32_t resource_id = 0;
  std::uint32_t relaxation_seconds = 0;
  std::uint32_t entrainment_seconds = 0;
  std::uint32_t stabilization_seconds = 0;
  std::uint32_t wakeup_seconds = 0;
};

// One report: ("preparing" | "transferring" | "completed" | "failed").
struct UploadProgress {
  double fraction = 0.0;
  std::string state;
  std::string message;
  bool operator==(const UploadProgress&) const = default;
};
// Called at once on the thread that runs the upload; must not throw.
using ProgressReporter = std::function<void(const UploadProgress&)>;

// What the transfer learns from the device and the upload needs after a
// failure: the session it opened and the resource id it assigned.
struct UploadSlots {
  std::uint32_t session_id = 0;
  std::uint32_t resource_id = 0;
};

// The transfer alone: start, windows or chunks, finish. Looks at `cancel`
// before each window, each attempt of a window and each chunk, and at the
// 600 s deadline (port.now) before each window and each chunk. Ends with
// the device's COMPLETED answer.
asio::awaitable<AudioResult<proto::AudioResourceResp>> transfer_audio_resource(
    const DevicePort& port, std::string device_id, std::span<const std::uint8_t> data,
    const AudioUploadParams& params, const std::atomic<bool>& cancel,
    const ProgressReporter& progress, UploadSlots& slots);

// The cancel flag of one upload. Its caller may make it, to abandon the
// upload later.
using UploadFlag = std::shared_ptr<std::atomic<bool>>;

// upload_audio_resource: admits the upload (one per device id, the text as
// given), runs the transfer, and on failure cancels the session on the
// device (when one was opened) and reports "failed"; on success reads the
// catalog and resolves to {"response":..,"catalog":..,"catalog_error":..}.
// Dropped before it ends, it frees the device and sends nothing.
asio::awaitable<TextResult> upload_audio_resource(
    const DevicePort& port, std::string device_id, std::vector<std::uint8_t> data,
    AudioUploadParams params, ProgressReporter progress,
    UploadFlag flag = std::make_shared<std::atomic<bool>>(false));

// For an upload that is about to be dropped: frees its device now, rather
// than when its frame is destroyed on a runtime thread, and keeps it from
// being admitted if it has not been yet. Another upload of the device is
// left alone.
void abandon_audio_upload(const std::string& device_id, const UploadFlag& flag);

// Sets the cancel flag of the device's running upload; false when none runs.
bool cancel_audio_upload(const std::string& device_id);

}  // namespace solvane::resource
