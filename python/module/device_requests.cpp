// Device requests as awaitables: a frame sent through the request manager,
// resolved to the response's JSON text.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/bridge.hpp"
#include "module/declarations.hpp"
#include "module/device_outcome.hpp"
#include "module/functions.hpp"
#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/link/link.hpp"
#include "solvane/proto/json/message_readers.hpp"

namespace solvane::py::functions {
namespace {

constexpr engine::RequestDuration kBuiltRequestTimeout{15, 0};

// The larger of the seconds and 1 ms (NaN and negatives give 1 ms); none
// for a duration beyond the 64-bit seconds range.
std::optional<engine::RequestDuration> request_timeout(double seconds) {
  if (!(seconds > 0.001)) seconds = 0.001;
  if (seconds >= 18446744073709551616.0) return std::nullopt;  // 2^64 s, +inf
  double whole = std::floor(seconds);
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  if (nanos >= 1'000'000'000u) {
    whole += 1;
    nanos -= 1'000'000'000u;
    if (whole >= 18446744073709551616.0) return std::nullopt;
  }
  return engine::RequestDuration{static_cast<std::uint64_t>(whole),
                                 static_cast<std::uint32_t>(nanos)};
}

template <class Packet, class Message>
bridge::Outcome as_json(Message response) {
  std::string json;
  json.reserve(128);
  engine::DevicePacket packet = Packet{std::make_unique<Message>(std::move(response))};
  if (auto written = engine::device_packet_to_json(packet, json); !written) {
    return std::unexpected(bridge::Error(bridge::Failure{written.error().message()}));
  }
  return bridge::Value(std::move(json));
}

bridge::Operation mcu_request(std::string device_id, std::uint32_t msg_id, engine::Bytes frame,
                              std::optional<engine::RequestDuration> timeout) {
  if (!timeout) co_return std::unexpected(device::internal_error("timeout_seconds out of range"));
  auto result = co_await engine::request_mcu(link::write_path(), *timeout, std::move(device_id),
                                             std::move(frame), msg_id);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{result.error().message()}));
  co_return as_json<engine::Mcu2App>(std::move(*result));
}

bridge::Operation bt_request(std::string device_id, std::uint32_t msg_id, engine::Bytes frame,
                             std::optional<engine::RequestDuration> timeout) {
  if (!timeout) co_return std::unexpected(device::internal_error("timeout_seconds out of range"));
  auto result = co_await engine::request_bt(link::write_path(), *timeout, std::move(device_id),
                                            std::move(frame), msg_id);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{result.error().message()}));
  co_return as_json<engine::Bt2App>(std::move(*result));
}

// The message id is taken when the operation first runs, not at the call.
bridge::Operation built_mcu_request(std::string device_id, proto::AppMcu message) {
  message.msg_id = engine::next_msg_id();
  engine::FrameCommand command = engine::build_mcu_frame(std::move(message));
  co_return co_await mcu_request(std::move(device_id), command.msg_id, std::move(command.frame),
                                 kBuiltRequestTimeout);
}

template <bool ToMcu>
PyObject* request_json(const auto& f, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, msg_id, frame, timeout_seconds] = *bound;
  const auto timeout = request_timeout(timeout_seconds);
  if constexpr (ToMcu) {
    return bridge::start(
        mcu_request(std::move(device_id), msg_id, std::move(frame.bytes), timeout));
  } else {
    return bridge::start(bt_request(std::move(device_id), msg_id, std::move(frame.bytes), timeout));
  }
}

template <class Body>
PyObject* raise_reader_error(const Body& body) {
  PyErr_SetString(PyExc_ValueError, body.error().to_string().c_str());
  return nullptr;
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
  if (action == 0) {
    PyErr_SetString(PyExc_ValueError, "action must be PLAY(1), PAUSE(2), NEXT(3), or PREV(4)");
    return nullptr;
  }
  if (action < 1 || action > 4) {
    PyErr_SetString(PyExc_ValueError, "invalid Bluetooth media action");
    return nullptr;
  }
  proto::AppMcu message;
  message.bluetooth_media_control.emplace().action = action;
  return bridge::start(built_mcu_request(std::move(device_id), std::move(message)));
}

PyObject* adjust_volume(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::adjust_volume, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, json] = *bound;
  auto body = proto::json::volume_adjust_from_json_str(json);
  if (!body) return raise_reader_error(body);
  proto::AppMcu message;
  message.volume_adjust = std::move(*body);
  return bridge::start(built_mcu_request(std::move(device_id), std::move(message)));
}

PyObject* notify_audio_focus_change(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::notify_audio_focus_change, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, json] = *bound;
  auto body = proto::json::audio_focus_change_from_json_str(json);
  if (!body) return raise_reader_error(body);
  proto::AppMcu message;
  message.audio_focus_change = std::move(*body);
  return bridge::start(built_mcu_request(std::move(device_id), std::move(message)));
}

}  // namespace solvane::py::functions
