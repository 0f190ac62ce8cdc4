/*
 * Builds the solvane_sdk module in CPython's exec slot. It checks that it was given a module, then
 * installs the internal error types, the exit hook, the thread-state gate and the logging bridge.
 * It then publishes each built catalogue class, the version and service UUID strings, and each
 * built function. Every published name goes through add, which keeps __all__ in step with the
 * module's attributes. Any failure returns -1, which CPython treats as a failed import. The
 * definition has no per-module state and no static method table, so nothing is exported until
 * exec_module has run.
 */
#include "module/init.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "binding/log_bridge.hpp"
#include "binding/ref.hpp"
#include "module/catalogue.hpp"
#include "solvane/qx_ble_core/state.hpp"

namespace solvane::py {
namespace {

// Appends `name` to __all__ (created on first use), then sets the attribute.
bool add(PyObject* module, const std::string& name, const Ref& value) {
  // A null value means its creator already failed, so add only passes that failure on.
  if (!value) return false;
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ is expected; any other lookup error propagates as a failure.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    // The new list is stored on the module before anything is appended, and all still holds that
    // same list, so the append below lands in the module's __all__.
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  Ref key = text(name);
  if (!key || PyList_Append(all.get(), key.get()) < 0) return false;
  // Returns true only when the attribute was set; PyObject_SetAttrString reports failure as -1.
  return PyObject_SetAttrString(module, name.c_str(), value.get()) == 0;
}

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "solvane_sdk initialisation expects a module, got %s",
                 type_name(module).c_str());
    return -1;
  }
  // These run in this order, before logging and before any class or function exists, and
  // initialisation stops at the first that fails.
  if (!create_internal_error_types() || !install_exit_hook() || !install_thread_state_gate()) {
    return -1;
  }

  Ref logging = Ref::steal(PyImport_ImportModule("logging"));
  if (!logging) {
    // Turns the pending import error into its exception instance and drops the type and traceback,
    // so the fault message can quote the original error. PyErr_Fetch also clears the indicator
    // before raise_internal_fault sets its own error.
    Ref error = Ref::steal([] {
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      PyErr_NormalizeException(&type, &value, &traceback);
      Py_XDECREF(type);
      Py_XDECREF(traceback);
      return value;
    }());
    raise_internal_fault(
        fmt::format("Failed to initialize python logging: {}", str_of(error.get())));
    return -1;
  }
  // The logging module reference is moved into the bridge, which keeps it from here on.
  install_log_bridge(std::move(logging));

  const auto rows = catalogue::rows();
  for (const auto& row : rows) {
    // Function rows and unbuilt rows are skipped here; functions are published below from the
    // method table.
    if (!row.is_class() || !row.built()) continue;
    // make_class returns a new reference or null, which Ref::steal takes over and add turns into
    // -1.
    if (!add(module, row.name, Ref::steal(row.make_class(module)))) return -1;
  }

  if (!add(module, "__version__", text(kVersion))) return -1;
  if (!add(module, "SOLVANE_SERVICE_UUID", text(qx_ble_core::solvane_service_uuid().to_string())))
    return -1;

  // The module's name becomes each function's __module__ through PyCFunction_NewEx.
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  // An entry per built function row, in catalogue order.
  for (PyMethodDef* def = catalogue::method_table(catalogue::rows()); def->ml_name; ++def) {
    Ref function = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
    if (!function) return -1;
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return -1;
    // The published name is read back from the function object, not from ml_name, so it must be
    // checked as a str before UTF-8 conversion.
    if (!PyUnicode_Check(name.get())) {
      PyErr_SetString(PyExc_TypeError, "function __name__ is not a str");
      return -1;
    }
    // The UTF-8 buffer belongs to name, which lives until the end of this iteration, past add's
    // use of it.
    const char* name_text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
    if (!name_text || !add(module, name_text, function)) return -1;
  }
  return 0;
}

// The exec slot is the only slot; the zero entry ends the array.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "solvane_sdk",  // m_name
    "",             // m_doc
    0,              // m_size: no per-module state
    nullptr,        // m_methods: functions are added by the exec slot
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// PyModuleDef_Init returns the definition itself as an object, so under multi-phase initialisation
// CPython calls exec_module later.
PyObject* module_definition() { return PyModuleDef_Init(&g_definition); }

}  // namespace solvane::py
