/*
 * Converts the engine's command builders into Python results: a `(msg_id, frame)` tuple on
 * success, or `ValueError` carrying the builder's refusal. The no-argument commands are stamped
 * out by a macro. The two JSON commands bind their arguments by their declarations first.
 */
#include "solvane/engine/commands/commands.hpp"

#include <expected>
#include <string>

#include "binding/args.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "module/command_result.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"
#include "solvane/engine/json_requests.hpp"

namespace solvane::py {

PyObject* command_result(const engine::FrameCommand& command) {
  // `Ref::steal` takes over the new references, so if either conversion fails, the one that
  // succeeded is released when the function returns.
  Ref id = Ref::steal(PyLong_FromUnsignedLong(command.msg_id));
  Ref frame =
      Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(command.frame.data()),
                                           static_cast<Py_ssize_t>(command.frame.size())));
  // The failed constructor has already set the Python error, so returning null is enough. For
  // example, `msg_id` 7 with a 12-byte frame yields `(7, b'...')` with 12 bytes.
  if (!id || !frame) return nullptr;
  // `PyTuple_Pack` takes its own references to both items; the `Ref`s then drop theirs, leaving
  // the tuple as the only owner.
  return PyTuple_Pack(2, id.get(), frame.get());
}

PyObject* command_result(const std::expected<engine::FrameCommand, std::string>& command) {
  if (!command) {
    // The text may quote the caller's key or string, NUL bytes included.
    Ref message = text(command.error());
    // If building the message fails, that conversion's error stays set and null is still returned.
    if (message) PyErr_SetObject(PyExc_ValueError, message.get());
    return nullptr;
  }
  return command_result(*command);
}

PyObject* command_result(
    const std::expected<engine::FrameCommand, engine::PayloadTooLarge>& command) {
  if (!command) {
    // The message is passed as a C string, so Python sees it only up to its first NUL byte.
    PyErr_SetString(PyExc_ValueError, command.error().message().c_str());
    return nullptr;
  }
  return command_result(*command);
}

namespace functions {

// Each expansion matches the `NoArgs` signature and ignores both arguments. The builder's return
// type picks the matching `command_result` overload.
#define SOLVANE_NO_ARG_COMMAND(name) \
  PyObject* name(PyObject*, PyObject*) { return command_result(engine::commands::name()); }

SOLVANE_NO_ARG_COMMAND(get_device_info)
SOLVANE_NO_ARG_COMMAND(start_session)
SOLVANE_NO_ARG_COMMAND(stop_session)
SOLVANE_NO_ARG_COMMAND(snooze_session)
SOLVANE_NO_ARG_COMMAND(get_session_state)
SOLVANE_NO_ARG_COMMAND(get_runtime_info)
SOLVANE_NO_ARG_COMMAND(get_battery_status)
SOLVANE_NO_ARG_COMMAND(get_session_config)
SOLVANE_NO_ARG_COMMAND(get_sensor_config)
SOLVANE_NO_ARG_COMMAND(get_alarm_config)
SOLVANE_NO_ARG_COMMAND(get_audio_list)
SOLVANE_NO_ARG_COMMAND(get_ui_resource_list)
SOLVANE_NO_ARG_COMMAND(build_app_disconnect)
SOLVANE_NO_ARG_COMMAND(build_app_unbind)
SOLVANE_NO_ARG_COMMAND(get_record_ids)
SOLVANE_NO_ARG_COMMAND(factory_reset)
SOLVANE_NO_ARG_COMMAND(enter_pairing)
SOLVANE_NO_ARG_COMMAND(power_off)
SOLVANE_NO_ARG_COMMAND(sync_time)
SOLVANE_NO_ARG_COMMAND(bt_get_device_info)

#undef SOLVANE_NO_ARG_COMMAND

PyObject* factory_bt_request(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::factory_bt_request, args, kwargs);
  if (!bound) return nullptr;
  // The bound values come out in declaration order: the JSON text, then the through-MCU flag.
  const auto& [json, through_mcu] = *bound;
  // A refusal from the JSON reader or from the builder's checks becomes a `ValueError` through
  // `command_result`.
  return command_result(engine::factory_bt_request_from_json(json, through_mcu));
}

PyObject* audio_resource_request(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::audio_resource_request, args, kwargs);
  if (!bound) return nullptr;
  const auto& [json] = *bound;
  return command_result(engine::audio_resource_request_from_json(json));
}

}  // namespace functions
}  // namespace solvane::py
