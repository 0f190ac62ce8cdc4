// The in-memory JSON value: what the packet log builds, adjusts and prints.
// Objects keep their entries in byte order of the keys, so printing a value
// never depends on the order in which entries were inserted.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace solvane::proto::json {

class Value;
using Array = std::vector<Value>;
// std::less<> on std::string compares bytes as unsigned chars: "Z" < "a" and
// a key sorts before every longer key it begins.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(n);
    } else {
      v_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }

  // Null when the value is not of that kind.
  Object* if_object() { return std::get_if<Object>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// Compact JSON text of the value, appended to `out`: objects in key order,
// strings escaped as the text writer does, doubles in their shortest form.
void print(const Value& v, std::string& out);
std::string to_string(const Value& v);

}  // namespace solvane::proto::json
