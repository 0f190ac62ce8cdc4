// The writer's text of one float or double, as a string.
#pragma once

#include <string>

#include "solvane/proto/json/writer.hpp"

namespace solvane::proto::json::testing {

inline std::string f32(float v) {
  std::string s;
  append_float(s, v);
  return s;
}

inline std::string f64(double v) {
  std::string s;
  append_double(s, v);
  return s;
}

}  // namespace solvane::proto::json::testing
