// The BLE functions, the sensor stream switches and SolvaneDevice: thin
// boundaries over the device link. Awaitables run their operation on the
// shared runtime; progress reaches Python through the callbacks.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/bridge.hpp"
#include "binding/classes.hpp"
#include "module/arg_kinds.hpp"
#include "module/catalogue.hpp"
#include "module/declarations.hpp"
#include "module/device_outcome.hpp"
#include "module/enum_classes.hpp"
#include "module/functions.hpp"
#include "solvane/engine/commands/sensor_commands.hpp"
#include "solvane/engine/msg_builder.hpp"
#include "solvane/gattway/uuid.hpp"
#include "solvane/link/link.hpp"
#include "solvane/qx_ble_core/adapter.hpp"
#include "solvane/qx_ble_core/scan.hpp"
#include "solvane/qx_ble_core/state.hpp"

namespace solvane::py {

// Only instances of the class returned by classes::gatt_transport_type() pass; when that class is
// not available yet (null), every argument is rejected with the same TypeError. The member's
// integer is then cast straight to GattTransport.
bool convert(PyObject* o, Transport& out) {
  PyObject* type = classes::gatt_transport_type();
  if (!type || !PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type))) {
    const std::string message = "expected GattTransport, got " + type_name(o);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  // The cast does no range check of its own: the value comes from an instance of the GattTransport
  // class itself.
  out.value = static_cast<gattway::GattTransport>(classes::enum_value(o));
  return true;
}

namespace {

using gattway::GattTransport;
using gattway::Uuid;

// Wraps any link call that ends in expected<void, Error>. The call's outcome is mapped through
// device::unit_or_error, so an error and a plain success are both turned into the bridge's value
// in one place.
bridge::Operation unit_operation(asio::awaitable<std::expected<void, qx_ble_core::Error>> op) {
  co_return device::unit_or_error(co_await std::move(op));
}

// connect_ble and setup_device resolve to () whatever the connection did;
// only an unreadable device id fails them.
bridge::Operation connect_operation(std::string device_id, GattTransport transport) {
  // The device id and transport are moved into the coroutine's frame by value, so they outlive the
  // Python call that started it.
  auto result = co_await link::connect_device(std::move(device_id), transport);
  co_return device::unit_or_error(result);
}

// The outcome of stop_scan is not inspected: once it finishes, the awaitable resolves to () in
// every case.
bridge::Operation stop_scan_operation() {
  co_await qx_ble_core::stop_scan();
  co_return bridge::Value(bridge::Unit{});
}

// The sensor switches: one sensor_config command, ended by its write.
bridge::Operation write_sensor_config(std::string device_id, proto::SensorConfig config) {
  // The engine builds the whole frame for the config; only its bytes are handed to the link,
  // written with response, so the operation completes with the outcome of that write.
  engine::FrameCommand command = engine::commands::sensor_config_frame(std::move(config));
  auto written = co_await link::write_value(std::move(device_id), std::move(command.frame),
                                            gattway::WriteType::WithResponse);
  co_return device::unit_or_error(written);
}

// Returns null so a caller can hand the failure straight back to Python in one statement.
PyObject* value_error(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  return nullptr;
}

// A checked switch, or ValueError with the engine's text.
PyObject* start_sensor_config(std::string device_id,
                              std::expected<proto::SensorConfig, std::string> config) {
  // A config the engine refused raises ValueError before anything is scheduled: no operation is
  // started and no awaitable is returned.
  if (!config) return value_error(config.error().c_str());
  return bridge::start(write_sensor_config(std::move(device_id), std::move(*config)));
}

// The unsubscribe functions: the device id, and the sensor's off switch.
template <const auto& F, auto Off>
PyObject* switch_off(PyObject* args, PyObject* kwargs) {
  // A failed bind leaves the binder's error set and returns null. Off() runs only after binding
  // succeeded, so a bad device id never builds a config.
  auto bound = decl::bind(F, args, kwargs);
  if (!bound) return nullptr;
  return start_sensor_config(std::move(std::get<0>(*bound)), Off());
}

}  // namespace

namespace functions {

// Only the arguments are checked here: a bound call returns None and nothing else is done.
PyObject* init_db(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!decl::bind(decl::init_db, args, kwargs)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* initialize_central_adapter(PyObject*, PyObject*) {
  return bridge::start(unit_operation(link::initialize_central_adapter()));
}

// The texts are parsed in order and the first one that cannot be read raises ValueError with the
// parser's message; no scan is started unless all of them parse.
PyObject* start_scan_with_uuids(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::start_scan_with_uuids, args, kwargs);
  if (!bound) return nullptr;
  auto& [texts, transport] = *bound;
  std::vector<Uuid> uuids;
  for (const std::string& text : texts) {
    auto uuid = gattway::parse_uuid_any_form(text);
    if (!uuid) return value_error(uuid.error().message.c_str());
    uuids.push_back(*uuid);
  }
  return bridge::start(
      unit_operation(qx_ble_core::start_scan_with_uuids(std::move(uuids), transport.value)));
}

PyObject* stop_scan(PyObject*, PyObject*) { return bridge::start(stop_scan_operation()); }

// Answered at once from the scanner's state on the calling thread, without going through the
// runtime.
PyObject* is_scanning(PyObject*, PyObject*) { return PyBool_FromLong(qx_ble_core::is_scanning()); }

// The GattTransport argument was already checked by convert(Transport) during binding, so only
// known members reach connect_operation.
PyObject* connect_ble(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::connect_ble, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, transport] = *bound;
  return bridge::start(connect_operation(std::move(device_id), transport.value));
}

PyObject* setup_device(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::setup_device, args, kwargs);
  if (!bound) return nullptr;
  // The same operation as connect_ble, with the transport fixed to Auto and only the device id
  // taken from Python.
  return bridge::start(connect_operation(std::move(std::get<0>(*bound)), GattTransport::Auto));
}

PyObject* disconnect_ble(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::disconnect_ble, args, kwargs);
  if (!bound) return nullptr;
  return bridge::start(unit_operation(link::disconnect_ble(std::move(std::get<0>(*bound)))));
}

PyObject* ble_write_value(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::ble_write_value, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, data, with_response] = *bound;
  // The flag chooses the write mode: True writes with response, False without.
  const auto mode =
      with_response ? gattway::WriteType::WithResponse : gattway::WriteType::WithoutResponse;
  return bridge::start(
      unit_operation(link::write_value(std::move(device_id), std::move(data.bytes), mode)));
}

PyObject* subscribe_eeg(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::subscribe_eeg, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, notch_filter, sample_rate_hz] = *bound;
  return start_sensor_config(std::move(device_id),
                             engine::commands::eeg_on(notch_filter, sample_rate_hz));
}

// Binds just the device id; the engine's eeg_off supplies the config, which still goes through the
// same check and ValueError path as the on switches.
PyObject* unsubscribe_eeg(PyObject*, PyObject* args, PyObject* kwargs) {
  return switch_off<decl::unsubscribe_eeg, engine::commands::eeg_off>(args, kwargs);
}

PyObject* subscribe_imu(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::subscribe_imu, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, acc, gyro, sample_rate] = *bound;
  return start_sensor_config(std::move(device_id),
                             engine::commands::imu_on(acc, gyro, sample_rate));
}

PyObject* unsubscribe_imu(PyObject*, PyObject* args, PyObject* kwargs) {
  return switch_off<decl::unsubscribe_imu, engine::commands::imu_off>(args, kwargs);
}

PyObject* subscribe_ppg(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::subscribe_ppg, args, kwargs);
  if (!bound) return nullptr;
  auto& [device_id, mode, report_rate] = *bound;
  return start_sensor_config(std::move(device_id), engine::commands::ppg_on(mode, report_rate));
}

PyObject* unsubscribe_ppg(PyObject*, PyObject* args, PyObject* kwargs) {
  return switch_off<decl::unsubscribe_ppg, engine::commands::ppg_off>(args, kwargs);
}

}  // namespace functions
}  // namespace solvane::py

namespace solvane::py::classes {
namespace {

// SolvaneDevice answers six questions with fixed values; only
// read_device_battery reaches the device.
template <const auto& F, class Answer>
PyObject* fixed(PyObject* args, PyObject* kwargs, Answer answer) {
  // The arguments are bound even though the answer ignores them, so a wrong call fails in the same
  // way as it would for a real method.
  if (!decl::bind(F, args, kwargs)) return nullptr;
  return answer();
}

// The method's name picks both its declaration in decl::solvane_device and the C function's name;
// the rest of the macro's arguments become the body of the lambda that produces the answer.
#define SOLVANE_FIXED(name, ...)                                                           \
  PyObject* name(PyObject*, PyObject* args, PyObject* kwargs) {                            \
    return fixed<decl::solvane_device::name>(args, kwargs, []() -> PyObject* __VA_ARGS__); \
  }

// The answers: contact state 0, no orientation support, no orientation, and empty strings for the
// serial number and both firmware versions.
SOLVANE_FIXED(get_contact_state, { return PyLong_FromLong(0); })
SOLVANE_FIXED(supports_orientation, { Py_RETURN_FALSE; })
SOLVANE_FIXED(get_device_orientation, { Py_RETURN_NONE; })
SOLVANE_FIXED(get_device_sn, { return PyUnicode_FromString(""); })
SOLVANE_FIXED(get_mcu_fw_version, { return PyUnicode_FromString(""); })
SOLVANE_FIXED(get_bt_fw_version, { return PyUnicode_FromString(""); })

#undef SOLVANE_FIXED

PyObject* read_device_battery(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::solvane_device::read_device_battery, args, kwargs);
  if (!bound) return nullptr;
  return bridge::start(unit_operation(link::read_device_battery(std::move(std::get<0>(*bound)))));
}

// The constructor's arguments are checked and then dropped: an instance holds nothing of its own.
// The allocator is taken from the type's slot because the limited API gives no direct access to
// the type's fields.
PyObject* device_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!decl::bind(decl::solvane_device::constructor, args, kwargs)) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return alloc(type, 0);
}

// The type is read before the instance is freed, since self cannot be touched afterwards; the
// reference the instance holds on its type is dropped last.
void device_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);
}

// Each method row gets catalogue::guarded around the function the macro names.
#define SOLVANE_METHOD_ROW(name) \
  catalogue::method<decl::solvane_device::name>(catalogue::guarded<name>)
// The constructor row comes first, then the seven methods in the order that solvane_device_class
// exposes through this table.
constexpr catalogue::Row kDeviceMembers[] = {
    catalogue::constructor<decl::solvane_device::constructor>(),
    SOLVANE_METHOD_ROW(get_contact_state),
    SOLVANE_METHOD_ROW(supports_orientation),
    SOLVANE_METHOD_ROW(get_device_orientation),
    SOLVANE_METHOD_ROW(get_device_sn),
    SOLVANE_METHOD_ROW(get_mcu_fw_version),
    SOLVANE_METHOD_ROW(get_bt_fw_version),
    SOLVANE_METHOD_ROW(read_device_battery),
};
#undef SOLVANE_METHOD_ROW

}  // namespace

PyObject* make_solvane_device(PyObject* module) {
  const PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(device_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(device_dealloc)},
  };
  // The basic size is that of a bare PyObject, because instances carry no fields. The new class
  // reference is handed to the caller.
  return catalogue::create(module, "builtins.SolvaneDevice", static_cast<int>(sizeof(PyObject)),
                           solvane_device_class(), slots, Construct::FromPython)
      .release();
}

// The docstring states the behaviour spelled out above: only the battery read reaches the device.
catalogue::Class solvane_device_class() {
  return {"SolvaneDevice",
          "Questions about one device by its id, as static methods: call them on the class or "
          "on an instance. Only read_device_battery reaches the device; the others answer with "
          "fixed values whatever the id, and each says where the real answer comes from.",
          kDeviceMembers};
}

}  // namespace solvane::py::classes
