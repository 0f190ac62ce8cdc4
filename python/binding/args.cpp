/*
 * Turns Python objects into C++ argument values and binds a call's positional and keyword
 * arguments to named parameter slots. Every function here that returns bool reports failure as
 * false with a Python exception set, so a caller can pass the failure straight up. collect fills a
 * span of slots with borrowed pointers from the args tuple and kwargs dict, checking count,
 * duplicates and required parameters. The convert overloads each handle one target type, and the
 * list overloads reach the element overloads through convert_items. name_type_error rewraps the
 * pending exception as a TypeError that names the argument and keeps the old error as its cause.
 */
#include "binding/args.hpp"

#include <fmt/format.h>

#include <new>
#include <string_view>

namespace solvane::py::args {
namespace {

// numpy.bool_ is not an int subclass, so it needs its own check; matched by
// type name so the module does not depend on numpy.
bool is_numpy_bool(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  // A failed __module__ lookup is cleared and read as "not numpy", so a false answer never leaves
  // an exception pending.
  Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  if (str_of(module.get()) != "numpy") return false;
  const std::string name = type_name(o);
  return name == "bool_" || name == "bool";
}

// Always returns false, so a caller can write return type_error(...) in one step.
bool type_error(std::string_view expected, PyObject* got) {
  const std::string message = fmt::format("expected {}, got {}", expected, type_name(got));
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// Converts every item of a sequence with the kind's own conversion; the first
// failing item ends it. The list grows as items are read, never by what
// __len__ claims: a sequence that reports 2**62 items must not make us
// reserve them (a shorter one ends with the IndexError of its last read).
template <class List>
bool convert_items(PyObject* o, List& out) {
  const Py_ssize_t size = PySequence_Size(o);
  // A negative size means __len__ raised, and its exception is left in place.
  if (size < 0) return false;
  // Cleared only after the size is known, so a failing __len__ leaves out untouched; a failing
  // item leaves out holding the items converted before it.
  out.clear();
  try {
    for (Py_ssize_t i = 0; i < size; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(o, i));
      if (!item) return false;
      typename List::value_type value{};
      if (!convert(item.get(), value)) return false;
      out.push_back(std::move(value));
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

// Whether `key` is exactly `name`, embedded NULs included.
bool same_name(std::string_view key, const char* name) { return key == std::string_view(name); }

}  // namespace

bool convert(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) return type_error("str", o);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);  // UnicodeEncodeError on lone surrogates
  if (!data) return false;
  // The size is the UTF-8 byte count, so embedded NULs are copied too.
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool convert(PyObject* o, double& out) {
  const double v = PyFloat_AsDouble(o);
  // -1.0 is also a valid result, so only -1.0 together with a set error means failure.
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool convert(PyObject* o, bool& out) {
  if (PyBool_Check(o)) {
    // True and False are singletons, so an identity check is enough.
    out = (o == Py_True);
    return true;
  }
  if (is_numpy_bool(o)) {
    const int truth = PyObject_IsTrue(o);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  return type_error("bool", o);
}

bool convert(PyObject* o, ByteString& out) {
  if (!PyBytes_Check(o)) return type_error("bytes", o);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return false;
  out.bytes.assign(data, data + size);
  return true;
}

bool convert(PyObject* o, BorrowedBytes& out) {
  if (!PyBytes_Check(o)) return type_error("bytes", o);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return false;
  // The view points into the bytes object's own buffer and is valid only while o stays alive.
  out.view = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
  return true;
}

bool convert(PyObject* o, ByteSequence& out) {
  // str is a sequence too, so it is rejected before the general sequence check.
  if (PyUnicode_Check(o)) return type_error("a sequence of bytes", o);
  if (PyBytes_Check(o)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return false;
    out.bytes.assign(data, data + size);
    return true;
  }
  // A bytearray is copied from its buffer in one step rather than item by item.
  if (PyByteArray_Check(o)) {
    const char* data = PyByteArray_AsString(o);
    const Py_ssize_t size = PyByteArray_Size(o);
    out.bytes.assign(data, data + size);
    return true;
  }
  if (!PySequence_Check(o)) return type_error("a sequence of bytes", o);
  // Any other sequence, such as [1, 2, 255], is converted item by item, and each element is
  // range-checked by its own convert.
  return convert_items(o, out.bytes);
}

bool convert(PyObject* o, TextList& out) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return type_error("a sequence of str", o);
  return convert_items(o, out);
}

bool convert(PyObject* o, U32List& out) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    return type_error("a sequence of unsigned 32-bit integers", o);
  }
  return convert_items(o, out);
}

bool convert(PyObject* o, Callable& out) {
  // Any object is accepted; nothing checks that it can be called.
  out.object = Ref::borrow(o);
  return true;
}

namespace detail {

bool convert_unsigned(PyObject* o, unsigned long long max, unsigned long long& out,
                      const char* kind) {
  // bool passes PyNumber_Index because it is an int subclass; negative values make
  // PyLong_AsUnsignedLongLong raise OverflowError.
  Ref index = Ref::steal(PyNumber_Index(o));  // TypeError for float, str, ...
  if (!index) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  // With max 0xFFFFFFFF, the input 4294967296 passes the earlier steps and fails here with an
  // OverflowError.
  if (v > max) {
    const std::string message = fmt::format("{} out of range for an {}", v, kind);
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return false;
  }
  out = v;
  return true;
}

bool convert_signed(PyObject* o, long long min, long long max, long long& out, const char* kind) {
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return false;
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < min || v > max) {
    const std::string message = fmt::format("{} out of range for a {}", v, kind);
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return false;
  }
  out = v;
  return true;
}

bool instance_of(PyObject* o, PyObject* type, const char* class_name) {
  // A null type means the class could not be obtained, which is reported as a TypeError naming it.
  if (!type) {
    const std::string message = fmt::format("class {} is not available", class_name);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  const int is = PyObject_IsInstance(o, type);
  if (is < 0) return false;
  if (is == 0) return type_error(class_name, o);
  return true;
}

bool collect(const char* function, PyObject* args, PyObject* kwargs,
             std::span<const char* const> names, std::span<const bool> has_default,
             std::span<PyObject*> slots) {
  const std::size_t n = names.size();
  // A null args counts as zero positional arguments.
  const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  if (given < 0) return false;
  // With two names and three positionals, this reports "f() takes at most 2 arguments (3 given)".
  if (static_cast<std::size_t>(given) > n) {
    const std::string message = fmt::format("{}() takes at most {} argument{} ({} given)", function,
                                            n, n == 1 ? "" : "s", given);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  // The slots get borrowed references, and every slot must be null on entry, because later checks
  // read null as "not given".
  for (Py_ssize_t i = 0; i < given; ++i)
    slots[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);

  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
        return false;
      }
      // A name with a lone surrogate has no UTF-8 form, so it names no
      // parameter: it is an unexpected keyword like any other.
      Py_ssize_t key_size = 0;
      const char* key_text = PyUnicode_AsUTF8AndSize(key, &key_size);
      // The encoding error is cleared so that the unexpected-keyword error below replaces it.
      if (!key_text) PyErr_Clear();
      std::size_t index = n;
      for (std::size_t i = 0; key_text && i < n; ++i) {
        if (same_name(std::string_view(key_text, static_cast<std::size_t>(key_size)), names[i])) {
          index = i;
          break;
        }
      }
      if (index == n) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", function, key);
        return false;
      }
      // Dict keys are unique, so a filled slot here can only come from a positional argument.
      if (slots[index]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                     names[index]);
        return false;
      }
      slots[index] = value;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (!slots[i] && !has_default[i]) {
      // The position in the message is 1-based.
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function,
                   names[i], i + 1);
      return false;
    }
  }
  return true;
}

void name_type_error(const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetch takes ownership of the pending exception, and normalizing turns its value into an
  // exception instance.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // The traceback is attached to the value so it survives after the local reference is dropped.
  if (traceback && value) PyException_SetTraceback(value, traceback);
  Ref cause = Ref::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);

  // For name "count" and a cause that reads "expected int, got str", the message is "argument
  // 'count': expected int, got str".
  const std::string message = fmt::format("argument '{}': {}", name, str_of(cause.get()));
  Ref wrapped = Ref::steal(PyObject_CallFunction(PyExc_TypeError, "s", message.c_str()));
  // If the TypeError cannot be built, the constructor's error stays pending and Ref releases the
  // old cause.
  if (!wrapped) return;                                  // the constructor's error stands
  PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

}  // namespace detail
}  // namespace solvane::py::args
