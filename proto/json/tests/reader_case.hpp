// Helpers of the JSON reader tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/json/reader.hpp"

namespace solvane::proto::json::testing {

// The reader's display text for a refused input, or "ok".
template <class M>
std::string outcome(std::string_view json) {
  auto r = from_json<M>(json);
  return r ? std::string("ok") : r.error().to_string();
}

inline std::string hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    out += buf;
  }
  return out;
}

// The wire encoding of the message read from `json`, in hex, or the error.
template <class M>
std::string encoded(std::string_view json) {
  auto r = from_json<M>(json);
  return r ? hex(encode(*r)) : r.error().to_string();
}

}  // namespace solvane::proto::json::testing
