// Device requests as awaitables: a frame sent through the request manager,
// resolved to the response's JSON text.
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/bridge.hpp"
#include "module/declarations.hpp"
#include "module/device_outcome.hpp"
#include "module/functions.hpp"
#include "solvane/engine/commands/audio_commands.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/link/link.hpp"

namespace solvane::py::functions {
namespace {

// A fixed 15 s, 0 ns timeout for the audio-control requests built here; the JSON requests take the
// caller's seconds instead.
constexpr engine::RequestDuration kBuiltRequestTimeout{15, 0};

// The larger of the seconds and 1 ms (NaN and negatives give 1 ms); none
// for a duration beyond the 64-bit seconds range.
std::optional<engine::RequestDuration> request_timeout(double seconds) {
  // Written as a negated comparison so that NaN, which compares false, is also raised to 1 ms; for
  // example -3 becomes 0.001, giving 0 s and 1,000,000 ns.
  if (!(seconds > 0.001)) seconds = 0.001;
  // 2^64 is exact as a double, so every smaller value floors to a whole number that fits the
  // uint64 cast; +inf is caught here too.
  if (seconds >= 18446744073709551616.0) return std::nullopt;  // 2^64 s, +inf
  double whole = std::floor(seconds);
  // Rounds the fraction to the nearest nanosecond; 1.9999999999 gives about 999,999,999.9, which
  // rounds to 1,000,000,000 and needs the carry below.
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  // Carry: in the example above, whole becomes 2 and nanos becomes 0, so nanos always stays under
  // one second.
  if (nanos >= 1'000'000'000u) {
    whole += 1;
    nanos -= 1'000'000'000u;
    // Checked again after the carry so that the cast of whole stays within range.
    if (whole >= 18446744073709551616.0) return std::nullopt;
  }
  return engine::RequestDuration{static_cast<std::uint64_t>(whole),
                                 static_cast<std::uint32_t>(nanos)};
}

template <class Packet, class Message>
bridge::Outcome as_json(Message response) {
  std::string json;
  json.reserve(128);
  // Moves the response onto the heap inside the Packet type that selects which device packet it
  // serializes as.
  engine::DevicePacket packet = Packet{std::make_unique<Message>(std::move(response))};
  // A serialization failure resolves the awaitable with a Failure that carries the writer's
  // message.
  if (auto written = engine::device_packet_to_json(packet, json); !written) {
    return std::unexpected(bridge::Error(bridge::Failure{written.error().message()}));
  }
  return bridge::Value(std::move(json));
}

bridge::Operation mcu_request(std::string device_id, std::uint32_t msg_id, engine::Bytes frame,
                              std::optional<engine::RequestDuration> timeout) {
  // An out-of-range timeout is reported only when the operation runs, because request_json starts
  // the operation even when the timeout is none.
  if (!timeout) co_return std::unexpected(device::internal_error("timeout_seconds out of range"));
  // Suspends until the request manager gives the response or an error for this device and message
  // id.
  auto result = co_await engine::request_mcu(link::write_path(), *timeout, std::move(device_id),
                                             std::move(frame), msg_id);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{result.error().message()}));
  co_return as_json<engine::Mcu2App>(std::move(*result));
}

bridge::Operation bt_request(std::string device_id, std::uint32_t msg_id, engine::Bytes frame,
                             std::optional<engine::RequestDuration> timeout) {
  if (!timeout) co_return std::unexpected(device::internal_error("timeout_seconds out of range"));
  // Same steps as mcu_request, but the Bt request resolves to Bt2App JSON.
  auto result = co_await engine::request_bt(link::write_path(), *timeout, std::move(device_id),
                                            std::move(frame), msg_id);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{result.error().message()}));
  co_return as_json<engine::Bt2App>(std::move(*result));
}

// The message id is taken when the operation first runs, not at the call.
template <class Body>
bridge::Operation audio_control(std::string device_id, Body body) {
  // The builder supplies both the frame and the message id that mcu_request waits on.
  engine::FrameCommand command = engine::commands::audio_control_frame(std::move(body));
  co_return co_await mcu_request(std::move(device_id), command.msg_id, std::move(command.frame),
                                 kBuiltRequestTimeout);
}

// A checked body, or ValueError with the engine's text.
template <class Body>
PyObject* start_audio_control(std::string device_id, std::expected<Body, std::string> body) {
  // An invalid body raises ValueError at the call itself and starts no operation.
  if (!body) {
    PyErr_SetString(PyExc_ValueError, body.error().c_str());
    return nullptr;
  }
  return bridge::start(audio_control(std::move(device_id), std::move(*body)));
}

template <bool ToMcu>
PyObject* request_json(const auto& f, PyObject* args, PyObject* kwargs) {
  // When binding fails, its Python error is left set and null is returned.
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, msg_id, frame, timeout_seconds] = *bound;
  // Converted at the call; none is passed on so that the range error comes from the awaitable.
  const auto timeout = request_timeout(timeout_seconds);
  if constexpr (ToMcu) {
    return bridge::start(
        mcu_request(std::move(device_id), msg_id, std::move(frame.bytes), timeout));
  } else {
    return bridge::start(bt_request(std::move(device_id), msg_id, std::move(frame.bytes), timeout));
  }
}

}  // namespace

PyObject* request_mcu_json(PyObject*, PyObject* args, PyObject* kwargs) {
  return request_json<true>(decl::request_mcu_json, args, kwargs);
}

PyObject* request_bt_json(PyObject*, PyObject* args, PyObject* kwargs) {
  return request_json<false>(decl::request_bt_json, args, kwargs);
}

PyObject* control_bluetooth_audio(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::control_bluetooth_audio, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, action] = *bound;
  // media_control checks the action; its error text becomes the ValueError.
  return start_audio_control(std::move(device_id), engine::commands::media_control(action));
}

PyObject* adjust_volume(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::adjust_volume, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, json] = *bound;
  return start_audio_control(std::move(device_id), engine::commands::volume_adjust(json));
}

PyObject* notify_audio_focus_change(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::notify_audio_focus_change, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, json] = *bound;
  return start_audio_control(std::move(device_id), engine::commands::audio_focus_change(json));
}

}  // namespace solvane::py::functions
