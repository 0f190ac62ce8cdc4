// Audio and UI resources on the headband's BT chip: the catalogs, the audio
// upload with its progress callback, its cancel, and delete. The work and
// the checks are the resource component's; this file converts the
// arguments, raises the checks' refusals and connects the work to the device
// link.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/bridge.hpp"
#include "module/declarations.hpp"
#include "module/delivery.hpp"
#include "module/functions.hpp"
#include "solvane/link/link.hpp"
#include "solvane/resource/audio_catalog.hpp"
#include "solvane/resource/checks.hpp"
#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"
#include "solvane/resource/ui_catalog.hpp"
#include "solvane/resource/upload.hpp"

namespace solvane::py::functions {
namespace {

// Requests, packets and chunks all end in the link's write with a response
// and one retry.
const resource::DevicePort& device_port() {
  static const auto* port = new resource::DevicePort{.write = link::write_path()};
  return *port;
}

bridge::Operation text_operation(asio::awaitable<resource::TextResult> op) {
  auto result = co_await std::move(op);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{std::move(result.error())}));
  co_return bridge::Value(std::move(*result));
}

// False with ValueError set when the check refused.
bool passed(const std::expected<void, std::string>& check) {
  if (check) return true;
  PyErr_SetString(PyExc_ValueError, check.error().c_str());
  return false;
}

// progress_callback(device_id, fraction, state, message) under the
// interpreter lock, on the thread that runs the upload; none once the
// upload is abandoned.
resource::ProgressReporter progress_reporter(std::optional<args::Callable> callback,
                                             std::string device_id, resource::UploadHandle upload) {
  if (!callback) return {};
  auto held = std::make_shared<HeldRef>(std::move(callback->object));
  return [held, device_id = std::move(device_id),
          upload = std::move(upload)](const resource::UploadProgress& report) {
    deliver(*held, [&]() -> Ref {
      // Looked at under the interpreter lock, which the cancel hook holds
      // too: a report racing the cancel is made whole before it or not at
      // all, never after the caller's await has raised CancelledError.
      if (upload->abandoned.load()) return {};
      return pack(device_id, report.fraction, report.state, report.message);
    });
  };
}

}  // namespace

PyObject* get_all_audio_resources(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::get_all_audio_resources, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, page_size, allow_legacy_fallback] = *bound;
  if (!passed(resource::check_page_size(page_size))) return nullptr;
  return bridge::start(text_operation(resource::get_all_audio_resources(
      device_port(), std::move(device_id), page_size, allow_legacy_fallback)));
}

PyObject* upload_audio_resource(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::upload_audio_resource, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, resource_id, resource_type, file_data, display_name, relaxation_seconds,
         entrainment_seconds, stabilization_seconds, wakeup_seconds, chunk_size,
         progress_callback] = *bound;
  if (!passed(resource::check_upload(file_data.bytes, chunk_size, resource_type))) return nullptr;
  resource::AudioUploadParams params{
      .display_name = std::move(display_name),
      .chunk_size = chunk_size,
      .resource_type = resource_type,
      .resource_id = resource_id,
      .relaxation_seconds = relaxation_seconds,
      .entrainment_seconds = entrainment_seconds,
      .stabilization_seconds = stabilization_seconds,
      .wakeup_seconds = wakeup_seconds,
  };
  auto upload = std::make_shared<resource::UploadSignals>();
  auto progress = progress_reporter(std::move(progress_callback), device_id, upload);
  std::vector<std::uint8_t> file(file_data.bytes.begin(), file_data.bytes.end());
  file_data.bytes = {};  // the upload holds the file once
  // A cancelled awaitable stops its upload where it stands (the runtime
  // drops the operation only at its next suspension, and a step may run
  // long before that) and frees the device at once, so that the caller can
  // start the next upload without waiting for the operation to unwind. It
  // does so within the future's cancel(): asyncio's done callback waits for
  // the loop's next turn, and the upload would run on until then.
  auto abandon = [device_id, upload] { resource::abandon_audio_upload(device_id, upload); };
  return bridge::start_stopped_at_cancel(text_operation(resource::upload_audio_resource(
                                             device_port(), std::move(device_id), std::move(file),
                                             std::move(params), std::move(progress), upload)),
                                         std::move(abandon));
}

PyObject* cancel_audio_upload(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::cancel_audio_upload, args, kwargs);
  if (!bound) return nullptr;
  bridge::settle_cancelled();  // an upload whose awaitable was cancelled is not running
  return PyBool_FromLong(resource::cancel_audio_upload(std::get<0>(*bound)) ? 1 : 0);
}

PyObject* delete_audio_resource(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::delete_audio_resource, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, resource_id, resource_type] = *bound;
  if (!passed(resource::check_audio_type(resource_type))) return nullptr;
  return bridge::start(text_operation(resource::delete_audio_resource(
      device_port(), std::move(device_id), resource_id, resource_type)));
}

PyObject* get_all_ui_resources(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::get_all_ui_resources, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, page_size] = *bound;
  if (!passed(resource::check_page_size(page_size))) return nullptr;
  return bridge::start(text_operation(
      resource::get_all_ui_resources(device_port(), std::move(device_id), page_size)));
}

}  // namespace solvane::py::functions
