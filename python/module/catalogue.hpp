// The module's catalogue: its 16 classes and 124 functions in the fixed
// order in which initialisation adds them (and so their order in __all__).
#pragma once

#include <cxxabi.h>

#include <exception>
#include <span>
#include <string>
#include <utility>

#include "binding/declaration.hpp"
#include "binding/errors.hpp"
#include "binding/python.hpp"

namespace solvane::py::catalogue {

using decl::Call;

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

// One row: a class, or a function with its declaration (module/
// declarations.hpp), from which the text signature and the stub are read.
// A row whose behaviour is not built yet has no implementation and is
// skipped at initialisation: a name joins the module only when it works.
// To publish a function, declare it, write its implementation (binding its
// arguments with decl::bind on the declaration) and point its row at
// guarded<functions::name>; an awaitable returns bridge::start(operation).
// A class row points at a function that builds it with classes::create.
struct Row {
  const char* name;
  const decl::Info* info = nullptr;  // null for a class
  std::span<const decl::ParamInfo> params;
  NoArgs no_args = nullptr;      // no parameters
  WithArgs with_args = nullptr;  // positional-or-keyword parameters
  MakeClass make_class = nullptr;

  bool is_class() const { return info == nullptr; }
  bool built() const { return no_args || with_args || make_class; }
  Call call() const { return info ? info->call : Call::Sync; }
  // "name(a, b=4)"; for a function row only.
  std::string signature() const { return decl::text_signature(*info, params); }
};

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// A function row from its declaration; the implementation's calling
// convention must match the declared parameters, and `id`, the C++ name
// both are found by, must be the declared Python name.
template <const auto& F>
constexpr Row function(NoArgs impl, const char* id) {
  static_assert(F.param_infos.empty(), "a function with parameters takes args and kwargs");
  if (!same_text(F.info.name, id)) decl::detail::declaration_error("row and declaration differ");
  return Row{F.info.name, &F.info, {}, impl};
}
template <const auto& F>
constexpr Row function(WithArgs impl, const char* id) {
  static_assert(!F.param_infos.empty(), "a function without parameters takes none");
  if (!same_text(F.info.name, id)) decl::detail::declaration_error("row and declaration differ");
  return Row{F.info.name, &F.info, F.param_infos, nullptr, impl};
}

// A row names its function once: the declaration, the implementation and
// the Python name all follow from that one name.
#define SOLVANE_FUNCTION_ROW(id) \
  ::solvane::py::catalogue::function<decl::id>(guarded<functions::id>, #id)
template <const auto& F>
constexpr Row unbuilt() {
  return Row{F.info.name, &F.info, F.param_infos};
}
constexpr Row class_row(const char* name, MakeClass make) {
  return Row{name, nullptr, {}, nullptr, nullptr, make};
}

// Classes first, then functions; the constants go between the two.
std::span<const Row> rows();

}  // namespace solvane::py::catalogue
