// The module definition of `solvane_sdk` (multi-phase initialisation).
#pragma once

#include "binding/python.hpp"

namespace solvane::py {

// What PyInit_solvane_sdk returns: the definition, handed to CPython.
PyObject* module_definition();

inline constexpr const char* kVersion = "0.2.0";

}  // namespace solvane::py
