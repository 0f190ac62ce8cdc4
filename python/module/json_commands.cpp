// Commands whose body the application gives as JSON text: the eight MCU
// settings and controls, and the BT chip's screen, device-info and
// UI-resource requests.
#include <string>

#include "binding/args.hpp"
#include "module/command_result.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"
#include "solvane/engine/json_requests.hpp"

namespace solvane::py::functions {
namespace {

// Shared body of every JSON command. It binds the call's single argument by the declaration f,
// passes that JSON text to the engine builder Build, and hands the builder's result to
// command_result. A binding failure returns null.
template <auto Build>
PyObject* from_json(const auto& f, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  const auto& [json] = *bound;
  return command_result(Build(json));
}

}  // namespace

// Defines the exported function name, pairing the declaration decl::name with engine::build. For
// example, the first use below makes set_session_config call engine::set_session_config_from_json
// with the bound text.
#define SOLVANE_JSON_COMMAND(name, build)                       \
  PyObject* name(PyObject*, PyObject* args, PyObject* kwargs) { \
    return from_json<engine::build>(decl::name, args, kwargs);  \
  }

SOLVANE_JSON_COMMAND(set_session_config, set_session_config_from_json)
SOLVANE_JSON_COMMAND(set_sensor_config, set_sensor_config_from_json)
SOLVANE_JSON_COMMAND(set_alarm_config, set_alarm_config_from_json)
SOLVANE_JSON_COMMAND(set_anc_setting, set_anc_setting_from_json)
SOLVANE_JSON_COMMAND(audio_focus_change, audio_focus_change_from_json)
SOLVANE_JSON_COMMAND(volume_adjust, volume_adjust_from_json)
SOLVANE_JSON_COMMAND(bluetooth_media_control, bluetooth_media_control_from_json)
SOLVANE_JSON_COMMAND(firmware_update_check_result, firmware_update_check_result_from_json)
SOLVANE_JSON_COMMAND(bt_set_device_info_config, bt_set_device_info_config_from_json)
SOLVANE_JSON_COMMAND(ui_resource_request, ui_resource_request_from_json)
SOLVANE_JSON_COMMAND(screen_display_request, screen_display_request_from_json)

#undef SOLVANE_JSON_COMMAND

}  // namespace solvane::py::functions
