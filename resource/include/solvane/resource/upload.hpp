// An audio file to the BT chip: admission of one upload per device, the
// transfer (in windows of packets when the device opens a session, as plain
// chunks when it does not), the cancel on the device after a failure,
// progress reports and the catalog read after success.
//
// Threading: an upload runs as a task of the shared runtime (the operation
// of a Python awaitable) and calls its progress reporter on the worker that
// runs it. cancel_audio_upload and abandon_audio_upload are called from
// Python threads (cancel_audio_upload's caller, and the awaitable's cancel
// hook) while the upload runs on a runtime worker: they hold the lock of the
// running uploads only for a lookup and set atomic flags, which the upload
// reads at its check points. The lock is never held across an await or a
// report.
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

// What stops one upload, shared by the upload, its entry among the running
// uploads and its owner. The owner may make it, to abandon the upload later.
struct UploadSignals {
  // cancel_audio_upload: the transfer fails at its next check point, and
  // the upload ends on its failure path (the device cancel, "failed").
  std::atomic<bool> cancel{false};
  // abandon_audio_upload: nobody waits for the upload any more. From then on
  // it starts no request or write (one already under way may complete),
  // makes no report, and ends.
  std::atomic<bool> abandoned{false};
};
using UploadHandle = std::shared_ptr<UploadSignals>;

// upload_audio_resource: admits the upload (one per device id, the text as
// given), runs the transfer, and on failure cancels the session on the
// device (when one was opened) and reports "failed"; on success reads the
// catalog and resolves to {"response":..,"catalog":..,"catalog_error":..}.
// Abandoned, it stops where it stands and fails with "audio upload was
// cancelled"; dropped before it ends, it frees the device and sends nothing.
asio::awaitable<TextResult> upload_audio_resource(
    const DevicePort& port, std::string device_id, std::vector<std::uint8_t> data,
    AudioUploadParams params, ProgressReporter progress,
    UploadHandle handle = std::make_shared<UploadSignals>());

// For an upload whose owner is gone and which is about to be dropped (the
// runtime drops it only at its next suspension): stops it where it stands,
// frees its device now, and keeps it from being admitted if it has not
// been yet. Another upload of the device is left alone. A report already
// begun goes on: a reporter that must make none after this looks at
// `abandoned` under a lock that the caller of this holds too.
void abandon_audio_upload(const std::string& device_id, const UploadHandle& handle);

// Sets the cancel flag of the device's running upload; false when none runs.
bool cancel_audio_upload(const std::string& device_id);

}  // namespace solvane::resource
