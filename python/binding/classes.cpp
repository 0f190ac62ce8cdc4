/*
 * Builds a heap class from a copied slot list, ends the list with the zero slot that PyType_Spec
 * requires, and never allows subclassing.
 */
#include "binding/classes.hpp"

#include <vector>

namespace solvane::py::classes {

Ref create(PyObject* module, const char* qualified_name, int basicsize,
           std::span<const PyType_Slot> slots, Construct construct) {
  std::vector<PyType_Slot> all(slots.begin(), slots.end());
  all.push_back({0, nullptr});
  // No Py_TPFLAGS_BASETYPE: a subclass could break the record layout.
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  // SystemOnly classes refuse calls from Python with TypeError; wrap() still makes instances
  // through tp_alloc.
  if (construct == Construct::SystemOnly) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{qualified_name, basicsize, 0, flags, all.data()};
  return Ref::steal(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

}  // namespace solvane::py::classes
