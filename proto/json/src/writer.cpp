// The generic JSON writer: text and value forms over the field tables.
#include "solvane/proto/json/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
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
  // One capacity check for the whole `,"key":`: messages are mostly keys.
  const std::size_t old = out_.size();
  out_.resize_and_overwrite(old + k.size() + 4, [&](char* buf, std::size_t) {
    char* o = buf + old;
    *o = ',';
    o += !first_;
    *o++ = '"';
    std::memcpy(o, k.data(), k.size());
    o += k.size();
    *o++ = '"';
    *o++ = ':';
    return static_cast<std::size_t>(o - buf);
  });
  first_ = false;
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
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + 20, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(std::to_chars(buf + old, buf + old + 20, v).ptr - buf);
  });
}

// The eight decimal digits of n < 10^8, leading zeros included, as bytes in
// writing order: one register, stored whole.
constexpr std::uint64_t eight_digits(std::uint32_t n) {
  // Halves, quarters and single digits in ever narrower lanes of one word.
  std::uint64_t x = n / 10000 | std::uint64_t{n % 10000} << 32;
  const std::uint64_t hundreds = (x * 10486 >> 20) & 0x0000007F'0000007FULL;  // lane / 100
  x = hundreds | (x - 100 * hundreds) << 16;
  const std::uint64_t tens = (x * 103 >> 10) & 0x000F000F'000F000FULL;  // lane / 10
  x = tens | (x - 10 * tens) << 8;
  return x + 0x30303030'30303030ULL;
}

void store_word(char* o, std::uint64_t w) { std::memcpy(o, &w, sizeof w); }

// Writes the `count` digits of n at `o`, with '.' after the first `point`
// of them when 0 < point < count, and returns the end. Digits go out as
// whole words and are never read back (reading freshly stored bytes in
// other widths stalls on store forwarding), so up to 8 bytes past the end
// are scratch.
char* put_digits(char* o, std::uint64_t n, int count, int point);

// The same for at most eight digits, inline: every sample but the rare one
// of nine digits.
[[gnu::always_inline]] inline char* put_short_digits(char* o, std::uint32_t n, int count,
                                                     int point) {
  const std::uint64_t word = eight_digits(n) >> 8 * (8 - count);
  store_word(o, word);
  if (point > 0 && point < count) {
    store_word(o + point + 1, word >> 8 * point);
    o[point] = '.';
    return o + count + 1;
  }
  return o + count;
}

char* put_digits(char* o, std::uint64_t n, int count, int point) {
  if (count <= 8) return put_short_digits(o, static_cast<std::uint32_t>(n), count, point);
  const int head = count - 8;
  o = put_digits(o, n / 100000000, head, point);
  if (point == head) *o++ = '.';
  return put_short_digits(o, static_cast<std::uint32_t>(n % 100000000), 8, point - head);
}

template <class T>
using Decimal = fmt::detail::dragonbox::decimal_fp<T>;

// The shortest digits that read back as |v|, and the decimal exponent of
// the last one; none for zero, NaN and the infinities. They come from fmt's
// Dragonbox, the algorithm behind its own "{}": a third of the time of
// std::to_chars here, and sample arrays make float printing most of a stream
// packet's JSON.
template <class T>
Decimal<T> shortest(T v) {
  if (!std::isfinite(v) || v == 0) return {0, 0};
  Decimal<T> d = fmt::detail::dragonbox::to_decimal(std::fabs(v));
  while (d.significand % 10 == 0) {
    d.significand /= 10;
    ++d.exponent;
  }
  return d;
}

// Writes v, whose shortest(v) is d, at `o` and returns the end; the 48 bytes
// from `o` are scratch. Fixed notation for decimal exponents -5..15 ("1.0",
// "0.0001"), else "1e20", "1.5e-7"; "null" for NaN and the infinities.
template <class T>
[[gnu::always_inline]] inline char* put_floating(char* o, T v, Decimal<T> d) {
  if (!std::isfinite(v)) [[unlikely]] {
    std::memcpy(o, "null", 4);
    return o + 4;
  }
  // Without a branch: the signs of samples follow no pattern.
  *o = '-';
  o += std::signbit(v);
  if (d.significand == 0) {
    std::memcpy(o, "0.0", 3);
    return o + 3;
  }
  const int count = fmt::detail::count_digits(d.significand);
  const int exp = d.exponent + count - 1;  // decimal exponent of the first digit
  const auto put = [&](char* at, int point) {
    if (count <= 8) [[likely]] {
      return put_short_digits(at, static_cast<std::uint32_t>(d.significand), count, point);
    }
    return put_digits(at, d.significand, count, point);
  };
  if (exp >= 0 && exp < count - 1) return put(o, exp + 1);  // the common sample form "84.438"
  if (exp >= 16 || exp < -5) {
    o = put(o, 1);
    *o++ = 'e';
    return std::to_chars(o, o + 4, exp).ptr;
  }
  if (exp < 0) {
    std::memcpy(o, "0.0000", 6);  // the zeros beyond -exp - 1 are overwritten
    return put(o + 1 - exp, 0);
  }
  // A whole number: the digits, zeros up to the point, ".0".
  put(o, 0);
  std::memcpy(o + count, "0000000000000000", 16);
  std::memcpy(o + exp + 1, ".0", 2);
  return o + exp + 3;
}

template <class T>
void append_floating(std::string& out, T v) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + 48, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(put_floating(buf + old, v, shortest(v)) - buf);
  });
}

// Writes the samples as a JSON array at `o` and returns the end; the
// 20 * size + 48 bytes from `o` are scratch (a float takes at most 19 bytes,
// "-1234567800000000.0", and a separator one).
char* put_float_array(char* o, std::span<const float> list) {
  *o++ = '[';
  // The digits of a run of samples are found before any of them is written:
  // where a sample goes depends on the length of the one before, and waiting
  // for that would put each digit search after the previous one.
  constexpr std::size_t kRun = 32;
  Decimal<float> digits[kRun];
  for (std::size_t at = 0; at < list.size(); at += kRun) {
    const std::size_t n = std::min(kRun, list.size() - at);
    for (std::size_t i = 0; i < n; ++i) digits[i] = shortest(list[at + i]);
    for (std::size_t i = 0; i < n; ++i) {
      o = put_floating(o, list[at + i], digits[i]);
      *o++ = ',';
    }
  }
  if (!list.empty()) --o;  // the last separator
  *o++ = ']';
  return o;
}

template <class T>
const T& at(const FieldDesc& f, const void* m) {
  return *static_cast<const T*>(f.cvalue(m));
}

// ---------------------------------------------------------------------------
// Text form

void append_quoted_raw(std::string& out, std::string_view s) {
  const std::size_t old = out.size();
  const std::size_t end = old + s.size() + 2;
  // The size the callback is given is the capacity after growth in this
  // library version, not the size asked for.
  out.resize_and_overwrite(end, [&](char* buf, std::size_t) {
    buf[old] = '"';
    std::memcpy(buf + old + 1, s.data(), s.size());
    buf[end - 1] = '"';
    return end;
  });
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
        if (!f.enumeration->find(x)) return std::unexpected(WriteError{x});
      }
      w.field_key(f.json_name);
      append_array(out, list,
                   [&](std::int32_t x) { append_quoted_raw(out, *f.enumeration->find(x)); });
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
      // is made once, and the samples are formatted straight into it.
      const std::size_t old = out.size();
      out.resize_and_overwrite(old + 20 * list.size() + 48, [&](char* buf, std::size_t) {
        return static_cast<std::size_t>(put_float_array(buf + old, list) - buf);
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
      const std::string_view* name = f.enumeration->find(v);
      if (!name) return std::unexpected(WriteError{v});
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
          const std::string_view* name = f.enumeration->find(x);
          if (!name) return std::unexpected(WriteError{x});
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
      const std::string_view* name = f.enumeration->find(v);
      if (!name) return std::unexpected(WriteError{v});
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
  std::size_t plain = 0;
  while (plain < s.size() && kEscape[static_cast<unsigned char>(s[plain])] == 0) ++plain;
  if (plain == s.size()) {  // most strings: copied whole
    append_quoted_raw(out, s);
    return;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = plain; i < s.size(); ++i) {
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
