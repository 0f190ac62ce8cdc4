// The generic JSON writer: text and value forms over the field tables.
#include "solvane/proto/json/writer.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solvane/proto/wire.hpp"
#include "solvane/support/base64.hpp"
#include "solvane/support/hex.hpp"

namespace solvane::proto::json {

std::string WriteError::message() const { return fmt::format("Invalid variant {}", variant); }

void ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_string(out_, k);
  out_.push_back(':');
}

void ObjectWriter::field_key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  out_.push_back('"');
  out_.append(k);
  out_.append("\":", 2);
}

namespace {

// 0 = copy unchanged; otherwise the letter after the backslash, or 'u' for
// the \u00XX form.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes v at `o` (room for 48 bytes) and returns the length. The digits are
// the shortest that read back as v; the notation is fixed for decimal
// exponents -5..15 ("1.0", "0.0001"), else "1e20", "1.5e-7".
template <class T>
std::size_t format_floating(char* o, T v) {
  char* const start = o;
  if (std::signbit(v)) {
    *o++ = '-';
    v = -v;
  }
  // The shortest digits come from fmt's Dragonbox, the algorithm behind its
  // own "{}": a third of the time of std::to_chars here, and sample arrays
  // make float printing most of a stream packet's JSON.
  char digits[24] = {'0'};
  std::size_t ndigits = 1;
  int exp = 0;  // decimal exponent of the first digit
  if (v != 0) {
    const auto d = fmt::detail::dragonbox::to_decimal(v);
    ndigits = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, d.significand).ptr - digits);
    exp = d.exponent + static_cast<int>(ndigits) - 1;  // d.exponent is the last digit's
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;
    if (exp >= 0 && static_cast<std::size_t>(exp) + 1 < ndigits) {
      // The common sample form "84.438": the digits go out once, with the
      // point put in byte by byte (a block copy of the freshly written
      // digits would stall on store forwarding).
      const std::size_t whole = static_cast<std::size_t>(exp) + 1;
      for (std::size_t i = 0; i < whole; ++i) o[i] = digits[i];
      o[whole] = '.';
      for (std::size_t i = whole; i < ndigits; ++i) o[i + 1] = digits[i];
      return static_cast<std::size_t>(o + ndigits + 1 - start);
    }
  }
  const char first = digits[0];
  const char* frac = digits + 1;  // the digits after the point, if any
  const std::size_t nfrac = ndigits - 1;

  if (exp >= 16 || exp < -5) {
    *o++ = first;
    if (nfrac) {
      *o++ = '.';
      std::memcpy(o, frac, nfrac);
      o += nfrac;
    }
    *o++ = 'e';
    if (exp < 0) {
      *o++ = '-';
      exp = -exp;
    }
    return static_cast<std::size_t>(std::to_chars(o, o + 4, exp).ptr - start);
  }
  if (exp < 0) {
    const std::size_t zeros = static_cast<std::size_t>(-exp - 1);
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', zeros);
    o += zeros;
    *o++ = first;
    std::memcpy(o, frac, nfrac);
    return static_cast<std::size_t>(o + nfrac - start);
  }
  // A whole number here: digits with a fraction took the early return.
  const std::size_t int_rest = static_cast<std::size_t>(exp);  // integer digits after the first
  *o++ = first;
  std::memcpy(o, frac, nfrac);
  o += nfrac;
  std::memset(o, '0', int_rest - nfrac);
  o += int_rest - nfrac;
  *o++ = '.';
  *o++ = '0';
  return static_cast<std::size_t>(o - start);
}

template <class T>
void append_floating(std::string& out, T v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  const std::size_t old = out.size();
  out.resize_and_overwrite(
      old + 48, [&](char* buf, std::size_t) { return old + format_floating(buf + old, v); });
}

template <class T>
const T& at(const FieldDesc& f, const void* m) {
  return *static_cast<const T*>(f.cvalue(m));
}

std::expected<std::string_view, WriteError> enum_name(const FieldDesc& f, std::int32_t n) {
  if (auto name = f.enumeration->name_of(n)) return *name;
  return std::unexpected(WriteError{n});
}

// ---------------------------------------------------------------------------
// Text form

void append_quoted_raw(std::string& out, std::string_view s) {
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

template <class T, class F>
void append_array(std::string& out, const std::vector<T>& list, F&& each) {
  out.push_back('[');
  bool first = true;
  for (const auto& x : list) {
    if (!first) out.push_back(',');
    first = false;
    each(x);
  }
  out.push_back(']');
}

WriteResult write_repeated(const FieldDesc& f, const void* m, ObjectWriter& w) {
  std::string& out = w.out();
  switch (f.kind) {
    case FieldKind::Message: {
      const std::size_t n = f.access.size(m);
      if (n == 0) return {};
      w.field_key(f.json_name);
      out.push_back('[');
      for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        if (auto r = write_message(*f.message, f.access.at(m, i), out); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case FieldKind::Enum: {
      const auto& list = at<std::vector<std::int32_t>>(f, m);
      if (list.empty()) return {};
      // Every element is checked before anything of the entry is written.
      for (std::int32_t x : list) {
        if (!f.enumeration->name_of(x)) return std::unexpected(WriteError{x});
      }
      w.field_key(f.json_name);
      append_array(out, list,
                   [&](std::int32_t x) { append_quoted_raw(out, *f.enumeration->name_of(x)); });
      return {};
    }
    case FieldKind::Int32:
    case FieldKind::SInt32: {
      const auto& list = at<std::vector<std::int32_t>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      append_array(out, list, [&](std::int32_t x) { append_integer(out, x); });
      return {};
    }
    case FieldKind::UInt32: {
      const auto& list = at<std::vector<std::uint32_t>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      append_array(out, list, [&](std::uint32_t x) { append_integer(out, x); });
      return {};
    }
    case FieldKind::UInt64: {
      const auto& list = at<std::vector<std::uint64_t>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      append_array(out, list, [&](std::uint64_t x) {
        out.push_back('"');
        append_integer(out, x);
        out.push_back('"');
      });
      return {};
    }
    case FieldKind::Bool: {
      const auto& list = at<std::vector<bool>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      append_array(out, list, [&](bool x) { out.append(x ? "true" : "false"); });
      return {};
    }
    case FieldKind::Float: {
      const auto& list = at<std::vector<float>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      // Sample arrays dominate stream packets: the room for the whole array
      // is made once (a float takes at most 19 bytes, "-1234567800000000.0",
      // and a separator one), and the samples are formatted straight into it.
      const std::size_t old = out.size();
      out.resize_and_overwrite(old + 20 * list.size() + 2, [&](char* buf, std::size_t) {
        char* o = buf + old;
        *o++ = '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (i != 0) *o++ = ',';
          if (std::isfinite(list[i])) {
            o += format_floating(o, list[i]);
          } else {
            std::memcpy(o, "null", 4);
            o += 4;
          }
        }
        *o++ = ']';
        return static_cast<std::size_t>(o - buf);
      });
      return {};
    }
    case FieldKind::String: {
      const auto& list = at<std::vector<std::string>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      append_array(out, list, [&](const std::string& x) { append_string(out, x); });
      return {};
    }
    case FieldKind::Bytes: {
      const auto& list = at<std::vector<Bytes>>(f, m);
      if (list.empty()) return {};
      w.field_key(f.json_name);
      append_array(out, list, [&](const Bytes& x) {
        out.push_back('"');
        support::append_base64(out, x);
        out.push_back('"');
      });
      return {};
    }
  }
  return {};
}

WriteResult write_field(const FieldDesc& f, const void* m, ObjectWriter& w) {
  if (f.label == FieldLabel::Repeated) return write_repeated(f, m, w);
  std::string& out = w.out();
  switch (f.kind) {
    case FieldKind::Message: {
      const void* child = f.access.get(m);
      if (!child) return {};
      w.field_key(f.json_name);
      return write_message(*f.message, child, out);
    }
    case FieldKind::Enum: {
      const std::int32_t v = at<std::int32_t>(f, m);
      if (v == 0) return {};
      auto name = enum_name(f, v);
      if (!name) return std::unexpected(name.error());
      w.field_key(f.json_name);
      append_quoted_raw(out, *name);
      return {};
    }
    case FieldKind::Int32:
    case FieldKind::SInt32: {
      const std::int32_t v = at<std::int32_t>(f, m);
      if (v == 0) return {};
      w.field_key(f.json_name);
      append_integer(out, v);
      return {};
    }
    case FieldKind::UInt32: {
      const std::uint32_t v = at<std::uint32_t>(f, m);
      if (v == 0) return {};
      w.field_key(f.json_name);
      append_integer(out, v);
      return {};
    }
    case FieldKind::UInt64: {
      const std::uint64_t v = at<std::uint64_t>(f, m);
      if (v == 0) return {};
      w.field_key(f.json_name);
      out.push_back('"');
      append_integer(out, v);
      out.push_back('"');
      return {};
    }
    case FieldKind::Bool:
      if (at<bool>(f, m)) {
        w.field_key(f.json_name);
        out.append("true", 4);
      }
      return {};
    case FieldKind::Float: {
      const float v = at<float>(f, m);
      if (v == 0.0f) return {};  // either sign; NaN compares unequal and is written
      w.field_key(f.json_name);
      append_float(out, v);
      return {};
    }
    case FieldKind::String: {
      const auto& v = at<std::string>(f, m);
      if (v.empty()) return {};
      w.field_key(f.json_name);
      append_string(out, v);
      return {};
    }
    case FieldKind::Bytes: {
      const auto& v = at<Bytes>(f, m);
      if (v.empty()) return {};
      w.field_key(f.json_name);
      out.push_back('"');
      support::append_base64(out, v);
      out.push_back('"');
      return {};
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Value form

template <class T, class F>
Value array_of(const std::vector<T>& list, F&& each) {
  Array a;
  a.reserve(list.size());
  for (const auto& x : list) a.push_back(each(x));
  return a;
}

Value float_value(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

// The entry's value, or nothing when the field is at its default.
std::expected<std::optional<Value>, WriteError> field_value(const FieldDesc& f, const void* m) {
  using Out = std::optional<Value>;
  if (f.label == FieldLabel::Repeated) {
    switch (f.kind) {
      case FieldKind::Message: {
        const std::size_t n = f.access.size(m);
        if (n == 0) return Out{};
        Array a;
        a.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          auto o = message_to_object(*f.message, f.access.at(m, i));
          if (!o) return std::unexpected(o.error());
          a.emplace_back(std::move(*o));
        }
        return Out{Value(std::move(a))};
      }
      case FieldKind::Enum: {
        const auto& list = at<std::vector<std::int32_t>>(f, m);
        if (list.empty()) return Out{};
        Array a;
        a.reserve(list.size());
        for (std::int32_t x : list) {
          auto name = enum_name(f, x);
          if (!name) return std::unexpected(name.error());
          a.emplace_back(*name);
        }
        return Out{Value(std::move(a))};
      }
      case FieldKind::Int32:
      case FieldKind::SInt32: {
        const auto& list = at<std::vector<std::int32_t>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, [](std::int32_t x) { return Value(x); })};
      }
      case FieldKind::UInt32: {
        const auto& list = at<std::vector<std::uint32_t>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, [](std::uint32_t x) { return Value(x); })};
      }
      case FieldKind::UInt64: {
        const auto& list = at<std::vector<std::uint64_t>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, [](std::uint64_t x) { return Value(std::to_string(x)); })};
      }
      case FieldKind::Bool: {
        const auto& list = at<std::vector<bool>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, [](bool x) { return Value(x); })};
      }
      case FieldKind::Float: {
        const auto& list = at<std::vector<float>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, float_value)};
      }
      case FieldKind::String: {
        const auto& list = at<std::vector<std::string>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, [](const std::string& x) { return Value(x); })};
      }
      case FieldKind::Bytes: {
        const auto& list = at<std::vector<Bytes>>(f, m);
        if (list.empty()) return Out{};
        return Out{array_of(list, [](const Bytes& x) { return Value(support::base64(x)); })};
      }
    }
    return Out{};
  }
  switch (f.kind) {
    case FieldKind::Message: {
      const void* child = f.access.get(m);
      if (!child) return Out{};
      auto o = message_to_object(*f.message, child);
      if (!o) return std::unexpected(o.error());
      return Out{Value(std::move(*o))};
    }
    case FieldKind::Enum: {
      const std::int32_t v = at<std::int32_t>(f, m);
      if (v == 0) return Out{};
      auto name = enum_name(f, v);
      if (!name) return std::unexpected(name.error());
      return Out{Value(*name)};
    }
    case FieldKind::Int32:
    case FieldKind::SInt32: {
      const std::int32_t v = at<std::int32_t>(f, m);
      return v == 0 ? Out{} : Out{Value(v)};
    }
    case FieldKind::UInt32: {
      const std::uint32_t v = at<std::uint32_t>(f, m);
      return v == 0 ? Out{} : Out{Value(v)};
    }
    case FieldKind::UInt64: {
      const std::uint64_t v = at<std::uint64_t>(f, m);
      return v == 0 ? Out{} : Out{Value(std::to_string(v))};
    }
    case FieldKind::Bool: return at<bool>(f, m) ? Out{Value(true)} : Out{};
    case FieldKind::Float: {
      const float v = at<float>(f, m);
      return v == 0.0f ? Out{} : Out{float_value(v)};
    }
    case FieldKind::String: {
      const auto& v = at<std::string>(f, m);
      return v.empty() ? Out{} : Out{Value(v)};
    }
    case FieldKind::Bytes: {
      const auto& v = at<Bytes>(f, m);
      return v.empty() ? Out{} : Out{Value(support::base64(v))};
    }
  }
  return Out{};
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      const char esc[6] = {
          '\\', 'u', '0', '0', support::lower_hex_digit(c >> 4), support::lower_hex_digit(c)};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_float(std::string& out, float v) { append_floating(out, v); }
void append_double(std::string& out, double v) { append_floating(out, v); }

WriteResult write_message(const MessageDesc& desc, const void* message, std::string& out) {
  ObjectWriter w(out);
  for (const FieldDesc& f : desc.fields) {
    if (f.label == FieldLabel::Oneof) {
      // Only the member that is set has a value; the oneof's name is never
      // written.
      const void* child = f.access.get(message);
      if (!child) continue;
      w.field_key(f.json_name);
      if (auto r = write_message(*f.message, child, out); !r) return r;
      continue;
    }
    if (auto r = write_field(f, message, w); !r) return r;
  }
  w.close();
  return {};
}

std::expected<Object, WriteError> message_to_object(const MessageDesc& desc, const void* message) {
  Object obj;
  for (const FieldDesc& f : desc.fields) {
    if (f.label == FieldLabel::Oneof) {
      const void* child = f.access.get(message);
      if (!child) continue;
      auto o = message_to_object(*f.message, child);
      if (!o) return std::unexpected(o.error());
      obj.insert_or_assign(std::string(f.json_name), Value(std::move(*o)));
      continue;
    }
    auto v = field_value(f, message);
    if (!v) return std::unexpected(v.error());
    if (*v) obj.insert_or_assign(std::string(f.json_name), std::move(**v));
  }
  return obj;
}

}  // namespace solvane::proto::json
