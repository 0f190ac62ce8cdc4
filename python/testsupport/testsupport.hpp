// The test-support module, _solvane_testsupport: its functions, each
// declared in testsupport/declarations.hpp, its classes and its definition,
// for the extension and for the build-time helper that writes its stub.
#pragma once

#include <span>
#include <vector>

#include "binding/python.hpp"
#include "module/catalogue.hpp"

namespace solvane::py::testsupport {

// The module's functions, in the order of its table.
std::span<const catalogue::Row> rows();
// Token and Sample.
std::vector<catalogue::Class> classes();
// What PyInit__solvane_testsupport returns: the definition, handed to
// CPython.
PyObject* module_definition();

}  // namespace solvane::py::testsupport
