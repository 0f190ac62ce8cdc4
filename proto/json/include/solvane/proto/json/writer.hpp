// The JSON writer of the protocol messages, generic over the field tables:
// one walk writes compact text in field-number order, another builds a JSON
// value (keys in byte order, floats widened to double). Both leave out
// defaults, write 64-bit numbers and bytes as strings and enums by name, and
// fail on the first enum number that has no name.
//
// All functions are pure and thread-safe. A write that fails leaves partial
// text in the caller's buffer; callers discard it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "solvane/proto/descriptor.hpp"
#include "solvane/proto/json/value.hpp"

namespace solvane::proto::json {

// The only way a write fails: an enum field (or element) holds a number that
// its enum does not name.
struct WriteError {
  std::int32_t variant;

  std::string message() const;  // "Invalid variant {}"
  bool operator==(const WriteError&) const = default;
};

using WriteResult = std::expected<void, WriteError>;

// One open JSON object in a text buffer: writes "," before every entry but
// the first. The constructor writes "{" and close() writes "}".
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Writes the separator, the quoted key and ":"; the caller writes the value.
  void key(std::string_view k);
  // The same for a field's JSON name, which never needs escaping.
  void field_key(std::string_view k);
  void close() { out_.push_back('}'); }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Scalar forms shared by the text writer and the value printer.
void append_string(std::string& out, std::string_view s);  // quoted, escaped
// Shortest round-trip digits; fixed notation for decimal exponents -5..15
// ("1.0", "0.0001"), else "1e20", "1.5e-7". NaN and infinities give "null".
void append_float(std::string& out, float v);
void append_double(std::string& out, double v);

// Generic core over a message's table; `message` points at a record of that
// table's type.
WriteResult write_message(const MessageDesc& desc, const void* message, std::string& out);
std::expected<Object, WriteError> message_to_object(const MessageDesc& desc, const void* message);

// The text of M as one JSON object, appended to `out`.
template <class M>
WriteResult to_json(const M& m, std::string& out) {
  return write_message(descriptor<M>(), &m, out);
}

// One entry `key`:object of M in an open object.
template <class M>
WriteResult field_to_json(ObjectWriter& w, std::string_view key, const M& m) {
  w.key(key);
  return write_message(descriptor<M>(), &m, w.out());
}

// The value form of M, an object.
template <class M>
std::expected<Value, WriteError> to_json_value(const M& m) {
  auto o = message_to_object(descriptor<M>(), &m);
  if (!o) return std::unexpected(o.error());
  return std::expected<Value, WriteError>(std::in_place, std::move(*o));
}

// Inserts `key`: the value form of M into `obj`; on failure inserts nothing.
template <class M>
WriteResult field_to_json_value(Object& obj, std::string_view key, const M& m) {
  auto o = message_to_object(descriptor<M>(), &m);
  if (!o) return std::unexpected(o.error());
  obj.insert_or_assign(std::string(key), Value(std::move(*o)));
  return {};
}

// The text of M as a std::string (tests and tools).
template <class M>
std::expected<std::string, WriteError> to_json_string(const M& m) {
  std::string out;
  if (auto r = to_json(m, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace solvane::proto::json
