// Test helper: makes every enum number of a filled message a named one, so
// that writes of random messages succeed.
#pragma once

#include <random>
#include <vector>

#include "solvane/proto/descriptor.hpp"

namespace solvane::proto::testing {

inline void name_enums(const MessageDesc& desc, void* m, std::mt19937& rng) {
  auto named = [&](const EnumDesc& e) { return e.values[rng() % e.values.size()].number; };
  for (const FieldDesc& f : desc.fields) {
    if (f.kind == FieldKind::Message) {
      if (f.label == FieldLabel::Repeated) {
        for (std::size_t i = 0; i < f.access.size(m); ++i) {
          name_enums(*f.message, const_cast<void*>(f.access.at(m, i)), rng);
        }
      } else if (f.access.get(m)) {
        name_enums(*f.message, f.access.emplace(m), rng);
      }
    } else if (f.kind == FieldKind::Enum) {
      if (f.label == FieldLabel::Repeated) {
        for (auto& x : *static_cast<std::vector<std::int32_t>*>(f.access.value(m))) {
          x = named(*f.enumeration);
        }
      } else {
        auto& x = *static_cast<std::int32_t*>(f.access.value(m));
        if (x != 0) x = named(*f.enumeration);
      }
    }
  }
}

}  // namespace solvane::proto::testing
