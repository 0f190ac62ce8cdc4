// The module's catalogue: its 16 classes and 124 functions in the fixed
// order in which initialisation adds them (and so their order in __all__).
#pragma once

#include <cxxabi.h>

#include <exception>
#include <span>
#include <string>
#include <utility>

#include "binding/classes.hpp"
#include "binding/declaration.hpp"
#include "binding/errors.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"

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
// A class's constructor and methods are rows of the same kind in the
// class's own table (see Class).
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
  static_assert(F.info.role == decl::Role::Function, "a class member is a row of its class");
  if (!same_text(F.info.name, id)) decl::detail::declaration_error("row and declaration differ");
  return Row{F.info.name, &F.info, {}, impl};
}
template <const auto& F>
constexpr Row function(WithArgs impl, const char* id) {
  static_assert(!F.param_infos.empty(), "a function without parameters takes none");
  static_assert(F.info.role == decl::Role::Function, "a class member is a row of its class");
  if (!same_text(F.info.name, id)) decl::detail::declaration_error("row and declaration differ");
  return Row{F.info.name, &F.info, F.param_infos, nullptr, impl};
}

// A method row of a class's table; the implementation receives the
// instance, or null for a static method, in place of the module.
template <const auto& F>
constexpr Row method(NoArgs impl) {
  static_assert(F.param_infos.empty(), "a method with parameters takes args and kwargs");
  static_assert(F.info.role == decl::Role::Method || F.info.role == decl::Role::StaticMethod);
  return Row{F.info.name, &F.info, {}, impl};
}
template <const auto& F>
constexpr Row method(WithArgs impl) {
  static_assert(!F.param_infos.empty(), "a method without parameters takes none");
  static_assert(F.info.role == decl::Role::Method || F.info.role == decl::Role::StaticMethod);
  return Row{F.info.name, &F.info, F.param_infos, nullptr, impl};
}
// A constructor row: its text signature goes into the class's doc, and its
// implementation is the class's tp_new slot, which binds by the same
// declaration.
template <const auto& F>
constexpr Row constructor() {
  static_assert(F.info.role == decl::Role::Constructor);
  return Row{F.info.name, &F.info, F.param_infos};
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

// The method table of the function and method rows among `rows`, in their
// order, ended by the empty entry. Each entry's doc carries the row's text
// signature. Made once for the same rows; the table and the docs live until
// the process ends, as the function objects pointing into them may.
PyMethodDef* method_table(std::span<const Row> rows);

// The getset entry of a declared read-only attribute. The getter ignores
// its closure, which points at the declaration for the stub generator.
constexpr PyGetSetDef read_only(const decl::Attribute& attribute, getter get) {
  return {attribute.name, get, nullptr, attribute.runtime_doc,
          const_cast<decl::Attribute*>(&attribute)};
}

// A class declared member by member: its constructor and methods as rows,
// its attributes (read_only entries, ended by the empty one), and what the
// stub says of the class itself. The class's doc, method table and
// getset table are made from these, and the stub is written from the same.
struct Class {
  const char* name;
  const char* doc;  // the stub's
  std::span<const Row> members;
  const PyGetSetDef* attributes = nullptr;
};

// Creates a declared class for `module` (classes::create) from `slots` (its
// tp_new and tp_dealloc), with its doc from the constructor row's text
// signature and runtime doc, and its method and getset tables.
Ref create(PyObject* module, const char* qualified_name, int basicsize, const Class& declared,
           std::span<const PyType_Slot> slots, classes::Construct construct);

}  // namespace solvane::py::catalogue
