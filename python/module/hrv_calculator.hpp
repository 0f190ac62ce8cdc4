// The HrvCalculator class: the rolling RMSSD calculator for Python.
#pragma once

#include "binding/python.hpp"

namespace solvane::py::classes {

// Creates the class for `module`: a new reference, or null with the error
// set. Called once, at module initialisation.
PyObject* make_hrv_calculator(PyObject* module);

}  // namespace solvane::py::classes
