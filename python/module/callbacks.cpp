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
#include "module/declarations.hpp"
#include "module/delivery.hpp"
#include "module/functions.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"

namespace solvane::py::functions {
namespace {

// A type-erased delivery owning one strong reference to the callable.
template <class... Args>
std::function<void(Args...)> delivery(std::shared_ptr<HeldRef> held) {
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

// Binds `callback` by the setter's declaration and stores it, wrapped by
// `Wrap`, in the slot; None with the error set for a wrong call.
template <const auto& F, class Wrap>
PyObject* set_slot(PyObject* args, PyObject* kwargs, Wrap wrap) {
  auto bound = decl::bind(F, args, kwargs);
  if (!bound) return nullptr;
  wrap(std::make_shared<HeldRef>(std::move(std::get<0>(*bound).object)));
  Py_RETURN_NONE;
}

// The ten module slots: (device id, value), both handed over as they are.
template <const auto& F, auto Slot>
PyObject* set_module_slot(PyObject* args, PyObject* kwargs) {
  return set_slot<F>(args, kwargs, [](std::shared_ptr<HeldRef> held) {
    using Callable = typename std::remove_reference_t<decltype(Slot())>::Callable;
    Slot().replace(Callable([held](std::string device_id, auto value) {
      deliver(*held, [&] { return pack(std::move(device_id), std::move(value)); });
    }));
  });
}

}  // namespace

PyObject* set_adapter_state_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_slot<decl::set_adapter_state_callback>(args, kwargs, [](auto held) {
    qx_ble_core::ADAPTER_STATE_CALLBACK().replace([held](std::uint8_t state) {
      deliver(*held, [&] { return pack(std::string(adapter_state_name(state))); });
    });
  });
}

PyObject* set_device_discovered_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_slot<decl::set_device_discovered_callback>(args, kwargs, [](auto held) {
    qx_ble_core::DEVICE_DISCOVERED_CALLBACK().replace(delivery<qx_ble_core::ScanResult>(held));
  });
}

PyObject* set_connection_state_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_slot<decl::set_connection_state_callback>(args, kwargs, [](auto held) {
    qx_ble_core::CONNECTION_STATE_CALLBACK().replace(
        [held](std::string device_id, std::uint8_t state) {
          deliver(*held, [&] {
            return pack(std::move(device_id), std::string(connection_state_name(state)));
          });
        });
  });
}

PyObject* set_battery_level_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_slot<decl::set_battery_level_callback>(args, kwargs, [](auto held) {
    qx_ble_core::BATTERY_LEVEL_CALLBACK().replace(delivery<std::string, std::uint8_t>(held));
  });
}

PyObject* set_eeg_band_power_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_slot<decl::set_eeg_band_power_callback>(args, kwargs, [](auto held) {
    // Empties every device's band-power state before storing the callable.
    engine::set_eeg_band_power_callback(delivery<std::string, engine::EEGBandPower>(held));
  });
}

#define SOLVANE_MODULE_SLOT(setter, slot)                             \
  PyObject* setter(PyObject*, PyObject* args, PyObject* kwargs) {     \
    return set_module_slot<decl::setter, engine::slot>(args, kwargs); \
  }
SOLVANE_MODULE_SLOT(set_battery_status_callback, BATTERY_STATUS_CALLBACK)
SOLVANE_MODULE_SLOT(set_device_info_callback, DEVICE_INFO_CALLBACK)
SOLVANE_MODULE_SLOT(set_eeg_data_callback, EEG_DATA_CALLBACK)
SOLVANE_MODULE_SLOT(set_imu_data_callback, IMU_DATA_CALLBACK)
SOLVANE_MODULE_SLOT(set_ppg_data_callback, PPG_DATA_CALLBACK)
SOLVANE_MODULE_SLOT(set_message_json_callback, MESSAGE_JSON_CALLBACK)
SOLVANE_MODULE_SLOT(set_audio_event_callback, AUDIO_EVENT_CALLBACK)
SOLVANE_MODULE_SLOT(set_audio_event_object_callback, AUDIO_EVENT_OBJECT_CALLBACK)
SOLVANE_MODULE_SLOT(set_audio_resource_response_callback, AUDIO_RESOURCE_RESPONSE_CALLBACK)
#undef SOLVANE_MODULE_SLOT

PyObject* did_receive_data(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::did_receive_data, args, kwargs);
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
