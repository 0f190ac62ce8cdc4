// The HrvCalculator class: the rolling RMSSD calculator for Python.
#pragma once

#include <vector>

#include "binding/classes.hpp"
#include "binding/python.hpp"

namespace solvane::py::classes {

// Creates the class for `module`: a new reference, or null with the error
// set. Called once, at module initialisation.
PyObject* make_hrv_calculator(PyObject* module);
// What the typed stub says of HrvCalculator and its members.
std::vector<ClassDoc> hrv_calculator_docs();

}  // namespace solvane::py::classes
