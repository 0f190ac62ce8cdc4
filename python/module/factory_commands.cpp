// Factory tests of the Bluetooth radio, to the BT chip or through the MCU.
#include "solvane/engine/commands/factory_commands.hpp"

#include <cstdint>

#include "binding/args.hpp"
#include "module/command_result.hpp"
#include "module/functions.hpp"

namespace solvane::py::functions {
namespace {

namespace commands = engine::commands;

template <auto Build>
PyObject* routed_only(const char* name, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(name, args, kwargs, args::optional<bool>("through_mcu", false));
  if (!bound) return nullptr;
  const auto& [through_mcu] = *bound;
  return command_result(Build(through_mcu));
}

}  // namespace

PyObject* probe_factory_bt(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::probe_factory_bt>("probe_factory_bt", args, kwargs);
}

PyObject* enter_factory_bt_dut_mode(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::enter_factory_bt_dut_mode>("enter_factory_bt_dut_mode", args,
                                                          kwargs);
}

PyObject* exit_factory_bt_dut_mode(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::exit_factory_bt_dut_mode>("exit_factory_bt_dut_mode", args, kwargs);
}

PyObject* get_factory_bt_status(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::get_factory_bt_status>("get_factory_bt_status", args, kwargs);
}

PyObject* set_factory_bt_frequency(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("set_factory_bt_frequency", args, kwargs,
                          args::required<std::int32_t>("frequency_point"),
                          args::optional<bool>("through_mcu", false));
  if (!bound) return nullptr;
  const auto& [frequency_point, through_mcu] = *bound;
  return command_result(commands::set_factory_bt_frequency(frequency_point, through_mcu));
}

PyObject* start_factory_bt_rf_test(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound =
      args::bind("start_factory_bt_rf_test", args, kwargs, args::required<std::int32_t>("rf_mode"),
                 args::optional<std::int32_t>("tx_power_level", 0),
                 args::optional<bool>("through_mcu", false));
  if (!bound) return nullptr;
  const auto& [rf_mode, tx_power_level, through_mcu] = *bound;
  return command_result(commands::start_factory_bt_rf_test(rf_mode, tx_power_level, through_mcu));
}

PyObject* stop_factory_bt_rf_test(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::stop_factory_bt_rf_test>("stop_factory_bt_rf_test", args, kwargs);
}

}  // namespace solvane::py::functions
