#include "binding/declaration.hpp"

#include <fmt/format.h>

namespace solvane::py::decl {
namespace {

// As Python's repr writes a float default: "15.0", "0.5".
std::string real_text(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string text_signature(const Info& info, std::span<const ParamInfo> params) {
  std::string out = fmt::format("{}(", info.name);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamInfo& p = params[i];
    if (i) out += ", ";
    out += p.name;
    switch (p.fallback.kind) {
      case Fallback::Kind::Required: break;
      case Fallback::Kind::Integer: out += fmt::format("={}", p.fallback.integer); break;
      case Fallback::Kind::Real: out += "=" + real_text(p.fallback.real); break;
      case Fallback::Kind::Flag: out += p.fallback.integer ? "=True" : "=False"; break;
      case Fallback::Kind::None: out += "=None"; break;
      case Fallback::Kind::Hidden: out += "=..."; break;
    }
  }
  return out + ")";
}

}  // namespace solvane::py::decl
