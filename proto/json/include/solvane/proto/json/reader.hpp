// The JSON reader of the protocol messages: one pull parser that reads the
// text straight into a message, driven by the generated field tables (no JSON
// value in between). Everything the application gives as JSON goes through
// `read_message`; the named readers below are thin wrappers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "solvane/proto/descriptor.hpp"
#include "solvane/proto/json/value.hpp"

namespace solvane::proto::json {

// A refused text: the reason and where the reader stood. `line` counts from 1;
// `column` counts the bytes read on that line, the offending byte included,
// so it is 0 only for an input that ends at the start of a line.
struct ReadError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // "{message} at line {line} column {column}"; the message alone when there
  // is no position (line 0), which this reader never produces.
  std::string to_string() const;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Reads `text`, which must hold one JSON object with only white space around
// it, into `out`: a default-constructed message of type `desc`. On failure
// `out` holds a partial message that the caller must discard.
ReadResult<void> read_message(std::string_view text, const MessageDesc& desc, void* out);

template <class M>
ReadResult<M> from_json(std::string_view text) {
  M m{};
  if (auto r = read_message(text, descriptor<M>(), &m); !r)
    return std::unexpected(std::move(r.error()));
  return m;
}

// Reads `text`, which must hold one JSON value of any kind with only white
// space around it. Of an object's repeated keys, the later one counts.
ReadResult<Value> read_value(std::string_view text);

// Reads `text` holding one enum value: a value name, or an integer that is
// one of the enum's numbers.
ReadResult<std::int32_t> read_enum(std::string_view text, const EnumDesc& desc);

// A JSON number as the parser sees it: a non-negative integer, a negative
// integer, or anything with a fraction, an exponent or beyond 64 bits.
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// The enum number for a JSON number, or the error text (without position):
// only the enum's named numbers are taken, so sparse enums refuse the gaps.
std::expected<std::int32_t, std::string> enum_from_number(const EnumDesc& desc, JsonNumber n);

// How the reader lists names in its errors: "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// What an enum field expects, as error texts quote it:
// expected one of: ["A", "B"]
std::string enum_expected_text(const EnumDesc& desc);

}  // namespace solvane::proto::json
