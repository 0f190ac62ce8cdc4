// The HrvCalculator class: the rolling RMSSD calculator for Python.
#pragma once

#include "binding/python.hpp"
#include "module/catalogue.hpp"

namespace solvane::py::classes {

// Creates the class for `module`: a new reference, or null with the error
// set. Called once, at module initialisation.
PyObject* make_hrv_calculator(PyObject* module);
// HrvCalculator's declarations, for the typed stub.
catalogue::Class hrv_calculator_class();

}  // namespace solvane::py::classes
