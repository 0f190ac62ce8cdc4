// A Python function or class method declared once: its name, its
// parameters with their C++ types and defaults, whether it answers at once
// or returns an awaitable, and what it does, returns and raises. The
// binder, the text signature and the typed stub are all read from the same
// declaration, so they cannot drift apart.
//
//   inline constexpr decl::Function get_all_ui_resources{
//       {.name = "get_all_ui_resources", .call = decl::Call::Awaitable, .returns = "str",
//        .doc = "Reads the UI resource catalog."},
//       decl::arg<std::string>("device_id"),
//       decl::arg<std::uint32_t>("page_size", decl::integer(4))};
//
//   auto bound = decl::bind(get_all_ui_resources, args, kwargs);
//
// Mistakes that would only show at run time (a default of the wrong kind, a
// required parameter after a defaulted one) stop the build instead.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/args.hpp"

namespace solvane::py::decl {

enum class Call { Sync, Awaitable };

// What a declaration is bound as. A constructor is named after its class
// (its argument errors say "HrvCalculator()"); a method's text signature
// starts with "$self"; a static method is called on the class or an
// instance alike.
enum class Role { Function, Constructor, StaticMethod, Method };

// A default as Python sees it. `Hidden` has a value that is no plain
// literal, so the signature shows "..." and `absent` says what leaving the
// argument out means. `Empty` is an empty sequence, shown as "()".
struct Fallback {
  enum class Kind { Required, Integer, Real, Flag, None, Hidden, Text, Empty };
  Kind kind = Kind::Required;
  long long integer = 0;  // Integer, Flag (0 or 1) and Hidden
  double real = 0;
  const char* absent = nullptr;
  const char* text = nullptr;  // Text

  constexpr bool required() const { return kind == Kind::Required; }
};

constexpr Fallback integer(long long v) { return {Fallback::Kind::Integer, v}; }
constexpr Fallback real(double v) { return {Fallback::Kind::Real, 0, v}; }
constexpr Fallback flag(bool v) { return {Fallback::Kind::Flag, v ? 1 : 0}; }
constexpr Fallback none() { return {Fallback::Kind::None}; }
constexpr Fallback hidden(long long v, const char* absent) {
  return {Fallback::Kind::Hidden, v, 0, absent};
}
constexpr Fallback str(const char* v) { return {Fallback::Kind::Text, 0, 0, nullptr, v}; }
constexpr Fallback empty() { return {Fallback::Kind::Empty}; }

// One parameter without its C++ type: what the signature and stub need.
struct ParamInfo {
  const char* name;
  const char* type;  // the Python annotation, without "| None"
  bool accepts_none;
  Fallback fallback;
};

// What a function is, apart from its parameters.
struct Info {
  const char* name;
  Call call = Call::Sync;
  Role role = Role::Function;
  // The Python type of the result; for an awaitable, what it resolves to.
  const char* returns = "None";
  const char* doc = "";
  // Errors of the function's own checks; argument conversion errors are
  // the same for every function and are not repeated here.
  const char* raises = nullptr;
  // For a callback: on which thread it is called.
  const char* thread = nullptr;
  // A class member's __doc__ after its text signature (a constructor's is
  // the class's); the stub shows it where `doc` is empty. Functions have
  // none: their signature is their whole runtime documentation.
  const char* runtime_doc = nullptr;
};

// A read-only attribute of a class: its getter's result as a Python type,
// its runtime doc, and what the stub says where that is not enough.
struct Attribute {
  const char* name;
  const char* type;
  const char* runtime_doc = nullptr;
  const char* doc = nullptr;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct unwrap {
  using type = T;
};
template <class T>
struct unwrap<std::optional<T>> {
  using type = T;
};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The annotation of a C++ argument kind. Kinds of their own carry it as
// `py_type`.
template <class T>
constexpr const char* py_type() {
  if constexpr (std::is_same_v<T, std::string>)
    return "str";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<T>)
    return "int";
  else if constexpr (std::is_floating_point_v<T>)
    return "float";
  else if constexpr (std::is_same_v<T, args::TextList>)
    return "Sequence[str]";
  else if constexpr (std::is_same_v<T, args::U32List>)
    return "Sequence[int]";
  else
    return T::py_type;
}

// Not a constant expression: a declaration that reaches it fails to build.
inline void declaration_error(const char*) {}

template <class T>
constexpr void check_fallback(const Fallback& f) {
  using V = typename unwrap<T>::type;
  switch (f.kind) {
    case Fallback::Kind::Required: return;
    case Fallback::Kind::None:
      if (!is_optional<T>::value)
        declaration_error("None default on a parameter that refuses None");
      return;
    case Fallback::Kind::Flag:
      if (!std::is_same_v<V, bool>) declaration_error("bool default on a non-bool parameter");
      return;
    case Fallback::Kind::Real:
      if (!std::is_floating_point_v<V>) declaration_error("float default on a non-float parameter");
      return;
    case Fallback::Kind::Integer:
      if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
        if (f.integer < static_cast<long long>(std::numeric_limits<V>::min()) ||
            (f.integer > 0 && static_cast<unsigned long long>(f.integer) >
                                  static_cast<unsigned long long>(std::numeric_limits<V>::max())))
          declaration_error("integer default out of the parameter's range");
      } else {
        declaration_error("integer default on a non-integer parameter");
      }
      return;
    case Fallback::Kind::Hidden:
      if (!f.absent) declaration_error("a \"...\" default must say what absence means");
      if constexpr (!std::is_integral_v<V> && !requires { V::from_default(0LL); })
        declaration_error("a \"...\" default on a kind that cannot make one");
      return;
    case Fallback::Kind::Text:
      if (!std::is_same_v<V, std::string>) declaration_error("str default on a non-str parameter");
      if (!f.text) declaration_error("a str default needs its text");
      return;
    case Fallback::Kind::Empty:
      if (!is_vector<V>::value) declaration_error("empty default on a parameter of no sequence");
      return;
  }
}

// The value of a default as the implementation receives it.
template <class T>
T fallback_value(const Fallback& f) {
  if constexpr (is_optional<T>::value) {
    if (f.kind == Fallback::Kind::None) return std::nullopt;
    return T(fallback_value<typename T::value_type>(f));
  } else if constexpr (std::is_same_v<T, bool>) {
    return f.integer != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(f.integer);
  } else if constexpr (std::is_floating_point_v<T>) {
    return f.real;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return f.text;
  } else if constexpr (is_vector<T>::value) {
    return T{};  // the only sequence default is the empty one
  } else if constexpr (requires { T::from_default(0LL); }) {
    return T::from_default(f.integer);  // a kind of its own with a "..." default
  } else {
    return T{};  // unreachable: check_fallback allows no default for such a kind
  }
}
}  // namespace detail

template <class T>
struct Param {
  ParamInfo info;
};

// A parameter of C++ type T. `type` overrides the annotation where the kind
// alone does not say enough (a callback's arguments).
template <class T>
constexpr Param<T> arg(const char* name, Fallback fallback = {}, const char* type = nullptr) {
  detail::check_fallback<T>(fallback);
  return {{name, type ? type : detail::py_type<typename detail::unwrap<T>::type>(),
           detail::is_optional<T>::value, fallback}};
}

template <class... Ts>
struct Function {
  Info info;
  std::tuple<Param<Ts>...> params;
  std::array<ParamInfo, sizeof...(Ts)> param_infos;

  constexpr Function(Info i, Param<Ts>... ps) : info(i), params(ps...), param_infos{ps.info...} {
    bool defaulted = false;
    for (const ParamInfo& p : param_infos) {
      if (!p.fallback.required())
        defaulted = true;
      else if (defaulted)
        detail::declaration_error("a required parameter after a defaulted one");
    }
  }
};
template <class... Ts>
Function(Info, Param<Ts>...) -> Function<Ts...>;

// Binds a call's arguments by the declaration: count and keyword errors
// first, then each argument converted in order (args::bind's rules).
template <class... Ts>
std::optional<std::tuple<Ts...>> bind(const Function<Ts...>& function, PyObject* args,
                                      PyObject* kwargs) {
  constexpr std::size_t n = sizeof...(Ts);
  std::array<const char*, n> names{};
  std::array<bool, n> has_default{};
  for (std::size_t i = 0; i < n; ++i) {
    names[i] = function.param_infos[i].name;
    has_default[i] = !function.param_infos[i].fallback.required();
  }
  std::array<PyObject*, n> slots{};
  if (!args::detail::collect(function.info.name, args, kwargs, names, has_default, slots))
    return std::nullopt;

  std::tuple<Ts...> values;
  bool ok = true;
  // Converts in signature order and stops at the first failure.
  auto one = [&](auto& value, const ParamInfo& param, PyObject* given) {
    if (!ok) return;
    using T = std::remove_reference_t<decltype(value)>;
    using args::convert;  // kinds of their own are found by argument-dependent lookup
    if (!given) {
      value = detail::fallback_value<T>(param.fallback);
    } else if (!convert(given, value)) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) args::detail::name_type_error(param.name);
      ok = false;
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (one(std::get<I>(values), function.param_infos[I], slots[I]), ...);
  }
  (std::index_sequence_for<Ts...>{});
  if (!ok) return std::nullopt;
  return values;
}

// A default as the signature writes it ("4", "15.0", "True", "None",
// "...", "'text'", "()"); empty for a required parameter.
std::string default_text(const Fallback& fallback);

// "name(a, b=4, c=...)": the published text signature; "name($self, a)"
// for a method.
std::string text_signature(const Info& info, std::span<const ParamInfo> params);

// "name(a, b=4)\n--\n\n" and the runtime doc: the docstring from which
// CPython takes __text_signature__, leaving the rest as __doc__.
std::string signature_doc(const Info& info, std::span<const ParamInfo> params);

}  // namespace solvane::py::decl
