// The module's classes, created from type specs.
//
// Every class is `builtins.<Name>` (so Python reports its module as
// builtins), cannot be subclassed, and has no instance dictionary or weak
// references. Data classes are made only by the system: calling them from
// Python raises TypeError.
#pragma once

#include <new>
#include <span>
#include <utility>

#include "binding/ref.hpp"

namespace solvane::py::classes {

enum class Construct { FromPython, SystemOnly };

// What the typed stub says of a class (`member` empty) or of one of its
// members. The stub is the documentation editors show; these texts never
// reach `__doc__`, so a class's runtime docs stay as they are. Where a
// member has none, the stub takes its runtime doc; with neither, the stub
// generator stops.
struct ClassDoc {
  const char* class_name;
  const char* member;
  const char* doc;
};

// `qualified_name` ("builtins.EEGData") must be a string literal: the type
// keeps pointing at it. Slots are copied. Returns the class or null with the
// Python error set.
Ref create(PyObject* module, const char* qualified_name, int basicsize,
           std::span<const PyType_Slot> slots, Construct construct);

// The layout of an instance that owns one record. The record is built when
// the instance is made and never changed afterwards.
template <class T>
struct Record {
  PyObject_HEAD T value;
};

template <class T>
constexpr int record_size() {
  return static_cast<int>(sizeof(Record<T>));
}

template <class T>
const T& record(PyObject* self) {
  return reinterpret_cast<Record<T>*>(self)->value;
}

// Py_tp_dealloc of a Record<T> class.
template <class T>
void dealloc_record(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Record<T>*>(self)->value.~T();
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// A new instance of `type` (a Record<T> class) owning `value`; null with
// the Python error set. With the interpreter lock held.
template <class T>
Ref wrap(PyObject* type, T value) {
  auto* as_type = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(as_type, Py_tp_alloc));
  PyObject* self = alloc(as_type, 0);
  if (!self) return {};
  new (&reinterpret_cast<Record<T>*>(self)->value) T(std::move(value));
  return Ref::steal(self);
}

}  // namespace solvane::py::classes
