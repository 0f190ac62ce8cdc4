// The module's catalogue: its 16 classes and 124 functions in the fixed
// order in which initialisation adds them (and so their order in __all__).
#pragma once

#include <cxxabi.h>

#include <exception>
#include <span>
#include <utility>

#include "binding/errors.hpp"
#include "binding/python.hpp"

namespace solvane::py::catalogue {

enum class Call { Sync, Awaitable };

using NoArgs = PyObject* (*)(PyObject* module, PyObject* unused);
using WithArgs = PyObject* (*)(PyObject* module, PyObject* args, PyObject* kwargs);
// Creates the class object for `module`: a new reference, or null with the
// error set.
using MakeClass = PyObject* (*)(PyObject* module);

// Boundary guards: a C++ exception unwinding into CPython would terminate
// the process, so whatever an implementation throws becomes the
// synchronous internal fault. Every catalogue row goes through one, and so
// do the class slots that run the system's code. The forced unwind by which
// CPython ends a thread at exit passes through.
template <class Fn>
PyObject* guard(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (abi::__forced_unwind&) {
    throw;  // CPython ending this thread at exit: never swallowed
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault("unknown error");
  }
}

template <NoArgs Fn>
PyObject* guarded(PyObject* module, PyObject* unused) {
  return guard([&] { return Fn(module, unused); });
}

template <WithArgs Fn>
PyObject* guarded(PyObject* module, PyObject* args, PyObject* kwargs) {
  return guard([&] { return Fn(module, args, kwargs); });
}

// One row. A row whose behaviour is not built yet has no implementation and
// is skipped at initialisation: a name joins the module only when it works.
// To publish a function, declare it in functions.hpp and point its row at
// guarded<functions::name>; an awaitable returns bridge::start(operation).
// A class row points at a function that builds it with classes::create.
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
