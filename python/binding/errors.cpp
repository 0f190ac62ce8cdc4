/*
 * Keeps the two internal-error exception types in process-wide pointers set at module
 * initialisation, and builds or raises instances of them, falling back to RuntimeError or
 * SystemError while a pointer is still null. The remaining helpers turn Python objects into UTF-8
 * text and back, clearing any error on failure so that callers building messages do not raise.
 */
#include "binding/errors.hpp"

namespace solvane::py {
namespace {

// Created once at the first module initialisation and kept for the life of
// the process, like the module's classes.
PyObject* g_internal_error = nullptr;
PyObject* g_internal_fault = nullptr;

constexpr std::string_view kInternalErrorPrefix = "operation failed with an internal error: ";

}  // namespace

bool create_internal_error_types() {
  // Each type is created only while its pointer is null, so an initialisation repeated after a
  // partial failure creates just the missing one.
  if (!g_internal_error) {
    g_internal_error = PyErr_NewExceptionWithDoc(
        "solvane_sdk.InternalError", "An awaitable's operation broke an internal invariant.",
        PyExc_Exception, nullptr);
    if (!g_internal_error) return false;
  }
  if (!g_internal_fault) {
    g_internal_fault = PyErr_NewExceptionWithDoc("solvane_sdk.InternalFault",
                                                 "A synchronous call broke an internal invariant.",
                                                 PyExc_BaseException, nullptr);
    if (!g_internal_fault) return false;
  }
  return true;
}

PyObject* internal_error_type() { return g_internal_error; }
PyObject* internal_fault_type() { return g_internal_fault; }

Ref make_internal_error(std::string_view message) {
  std::string full(kInternalErrorPrefix);
  full += message.empty() ? std::string_view("unknown error") : message;
  Ref args = Ref::steal(PyTuple_New(1));
  Ref text_value = text(full);
  // If either allocation failed, the Python error is already set and an empty Ref is returned;
  // PyTuple_SetItem steals the reference, hence release().
  if (!args || !text_value) return {};
  PyTuple_SetItem(args.get(), 0, text_value.release());
  PyObject* type = g_internal_error ? g_internal_error : PyExc_RuntimeError;
  return Ref::steal(PyObject_Call(type, args.get(), nullptr));
}

PyObject* raise_internal_fault(std::string_view message) {
  Ref value = text(message);
  PyErr_SetObject(g_internal_fault ? g_internal_fault : PyExc_SystemError, value.get());
  return nullptr;
}

std::string type_name(PyObject* object) {
  Ref name =
      Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  std::string result = str_of(name.get());
  // A __name__ whose str() fails or is empty still yields "object", so messages always name some
  // type.
  return result.empty() ? "object" : result;
}

std::string str_of(PyObject* object) {
  Ref s = Ref::steal(PyObject_Str(object));
  if (!s) {
    PyErr_Clear();
    return {};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.get(), &size);
  if (!data) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

Ref text(std::string_view utf8) {
  return Ref::steal(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

}  // namespace solvane::py
