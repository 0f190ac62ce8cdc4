// The module's catalogue: its 16 classes and 124 functions in the fixed
// order in which initialisation adds them (and so their order in __all__).
#pragma once

#include <span>

#include "binding/python.hpp"

namespace solvane::py::catalogue {

enum class Call { Sync, Awaitable };

using NoArgs = PyObject* (*)(PyObject* module, PyObject* unused);
using WithArgs = PyObject* (*)(PyObject* module, PyObject* args, PyObject* kwargs);
// Creates the class object for `module`: a new reference, or null with the
// error set.
using MakeClass = PyObject* (*)(PyObject* module);

// One row. A row whose behaviour is not built yet has no implementation and
// is skipped at initialisation: a name joins the module only when it works.
struct Row {
  const char* name;
  const char* signature;  // text signature; null for a class
  Call call = Call::Sync;
  NoArgs no_args = nullptr;      // signature ends in "()"
  WithArgs with_args = nullptr;  // positional-or-keyword parameters
  MakeClass make_class = nullptr;

  bool is_class() const { return signature == nullptr; }
  bool built() const { return no_args || with_args || make_class; }
};

// Classes first, then functions; the constants go between the two.
std::span<const Row> rows();

}  // namespace solvane::py::catalogue
