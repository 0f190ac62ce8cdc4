// The argument binder: positional-or-keyword parameters with defaults,
// converted in signature order, one table of kinds for every function.
//
//   auto bound = args::bind("connect_ble", args, kwargs,
//                           args::required<std::string>("device_id"),
//                           args::optional<std::uint32_t>("timeout", 15));
//   if (!bound) return nullptr;
//   auto& [device_id, timeout] = *bound;
//
// Count and keyword errors raise TypeError before anything is converted. A
// TypeError from a conversion is re-raised as "argument '{name}': {text}"
// with the original as __cause__; OverflowError, UnicodeEncodeError and the
// rest pass through unchanged. Call with the interpreter lock held.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "solvane/proto/wire.hpp"

namespace solvane::py::args {

// `bytes` (or a subclass) only.
struct ByteString {
  static constexpr const char* py_type = "bytes";
  proto::Bytes bytes;
};
// `bytes` (or a subclass) only, read in place: the call's argument tuple
// keeps the object alive, so large data is not copied first.
struct BorrowedBytes {
  static constexpr const char* py_type = "bytes";
  std::span<const std::uint8_t> view;
};
// `bytes`, `bytearray` or any sequence of ints 0..255; never `str`.
struct ByteSequence {
  static constexpr const char* py_type = "bytes | Sequence[int]";
  proto::Bytes bytes;
};
// Any sequence of `str`; never a `str` itself.
using TextList = std::vector<std::string>;
// Any sequence of unsigned 32-bit ints; never a `str`.
using U32List = std::vector<std::uint32_t>;
// Any object, stored unchecked (callbacks are checked when called).
struct Callable {
  static constexpr const char* py_type = "object";
  Ref object;
};
// An instance of one of the module's classes. `Class` provides
// `static PyObject* type()` (null until the class exists) and
// `static constexpr const char* name`. The object is borrowed from the call.
template <class Class>
struct Instance {
  static constexpr const char* py_type = Class::name;
  PyObject* object = nullptr;
};

template <class T>
struct Param {
  const char* name;
  std::optional<T> fallback;  // the default; none means required
};

template <class T>
Param<T> required(const char* name) {
  return Param<T>{name, std::nullopt};
}
template <class T>
Param<T> optional(const char* name, T fallback) {
  return Param<T>{name, std::move(fallback)};
}

// Conversions, one per kind: return false with the Python error set.
bool convert(PyObject* o, std::string& out);
bool convert(PyObject* o, double& out);
bool convert(PyObject* o, bool& out);
bool convert(PyObject* o, ByteString& out);
bool convert(PyObject* o, BorrowedBytes& out);
bool convert(PyObject* o, ByteSequence& out);
bool convert(PyObject* o, TextList& out);
bool convert(PyObject* o, U32List& out);
bool convert(PyObject* o, Callable& out);

namespace detail {
bool convert_unsigned(PyObject* o, unsigned long long max, unsigned long long& out,
                      const char* kind);
bool convert_signed(PyObject* o, long long min, long long max, long long& out, const char* kind);
bool instance_of(PyObject* o, PyObject* type, const char* class_name);

// Fills `slots` (borrowed) from the call, or raises TypeError for a count,
// keyword, duplicate or missing-argument fault.
bool collect(const char* function, PyObject* args, PyObject* kwargs,
             std::span<const char* const> names, std::span<const bool> has_default,
             std::span<PyObject*> slots);

// Re-raises a pending TypeError as "argument '{name}': {text}".
void name_type_error(const char* name);

template <class T>
constexpr const char* int_kind() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "unsigned 8-bit integer";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "unsigned 16-bit integer";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "unsigned 32-bit integer";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "unsigned 64-bit integer";
  if constexpr (std::is_same_v<T, std::int16_t>) return "signed 16-bit integer";
  if constexpr (std::is_same_v<T, std::int32_t>) return "signed 32-bit integer";
  return "signed 64-bit integer";
}
}  // namespace detail

template <std::integral T>
requires(!std::is_same_v<T, bool>) bool convert(PyObject* o, T& out) {
  if constexpr (std::is_unsigned_v<T>) {
    unsigned long long v = 0;
    if (!detail::convert_unsigned(o, std::numeric_limits<T>::max(), v, detail::int_kind<T>())) {
      return false;
    }
    out = static_cast<T>(v);
  } else {
    long long v = 0;
    if (!detail::convert_signed(o, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v,
                                detail::int_kind<T>())) {
      return false;
    }
    out = static_cast<T>(v);
  }
  return true;
}

template <class T>
bool convert(PyObject* o, std::optional<T>& out) {
  if (o == Py_None) {
    out.reset();
    return true;
  }
  T value{};
  if (!convert(o, value)) return false;
  out = std::move(value);
  return true;
}

template <class Class>
bool convert(PyObject* o, Instance<Class>& out) {
  if (!detail::instance_of(o, Class::type(), Class::name)) return false;
  out.object = o;
  return true;
}

template <class... Ts>
std::optional<std::tuple<Ts...>> bind(const char* function, PyObject* args, PyObject* kwargs,
                                      const Param<Ts>&... params) {
  constexpr std::size_t n = sizeof...(Ts);
  const std::array<const char*, n> names{params.name...};
  const std::array<bool, n> has_default{params.fallback.has_value()...};
  std::array<PyObject*, n> slots{};
  if (!detail::collect(function, args, kwargs, names, has_default, slots)) return std::nullopt;

  std::tuple<Ts...> values;
  bool ok = true;
  std::size_t index = 0;
  // Converts in signature order and stops at the first failure.
  auto one = [&](auto& value, const auto& param) {
    if (!ok) return;
    PyObject* given = slots[index++];
    if (!given) {
      value = *param.fallback;
    } else if (!convert(given, value)) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) detail::name_type_error(param.name);
      ok = false;
    }
  };
  std::apply([&](auto&... value) { (one(value, params), ...); }, values);
  if (!ok) return std::nullopt;
  return values;
}

}  // namespace solvane::py::args
