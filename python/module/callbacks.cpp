// The fourteen callback setters and did_receive_data.
//
// A delivery runs on the thread that produces the event (a runtime worker,
// a platform thread, or the Python thread inside did_receive_data). It
// takes the interpreter lock for the call only; the slot hands it a shared
// handle on the callable after dropping its own lock, so a callable may
// replace its own slot, and a setter never waits for a delivery.
#include "solvane/engine/callbacks.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "module/data_classes.hpp"
#include "module/delivery.hpp"
#include "module/functions.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"

namespace solvane::py::functions {
namespace {

// A type-erased delivery owning one strong reference to the callable.
template <class... Args>
std::function<void(Args...)> delivery(Ref callable) {
  auto held = std::make_shared<HeldRef>(std::move(callable));
  return [held](Args... values) { deliver(*held, [&] { return pack(std::move(values)...); }); };
}

const char* adapter_state_name(std::uint8_t state) {
  switch (state) {
    case 1: return "PoweredOn";
    case 2: return "PoweredOff";
    default: return "Unknown";
  }
}

const char* connection_state_name(std::uint8_t state) {
  return qx_ble_core::debug_name(static_cast<qx_ble_core::ConnectionState>(state));
}

// Extracts `callback`; null with TypeError for a wrong call.
std::optional<Ref> callback_argument(const char* function, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(function, args, kwargs, args::required<args::Callable>("callback"));
  if (!bound) return std::nullopt;
  return std::move(std::get<0>(*bound).object);
}

template <auto Slot>
PyObject* set_module_slot(const char* function, PyObject* args, PyObject* kwargs) {
  auto callable = callback_argument(function, args, kwargs);
  if (!callable) return nullptr;
  using Callable = typename std::remove_reference_t<decltype(Slot())>::Callable;
  Slot().replace(Callable(
      [held = std::make_shared<HeldRef>(std::move(*callable))](std::string device_id, auto value) {
        deliver(*held, [&] { return pack(std::move(device_id), std::move(value)); });
      }));
  Py_RETURN_NONE;
}

}  // namespace

PyObject* set_adapter_state_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  auto callable = callback_argument("set_adapter_state_callback", args, kwargs);
  if (!callable) return nullptr;
  qx_ble_core::ADAPTER_STATE_CALLBACK().replace(
      [held = std::make_shared<HeldRef>(std::move(*callable))](std::uint8_t state) {
        deliver(*held, [&] { return pack(std::string(adapter_state_name(state))); });
      });
  Py_RETURN_NONE;
}

PyObject* set_device_discovered_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  auto callable = callback_argument("set_device_discovered_callback", args, kwargs);
  if (!callable) return nullptr;
  qx_ble_core::DEVICE_DISCOVERED_CALLBACK().replace(
      delivery<qx_ble_core::ScanResult>(std::move(*callable)));
  Py_RETURN_NONE;
}

PyObject* set_connection_state_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  auto callable = callback_argument("set_connection_state_callback", args, kwargs);
  if (!callable) return nullptr;
  qx_ble_core::CONNECTION_STATE_CALLBACK().replace(
      [held = std::make_shared<HeldRef>(std::move(*callable))](std::string device_id,
                                                               std::uint8_t state) {
        deliver(*held, [&] {
          return pack(std::move(device_id), std::string(connection_state_name(state)));
        });
      });
  Py_RETURN_NONE;
}

PyObject* set_battery_level_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  auto callable = callback_argument("set_battery_level_callback", args, kwargs);
  if (!callable) return nullptr;
  qx_ble_core::BATTERY_LEVEL_CALLBACK().replace(
      delivery<std::string, std::uint8_t>(std::move(*callable)));
  Py_RETURN_NONE;
}

PyObject* set_battery_status_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::BATTERY_STATUS_CALLBACK>("set_battery_status_callback", args,
                                                          kwargs);
}
PyObject* set_device_info_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::DEVICE_INFO_CALLBACK>("set_device_info_callback", args, kwargs);
}
PyObject* set_eeg_data_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::EEG_DATA_CALLBACK>("set_eeg_data_callback", args, kwargs);
}
PyObject* set_imu_data_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::IMU_DATA_CALLBACK>("set_imu_data_callback", args, kwargs);
}
PyObject* set_ppg_data_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::PPG_DATA_CALLBACK>("set_ppg_data_callback", args, kwargs);
}
PyObject* set_message_json_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::MESSAGE_JSON_CALLBACK>("set_message_json_callback", args, kwargs);
}
PyObject* set_audio_event_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::AUDIO_EVENT_CALLBACK>("set_audio_event_callback", args, kwargs);
}
PyObject* set_audio_event_object_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::AUDIO_EVENT_OBJECT_CALLBACK>("set_audio_event_object_callback",
                                                              args, kwargs);
}
PyObject* set_audio_resource_response_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_module_slot<engine::AUDIO_RESOURCE_RESPONSE_CALLBACK>(
      "set_audio_resource_response_callback", args, kwargs);
}

PyObject* set_eeg_band_power_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  auto callable = callback_argument("set_eeg_band_power_callback", args, kwargs);
  if (!callable) return nullptr;
  // Empties every device's band-power state before storing the callable.
  engine::set_eeg_band_power_callback(
      delivery<std::string, engine::EEGBandPower>(std::move(*callable)));
  Py_RETURN_NONE;
}

PyObject* did_receive_data(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound =
      args::bind("did_receive_data", args, kwargs, args::required<std::string>("device_id"),
                 args::required<args::BorrowedBytes>("data"));
  if (!bound) return nullptr;
  auto& [device_id, data] = *bound;
  // The engine keeps its own copy, made once straight from the bytes object.
  std::vector<std::uint8_t> bytes(data.view.begin(), data.view.end());
  {
    // The frame reader may wait for its lock while a runtime worker that
    // holds it delivers into Python; deliveries here take the lock again.
    ReleasedGil released;
    engine::receive_device_data(std::move(device_id), std::move(bytes));
  }
  Py_RETURN_NONE;
}

}  // namespace solvane::py::functions
