// The extension's only entry point; everything else lives in the shared core
// library, which the test-support extension links too.
#include "module/init.hpp"

PyMODINIT_FUNC PyInit_solvane_sdk(void) { return solvane::py::module_definition(); }
