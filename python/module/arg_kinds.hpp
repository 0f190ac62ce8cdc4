// Argument kinds of the module's own, beside the binder's: each converts
// one Python argument and names its annotation for the stub.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/python.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/record/sync_keys.hpp"

namespace solvane::py {

// A GattTransport member; left out, Auto.
struct Transport {
  static constexpr const char* py_type = "GattTransport";
  gattway::GattTransport value = gattway::GattTransport::Auto;

  static Transport from_default(long long v) {
    return Transport{static_cast<gattway::GattTransport>(v)};
  }
};
bool convert(PyObject* o, Transport& out);

// Record summaries: any sequence (never `str`) of 4-tuples of ints.
struct Summaries {
  static constexpr const char* py_type = "Sequence[tuple[int, int, int, int]]";
  std::vector<record::RecordSummary> items;
};
bool convert(PyObject* o, Summaries& out);

// Batches of RR intervals for HrvCalculator.update: any sequence (never
// `str`) of unsigned 32-bit integers.
struct RrIntervals {
  static constexpr const char* py_type = "Sequence[int]";
  std::vector<std::uint32_t> values;
};
bool convert(PyObject* o, RrIntervals& out);

}  // namespace solvane::py
