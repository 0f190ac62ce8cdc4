// Factory tests of the Bluetooth radio, to the BT chip or through the MCU.
#include "solvane/engine/commands/factory_commands.hpp"

#include <cstdint>

#include "binding/args.hpp"
#include "module/command_result.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"

namespace solvane::py::functions {
namespace {

namespace commands = engine::commands;

// Shared path for commands whose only argument is through_mcu. It binds by the function's
// declaration and returns null with the binding error set. Otherwise it passes the flag to the
// engine builder Build and wraps the builder's result with command_result.
template <auto Build>
PyObject* routed_only(const auto& f, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  const auto& [through_mcu] = *bound;
  return command_result(Build(through_mcu));
}

}  // namespace

// Each wrapper pairs a declaration in decl with the engine builder of the same name, so argument
// names and order come from the declaration.
PyObject* probe_factory_bt(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::probe_factory_bt>(decl::probe_factory_bt, args, kwargs);
}

PyObject* enter_factory_bt_dut_mode(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::enter_factory_bt_dut_mode>(decl::enter_factory_bt_dut_mode, args,
                                                          kwargs);
}

PyObject* exit_factory_bt_dut_mode(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::exit_factory_bt_dut_mode>(decl::exit_factory_bt_dut_mode, args,
                                                         kwargs);
}

PyObject* get_factory_bt_status(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::get_factory_bt_status>(decl::get_factory_bt_status, args, kwargs);
}

// Bound values reach the builder in the declaration's order, frequency_point then through_mcu.
PyObject* set_factory_bt_frequency(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::set_factory_bt_frequency, args, kwargs);
  if (!bound) return nullptr;
  const auto& [frequency_point, through_mcu] = *bound;
  return command_result(commands::set_factory_bt_frequency(frequency_point, through_mcu));
}

// Takes three arguments, so it binds directly instead of going through routed_only; through_mcu
// still comes last.
PyObject* start_factory_bt_rf_test(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::start_factory_bt_rf_test, args, kwargs);
  if (!bound) return nullptr;
  const auto& [rf_mode, tx_power_level, through_mcu] = *bound;
  return command_result(commands::start_factory_bt_rf_test(rf_mode, tx_power_level, through_mcu));
}

PyObject* stop_factory_bt_rf_test(PyObject*, PyObject* args, PyObject* kwargs) {
  return routed_only<commands::stop_factory_bt_rf_test>(decl::stop_factory_bt_rf_test, args,
                                                        kwargs);
}

}  // namespace solvane::py::functions
