// The extension's only entry point; the module lives in testsupport.cpp,
// which the build-time helper that writes its stub links too.
#include "testsupport/testsupport.hpp"

PyMODINIT_FUNC PyInit__solvane_testsupport(void) {
  return solvane::py::testsupport::module_definition();
}
