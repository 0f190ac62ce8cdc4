/*
 * Turns a declaration's parameters into the text Python shows: each default rendered as a literal,
 * the parameters joined into a text signature, and that signature placed before the runtime doc in
 * the docstring form from which CPython takes __text_signature__.
 */
#include "binding/declaration.hpp"

#include <fmt/format.h>

namespace solvane::py::decl {
namespace {

// As Python's repr writes a float default: "15.0", "0.5".
std::string real_text(double v) {
  std::string s = fmt::format("{}", v);
  // fmt's shortest form of 15.0 is "15", so ".0" is appended; "0.5", "1e+20", "inf" and "nan"
  // already read as floats and are left alone.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

// A str literal that Python reads back to the text: single quotes, with
// backslashes, quotes and control characters escaped.
std::string str_text(const char* v) {
  std::string s = "'";
  for (const char* c = v; *c; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    if (*c == '\\' || *c == '\'') {
      s += '\\';
      s += *c;
    } else if (u < 0x20 || u == 0x7F) {
      s += fmt::format("\\x{:02x}", u);
    } else {
      s += *c;
    }
  }
  return s + "'";
}

}  // namespace

std::string default_text(const Fallback& fallback) {
  switch (fallback.kind) {
    case Fallback::Kind::Required: return "";
    case Fallback::Kind::Integer: return fmt::format("{}", fallback.integer);
    case Fallback::Kind::Real: return real_text(fallback.real);
    case Fallback::Kind::Flag: return fallback.integer ? "True" : "False";
    case Fallback::Kind::None: return "None";
    case Fallback::Kind::Hidden: return "...";
    case Fallback::Kind::Text: return str_text(fallback.text);
    case Fallback::Kind::Empty: return "()";
  }
  return "";
}

std::string text_signature(const Info& info, std::span<const ParamInfo> params) {
  std::string out = fmt::format("{}(", info.name);
  bool first = true;
  // A method's $self takes the first place, so the first declared parameter then gets a leading
  // comma.
  if (info.role == Role::Method) {
    out += "$self";
    first = false;
  }
  for (const ParamInfo& p : params) {
    if (!first) out += ", ";
    first = false;
    out += p.name;
    if (!p.fallback.required()) out += "=" + default_text(p.fallback);
  }
  return out + ")";
}

std::string signature_doc(const Info& info, std::span<const ParamInfo> params) {
  return fmt::format("{}\n--\n\n{}", text_signature(info, params),
                     info.runtime_doc ? info.runtime_doc : "");
}

}  // namespace solvane::py::decl
