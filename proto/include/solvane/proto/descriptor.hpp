// Field tables of the protocol messages, generated from the schema. The JSON
// writer and reader are generic over these tables; nothing in them is written
// per message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace solvane::proto {

enum class FieldKind : std::uint8_t {
  Int32,
  UInt32,
  UInt64,
  SInt32,
  Bool,
  Float,
  String,
  Bytes,
  Enum,
  Message,
};

enum class FieldLabel : std::uint8_t {
  Singular,  // a scalar, or an optional message (presence kept)
  Repeated,
  Oneof,  // a member of `MessageDesc::oneofs[FieldDesc::oneof]`
};

struct EnumValueDesc {
  std::string_view name;
  std::int32_t number;
};

struct EnumDesc {
  std::string_view name;
  std::span<const EnumValueDesc> values;  // in number order
  // Names by number from `first` on, empty for a number without one, so a
  // lookup on the JSON writer's and the packet log's paths is one index.
  // No table for a few values far apart (EegSampleRate's 0, 250 and 256):
  // `values` is searched instead.
  std::int32_t first = 0;
  std::span<const std::string_view> names;

  // The value's name, or null for a number without one: a plain pointer, as
  // copying an optional name through memory stalled the text writer on every
  // enum.
  const std::string_view* find(std::int32_t number) const {
    if (!names.empty()) {
      const std::uint32_t at =
          static_cast<std::uint32_t>(number) - static_cast<std::uint32_t>(first);
      return at < names.size() && !names[at].empty() ? &names[at] : nullptr;
    }
    std::size_t low = 0, high = values.size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (values[mid].number < number) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low < values.size() && values[low].number == number ? &values[low].name : nullptr;
  }
  std::optional<std::string_view> name_of(std::int32_t number) const {
    if (const std::string_view* found = find(number)) return *found;
    return std::nullopt;
  }
  std::optional<std::int32_t> number_of(std::string_view name) const {
    for (const auto& v : values) {
      if (v.name == name) return v.number;
    }
    return std::nullopt;
  }
};

struct MessageDesc;

// Type-erased access to one field of a message, given as `void*`.
// - Singular scalars: `value` points at the member (std::int32_t for Int32,
//   SInt32 and Enum; std::uint32_t; std::uint64_t; bool; float; std::string;
//   Bytes).
// - Repeated scalars: `value` points at the std::vector of that element type.
// - Optional message / oneof member: `get` gives the held message or null,
//   `emplace` makes it present (keeping an existing value) and gives it;
//   `clear` removes it.
// - Repeated messages: `size`, `at` and `append`.
struct FieldAccess {
  void* (*value)(void* message) = nullptr;
  const void* (*get)(const void* message) = nullptr;
  void* (*emplace)(void* message) = nullptr;
  void (*clear)(void* message) = nullptr;
  std::size_t (*size)(const void* message) = nullptr;
  const void* (*at)(const void* message, std::size_t index) = nullptr;
  void* (*append)(void* message) = nullptr;
};

struct FieldDesc {
  std::uint32_t number;
  std::string_view name;       // schema name, snake_case
  std::string_view json_name;  // lowerCamelCase key
  FieldKind kind;
  FieldLabel label;
  std::int32_t oneof;           // index into MessageDesc::oneofs, or -1
  const MessageDesc* message;   // for FieldKind::Message
  const EnumDesc* enumeration;  // for FieldKind::Enum
  FieldAccess access;

  const void* cvalue(const void* m) const { return access.value(const_cast<void*>(m)); }
};

struct OneofDesc {
  std::string_view name;
  // Which member the oneof holds (its FieldDesc), or null for none.
  const FieldDesc* (*active)(const void* message);
};

struct MessageDesc {
  std::string_view name;              // simple name, e.g. "AppMcu"
  std::string_view full_name;         // "tech.quorvex.solvane.AppMcu"
  std::span<const FieldDesc> fields;  // in field-number order
  std::span<const OneofDesc> oneofs;
};

// The table of message type M (specialised by the generated code).
template <class M>
const MessageDesc& descriptor();

// Every message and enum of the schema, for tests and tools.
std::span<const MessageDesc* const> all_messages();
std::span<const EnumDesc* const> all_enums();

namespace detail {

template <auto Member>
struct MemberTraits;
template <class M, class T, T M::*P>
struct MemberTraits<P> {
  using Message = M;
  using Type = T;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Accessors of a plain field (scalar, optional message or repeated field).
template <auto Member>
constexpr FieldAccess field_access() {
  using M = typename MemberTraits<Member>::Message;
  using T = typename MemberTraits<Member>::Type;
  FieldAccess a;
  a.value = [](void* m) -> void* { return &(static_cast<M*>(m)->*Member); };
  if constexpr (IsOptional<T>::value) {
    a.get = [](const void* m) -> const void* {
      const auto& o = static_cast<const M*>(m)->*Member;
      return o ? &*o : nullptr;
    };
    a.emplace = [](void* m) -> void* {
      auto& o = static_cast<M*>(m)->*Member;
      if (!o) o.emplace();
      return &*o;
    };
    a.clear = [](void* m) { (static_cast<M*>(m)->*Member).reset(); };
  } else if constexpr (IsVector<T>::value) {
    a.size = [](const void* m) -> std::size_t {
      return (static_cast<const M*>(m)->*Member).size();
    };
    if constexpr (std::is_class_v<typename T::value_type> &&
                  !std::is_same_v<typename T::value_type, std::uint8_t>) {
      a.at = [](const void* m, std::size_t i) -> const void* {
        return &(static_cast<const M*>(m)->*Member)[i];
      };
      a.append = [](void* m) -> void* { return &(static_cast<M*>(m)->*Member).emplace_back(); };
    }
  }
  return a;
}

// Accessors of oneof member I (variant alternative I + 1, after monostate).
template <auto Member, std::size_t I>
constexpr FieldAccess oneof_access() {
  using M = typename MemberTraits<Member>::Message;
  FieldAccess a;
  a.get = [](const void* m) -> const void* {
    const auto& v = static_cast<const M*>(m)->*Member;
    return v.index() == I + 1 ? &std::get<I + 1>(v) : nullptr;
  };
  a.emplace = [](void* m) -> void* {
    auto& v = static_cast<M*>(m)->*Member;
    if (v.index() != I + 1) v.template emplace<I + 1>();
    return &std::get<I + 1>(v);
  };
  a.clear = [](void* m) { (static_cast<M*>(m)->*Member).template emplace<0>(); };
  return a;
}

}  // namespace detail
}  // namespace solvane::proto
