// Calls into the application's Python callables from the system's threads:
// the arguments of one event built under the interpreter lock, and the call
// itself, whose result is ignored and whose exception is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "binding/gil.hpp"
#include "binding/ref.hpp"
#include "module/data_classes.hpp"

namespace solvane::py {

// The Python argument for one event value.
inline Ref argument(const std::string& value) { return text(value); }
inline Ref argument(std::uint8_t level) { return Ref::steal(PyLong_FromUnsignedLong(level)); }
inline Ref argument(double value) { return Ref::steal(PyFloat_FromDouble(value)); }
template <class Record>
Ref argument(Record record) {
  return classes::instance(std::move(record));
}

// Calls `callable` with the arguments built by `build`, under the
// interpreter lock; a `build` that gives null without an error set makes no
// call. Everything Python raises here (building an instance, the call
// itself) is dropped: a faulty callable loses only that one event. The
// callable is released under the interpreter lock wherever its last handle
// goes (HeldRef).
template <class Build>
void deliver(const HeldRef& callable, Build&& build) {
  Gil gil(Gil::kKeepOnWorkers);
  if (!gil) return;  // interpreter shutting down: the event is dropped
  entering_python([&] {
    Ref args = build();
    if (args) {
      Ref result = Ref::steal(PyObject_Call(callable.get(), args.get(), nullptr));
    }
    if (PyErr_Occurred()) PyErr_Clear();
  });
}

// A tuple of the values' arguments; null with the error set.
template <class... Values>
Ref pack(Values&&... values) {
  Ref items[] = {argument(std::forward<Values>(values))...};
  for (const Ref& item : items) {
    if (!item) return {};
  }
  Ref tuple = Ref::steal(PyTuple_New(sizeof...(Values)));
  if (!tuple) return {};
  for (std::size_t i = 0; i < sizeof...(Values); ++i) {
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release());  // steals
  }
  return tuple;
}

}  // namespace solvane::py
