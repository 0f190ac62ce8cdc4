// Build-time helper of the stub generator, never installed: solvane_sdk's
// declarations (see stubgen/declaration_values.hpp).
#include "binding/python.hpp"
#include "module/catalogue.hpp"
#include "module/data_classes.hpp"
#include "module/enum_classes.hpp"
#include "module/hrv_calculator.hpp"
#include "stubgen/declaration_values.hpp"

namespace solvane::py::stubgen {
namespace {

// Gathers the SDK's tables: the catalogue rows, the two member-declared classes in this order, the
// data classes' attribute types, and the data-class docs.
ModuleDeclarations sdk() {
  ModuleDeclarations d{catalogue::rows(),
                       {classes::solvane_device_class(), classes::hrv_calculator_class()},
                       classes::attribute_types(),
                       classes::data_class_docs()};
  // Enum-class docs go after the data-class docs, so class_docs reports them in that order.
  for (const auto& doc : classes::enum_class_docs()) d.class_docs.push_back(doc);
  return d;
}

}  // namespace
}  // namespace solvane::py::stubgen

// CPython finds this by the module's name, so the name passed here must match the symbol's suffix.
PyMODINIT_FUNC PyInit__solvane_declarations() {
  return solvane::py::stubgen::declarations_module("_solvane_declarations",
                                                   solvane::py::stubgen::sdk);
}
