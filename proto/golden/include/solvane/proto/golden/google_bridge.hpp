// Copies protocol messages between our records and Google's generated
// classes of the same schema, field by field through both sides' tables, so
// that the reference implementation can be fed and read without per-message
// code. Fields are matched by number; names may differ in the golden copy.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <vector>

#include "solvane/proto/descriptor.hpp"
#include "solvane/proto/wire.hpp"

namespace solvane::proto::golden {

namespace gpb = google::protobuf;

// Matches by number rather than name, so a field renamed in the golden schema still pairs up. A
// number the golden message lacks throws std::logic_error naming our field, rather than silently
// dropping it.
inline const gpb::FieldDescriptor* google_field(const gpb::Message& g, const FieldDesc& f) {
  const gpb::FieldDescriptor* gf = g.GetDescriptor()->FindFieldByNumber(static_cast<int>(f.number));
  if (gf == nullptr) throw std::logic_error("golden schema lacks field " + std::string(f.name));
  return gf;
}

// Walks our table in field-number order and writes each field into `g` through protobuf
// reflection. Repeated messages add one Google element per element of ours. An optional message or
// oneof member is copied only when `get` gives non-null, so absence stays absence. Singular
// scalars are set even when they hold their default.
inline void to_google(const MessageDesc& desc, const void* m, gpb::Message& g) {
  const gpb::Reflection* r = g.GetReflection();
  for (const auto& f : desc.fields) {
    const gpb::FieldDescriptor* gf = google_field(g, f);
    if (f.kind == FieldKind::Message) {
      if (f.label == FieldLabel::Repeated) {
        // `size` and `at` are filled in by field_access only for vectors of class type, which is
        // what repeated message fields are.
        for (std::size_t i = 0; i < f.access.size(m); ++i)
          to_google(*f.message, f.access.at(m, i), *r->AddMessage(&g, gf));
      } else if (const void* sub = f.access.get(m)) {
        to_google(*f.message, sub, *r->MutableMessage(&g, gf));
      }
      continue;
    }
    // The pointer comes through a const_cast inside cvalue; here it is only read.
    const void* v = f.cvalue(m);
    if (f.label == FieldLabel::Repeated) {
      switch (f.kind) {
        case FieldKind::Int32:
        case FieldKind::SInt32:
          // Reflection's Int32 calls serve sint32 fields too, so Int32 and SInt32 share one path
          // and each codec does its own zigzag.
          for (auto x : *static_cast<const std::vector<std::int32_t>*>(v)) r->AddInt32(&g, gf, x);
          break;
        case FieldKind::Enum:
          // AddEnumValue takes the raw number rather than a value descriptor, so numbers are
          // passed through as they are.
          for (auto x : *static_cast<const std::vector<std::int32_t>*>(v))
            r->AddEnumValue(&g, gf, x);
          break;
        case FieldKind::UInt32:
          for (auto x : *static_cast<const std::vector<std::uint32_t>*>(v)) r->AddUInt32(&g, gf, x);
          break;
        case FieldKind::UInt64:
          for (auto x : *static_cast<const std::vector<std::uint64_t>*>(v)) r->AddUInt64(&g, gf, x);
          break;
        case FieldKind::Float:
          for (auto x : *static_cast<const std::vector<float>*>(v)) r->AddFloat(&g, gf, x);
          break;
        // Repeated Bool, String and Bytes fields are not handled here and throw.
        default: throw std::logic_error("unexpected repeated kind");
      }
      continue;
    }
    switch (f.kind) {
      case FieldKind::Int32:
      case FieldKind::SInt32: r->SetInt32(&g, gf, *static_cast<const std::int32_t*>(v)); break;
      case FieldKind::Enum: r->SetEnumValue(&g, gf, *static_cast<const std::int32_t*>(v)); break;
      case FieldKind::UInt32: r->SetUInt32(&g, gf, *static_cast<const std::uint32_t*>(v)); break;
      case FieldKind::UInt64: r->SetUInt64(&g, gf, *static_cast<const std::uint64_t*>(v)); break;
      case FieldKind::Bool: r->SetBool(&g, gf, *static_cast<const bool*>(v)); break;
      case FieldKind::Float: r->SetFloat(&g, gf, *static_cast<const float*>(v)); break;
      case FieldKind::String: r->SetString(&g, gf, *static_cast<const std::string*>(v)); break;
      // Bytes has its own allocator type, so the bytes are copied into a std::string for
      // SetString.
      case FieldKind::Bytes: {
        const auto& b = *static_cast<const Bytes*>(v);
        r->SetString(&g, gf, std::string(b.begin(), b.end()));
        break;
      }
      // Never reached, since message fields were handled and skipped above; it keeps the switch
      // exhaustive.
      case FieldKind::Message: break;
    }
  }
}

// Reverses to_google through the same number lookup. Repeated fields are appended to, never
// cleared, so `m` should start with empty lists. A singular message is created only when HasField
// reports it; `emplace` keeps any value already there.
inline void from_google(const gpb::Message& g, const MessageDesc& desc, void* m) {
  const gpb::Reflection* r = g.GetReflection();
  for (const auto& f : desc.fields) {
    const gpb::FieldDescriptor* gf = google_field(g, f);
    if (f.kind == FieldKind::Message) {
      if (f.label == FieldLabel::Repeated) {
        // FieldSize counts in int, hence the int index.
        for (int i = 0; i < r->FieldSize(g, gf); ++i)
          from_google(r->GetRepeatedMessage(g, gf, i), *f.message, f.access.append(m));
      } else if (r->HasField(g, gf)) {
        from_google(r->GetMessage(g, gf), *f.message, f.access.emplace(m));
      }
      continue;
    }
    void* v = f.access.value(m);
    if (f.label == FieldLabel::Repeated) {
      const int n = r->FieldSize(g, gf);
      for (int i = 0; i < n; ++i) {
        switch (f.kind) {
          case FieldKind::Int32:
          case FieldKind::SInt32:
            static_cast<std::vector<std::int32_t>*>(v)->push_back(r->GetRepeatedInt32(g, gf, i));
            break;
          case FieldKind::Enum:
            static_cast<std::vector<std::int32_t>*>(v)->push_back(
                r->GetRepeatedEnumValue(g, gf, i));
            break;
          case FieldKind::UInt32:
            static_cast<std::vector<std::uint32_t>*>(v)->push_back(r->GetRepeatedUInt32(g, gf, i));
            break;
          case FieldKind::UInt64:
            static_cast<std::vector<std::uint64_t>*>(v)->push_back(r->GetRepeatedUInt64(g, gf, i));
            break;
          case FieldKind::Float:
            static_cast<std::vector<float>*>(v)->push_back(r->GetRepeatedFloat(g, gf, i));
            break;
          default: throw std::logic_error("unexpected repeated kind");
        }
      }
      continue;
    }
    switch (f.kind) {
      case FieldKind::Int32:
      case FieldKind::SInt32: *static_cast<std::int32_t*>(v) = r->GetInt32(g, gf); break;
      case FieldKind::Enum: *static_cast<std::int32_t*>(v) = r->GetEnumValue(g, gf); break;
      case FieldKind::UInt32: *static_cast<std::uint32_t*>(v) = r->GetUInt32(g, gf); break;
      case FieldKind::UInt64: *static_cast<std::uint64_t*>(v) = r->GetUInt64(g, gf); break;
      case FieldKind::Bool: *static_cast<bool*>(v) = r->GetBool(g, gf); break;
      case FieldKind::Float: *static_cast<float*>(v) = r->GetFloat(g, gf); break;
      case FieldKind::String: *static_cast<std::string*>(v) = r->GetString(g, gf); break;
      case FieldKind::Bytes: {
        // Reflection returns bytes fields as std::string; they are copied into our Bytes.
        const std::string s = r->GetString(g, gf);
        *static_cast<Bytes*>(v) = Bytes(s.begin(), s.end());
        break;
      }
      case FieldKind::Message: break;
    }
  }
}

// G is given explicitly and M is deduced.
template <class G, class M>
G to_google(const M& m) {
  G g;
  to_google(descriptor<M>(), &m, g);
  return g;
}

template <class M>
M from_google(const gpb::Message& g) {
  // Value-initialised, so every list starts empty, as the appending reads above expect.
  M m{};
  from_google(g, descriptor<M>(), &m);
  return m;
}

}  // namespace solvane::proto::golden
