// Build-time helper of the stub generator, never installed: the
// test-support module's declarations (see stubgen/declaration_values.hpp).
#include "binding/python.hpp"
#include "stubgen/declaration_values.hpp"
#include "testsupport/testsupport.hpp"

namespace solvane::py::stubgen {
namespace {

ModuleDeclarations testsupport_module() {
  return {testsupport::rows(), testsupport::classes(), {}, {}};
}

}  // namespace
}  // namespace solvane::py::stubgen

PyMODINIT_FUNC PyInit__solvane_testsupport_declarations() {
  return solvane::py::stubgen::declarations_module("_solvane_testsupport_declarations",
                                                   solvane::py::stubgen::testsupport_module);
}
