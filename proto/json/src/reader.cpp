// The typed pull reader. It walks the text once, matching each key against the
// field table of the message being read and reading the value straight into
// the field. A value of the wrong kind is still parsed whole, so its errors
// can describe it and so malformed JSON is always reported as such.

#include "solvane/proto/json/reader.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

#include "solvane/proto/wire.hpp"
#include "solvane/support/base64.hpp"
#include "solvane/support/hex.hpp"
#include "solvane/support/utf8.hpp"

namespace solvane::proto::json {
namespace {

// Objects and arrays opened at once, the top object included; opening the
// 128th fails, so 127 levels are read.
constexpr int kDepthBudget = 128;

constexpr std::string_view kUntagged = "data did not match any variant of untagged enum Content";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that a string scan can step over without a look: printable ASCII
// other than the quote and the backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The first byte in [p, end) that is not plain string text. Eight bytes at a
// time: base64 text of sensor series makes up most of an upload's JSON, and
// one table look per byte held the reader to about 1 GB/s.
const char* skip_plain_string(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      const std::uint64_t quote = x ^ (ones * '"');
      const std::uint64_t slash = x ^ (ones * '\\');
      // The lowest flagged byte is exact: a borrow only flags bytes above a
      // byte that is itself flagged. Bytes of 0x80 and up flag themselves.
      const std::uint64_t flags =
          (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | x) &
          highs;
      if (flags != 0) return p + std::countr_zero(flags) / 8;
      p += 8;
    }
  }
  while (p < end && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// A double as its shortest round-trip digits written out in full, never with
// an exponent, and with ".0" when there is no fraction: 1.5, 250.0, 1e20 as
// 100000000000000000000.0.
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  const long point = static_cast<long>(exp) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

// A string as error texts quote it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the second range of control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// What a value of the wrong kind turned out to be.
struct Found {
  enum Kind { Null, Bool, Unsigned, Signed, Float, String, Seq, Map } kind = Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string s;

  std::string describe() const {
    switch (kind) {
      case Null: return "null";
      case Bool: return fmt::format("boolean `{}`", b);
      case Unsigned: return fmt::format("integer `{}`", u);
      case Signed: return fmt::format("integer `{}`", i);
      case Float: return fmt::format("floating point `{}`", float_text(d));
      case String: return "string " + quoted(s);
      case Seq: return "sequence";
      case Map: return "map";
    }
    return {};
  }
};

std::string struct_text(const MessageDesc& d) { return fmt::format("struct {}", d.full_name); }

// The integer text of a string value, as the integer types of the field
// kinds parse it: an optional sign, then digits only, first fault wins.
template <class T>
std::string_view parse_integer_text(std::string_view s, T& out) {
  if (s.empty()) return "cannot parse integer from empty string";
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    if (s.size() == 1) return "invalid digit found in string";
    if (s.front() == '-' && std::is_signed_v<T>) negative = true;
    if (s.front() == '+' || negative) s.remove_prefix(1);
  }
  T value = 0;
  for (char c : s) {
    if (!is_digit(c)) return "invalid digit found in string";
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) {
        return "number too small to fit in target type";
      }
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) {
        return "number too large to fit in target type";
      }
      value = static_cast<T>(value * 10 + digit);
    }
  }
  out = value;
  return {};
}

// A JSON integer in the range of T, or nothing.
template <class T>
bool number_fits(const JsonNumber& n, T& out) {
  if (const auto* u = std::get_if<std::uint64_t>(&n)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(*u);
    return true;
  }
  if (const auto* i = std::get_if<std::int64_t>(&n)) {
    if constexpr (std::is_signed_v<T>) {
      if (*i < std::numeric_limits<T>::min()) return false;
      out = static_cast<T>(*i);
      return true;
    }
  }
  return false;
}

// Which fields of one object were already given.
class SeenSet {
 public:
  explicit SeenSet(std::size_t n) {
    if (n > kInline * 64) big_.resize(n);
  }
  bool test_and_set(std::size_t i) {
    if (!big_.empty()) {
      const bool was = big_[i];
      big_[i] = true;
      return was;
    }
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const bool was = (words_[i / 64] & bit) != 0;
    words_[i / 64] |= bit;
    return was;
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::uint64_t words_[kInline] = {};
  std::vector<bool> big_;
};

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool top_message(const MessageDesc& desc, void* out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ != '{') return invalid_type(struct_text(desc));
    if (!read_object(desc, out)) return false;
    return finish();
  }

  bool top_enum(const EnumDesc& desc, std::int32_t& out) {
    return read_enum(desc, out) && finish();
  }

  bool top_value(Value& out) { return read_value(out) && finish(); }

  ReadError error() const {
    // An offending line feed belongs to the line it ends.
    const bool lf = offending_ && consumed_ > 0 && begin_[consumed_ - 1] == '\n';
    const std::size_t scan = lf ? consumed_ - 1 : consumed_;
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < scan; ++i) {
      if (begin_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return {message_, line, static_cast<std::uint32_t>(consumed_ - line_start)};
  }

 private:
  // --- errors -------------------------------------------------------------

  // Syntax: the byte that broke the syntax.
  bool fail_at(const char* offending, std::string_view message) {
    message_ = message;
    consumed_ = static_cast<std::size_t>(offending - begin_) + 1;
    offending_ = true;
    return false;
  }
  // The input ended too soon: points at its last byte.
  bool fail_eof(std::string_view message) {
    message_ = message;
    consumed_ = static_cast<std::size_t>(end_ - begin_);
    offending_ = false;
    return false;
  }
  // A key or value was refused: points at the last byte of the token just read.
  bool fail_token(std::string message) {
    message_ = std::move(message);
    consumed_ = static_cast<std::size_t>(p_ - begin_);
    offending_ = false;
    return false;
  }

  // Reads the value whole, then refuses it as not being `expected`.
  bool invalid_type(std::string_view expected) {
    Found f;
    if (!read_any(f)) return false;
    return fail_token(fmt::format("invalid type: {}, expected {}", f.describe(), expected));
  }

  // --- lexical ------------------------------------------------------------

  // Skips white space; false at the end of the input.
  bool skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
    return p_ < end_;
  }

  bool finish() {
    if (skip_ws()) return fail_at(p_, "trailing characters");
    return true;
  }

  bool enter(const char* bracket) {
    if (--depth_ == 0) return fail_at(bracket, "recursion limit exceeded");
    return true;
  }
  void leave() { ++depth_; }

  // The rest of a literal whose first byte was already consumed.
  bool read_ident(std::string_view rest) {
    for (char c : rest) {
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ != c) return fail_at(p_, "expected ident");
      ++p_;
    }
    return true;
  }

  bool read_hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return fail_eof("EOF while parsing a string");
    cp = 0;
    for (int k = 0; k < 4; ++k, ++p_) {
      const int v = support::hex_digit_value(*p_);
      if (v < 0) return fail_at(p_, "invalid escape");
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // Length of the UTF-8 sequence at p_ (a byte >= 0x80), or 0 after an error.
  std::size_t utf8_len() {
    const auto seq = support::utf8_sequence_at(
        std::span(reinterpret_cast<const std::uint8_t*>(p_), static_cast<std::size_t>(end_ - p_)));
    if (seq.length != 0) return seq.length;
    if (p_ + seq.fault == end_) {
      fail_eof("EOF while parsing a string");
    } else {
      fail_at(p_ + seq.fault, "invalid unicode code point");
    }
    return 0;
  }

  // A string at the opening quote. `out` views the input when the string has
  // no escapes, else `scratch`, which then holds the unescaped text.
  bool read_str(std::string_view& out, std::string& scratch) {
    ++p_;
    const char* run = p_;
    bool escaped = false;
    for (;;) {
      p_ = skip_plain_string(p_, end_);
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (escaped) {
          scratch.append(run, p_);
          out = scratch;
        } else {
          out = std::string_view(run, static_cast<std::size_t>(p_ - run));
        }
        ++p_;
        return true;
      }
      if (c < 0x20) {
        return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        const std::size_t n = utf8_len();
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      // A backslash.
      if (!escaped) {
        scratch.clear();
        escaped = true;
      }
      scratch.append(run, p_);
      ++p_;
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      switch (*p_++) {
        case '"': scratch.push_back('"'); break;
        case '\\': scratch.push_back('\\'); break;
        case '/': scratch.push_back('/'); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'u':
          if (!read_unicode_escape(scratch)) return false;
          break;
        default: return fail_at(p_ - 1, "invalid escape");
      }
      run = p_;
    }
  }

  // After "\u". Surrogates must pair up, so every string read stays UTF-8.
  bool read_unicode_escape(std::string& out) {
    std::uint32_t cp;
    if (!read_hex4(cp)) return false;
    const char* last = p_ - 1;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(last, "lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return fail_at(last, "lone leading surrogate in hex escape");
      }
      p_ += 2;
      std::uint32_t low;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF)
        return fail_at(last, "lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    support::append_utf8(out, cp);
    return true;
  }

  // A number at its first byte ("-" or a digit).
  bool read_number(JsonNumber& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    std::uint64_t sig = 0;
    bool is_float = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail_at(p_, "invalid number");
    } else if (is_digit(*p_)) {
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Beyond 64 bits the number is read as a double.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) is_float = true;
        if (!is_float) sig = sig * 10 + digit;
      }
    } else {
      return fail_at(p_, "invalid number");
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!read_digits()) return false;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!read_digits()) return false;
      is_float = true;
    }
    if (!is_float) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        out = sig;
        return true;
      }
      // -0 and magnitudes beyond the signed range are doubles.
      if (sig != 0 && sig <= kMinMagnitude) {
        out = sig == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(sig);
        return true;
      }
    }
    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
        return fail_token("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    }
    out = d;
    return true;
  }

  // One or more digits after "." or the exponent mark.
  bool read_digits() {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_at(p_, "invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    return true;
  }

  // Whether an out-of-range number is too large (rather than too small):
  // its decimal magnitude, from the position of its first non-zero digit and
  // its exponent, is positive.
  static bool overflows(std::string_view t) {
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    const std::size_t e = t.find_first_of("eE");
    const std::string_view mant = t.substr(0, e);
    long long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view es = t.substr(e + 1);
      const bool neg = !es.empty() && es.front() == '-';
      if (!es.empty() && (es.front() == '-' || es.front() == '+')) es.remove_prefix(1);
      for (char c : es) {
        exp = exp * 10 + (c - '0');
        if (exp > 1'000'000'000) break;
      }
      if (neg) exp = -exp;
    }
    const std::size_t dot = mant.find('.');
    const std::string_view ip = mant.substr(0, dot);
    const std::size_t nz = ip.find_first_not_of('0');
    long long magnitude;
    if (nz != std::string_view::npos) {
      magnitude = static_cast<long long>(ip.size() - nz);
    } else {
      const std::string_view fp = dot == std::string_view::npos ? "" : mant.substr(dot + 1);
      const std::size_t fnz = fp.find_first_not_of('0');
      if (fnz == std::string_view::npos) return false;  // zero
      magnitude = -static_cast<long long>(fnz);
    }
    return magnitude + exp > 0;
  }

  // --- values of any kind -------------------------------------------------

  // Parses one value of any kind and says what it was.
  bool read_any(Found& f) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case '"': {
        std::string_view s;
        if (!read_str(s, skip_scratch_)) return false;
        f.kind = Found::String;
        f.s.assign(s);
        return true;
      }
      case 'n':
        ++p_;
        f.kind = Found::Null;
        return read_ident("ull");
      case 't':
        ++p_;
        f.kind = Found::Bool;
        f.b = true;
        return read_ident("rue");
      case 'f':
        ++p_;
        f.kind = Found::Bool;
        f.b = false;
        return read_ident("alse");
      case '[': f.kind = Found::Seq; return skip_array();
      case '{': f.kind = Found::Map; return skip_object();
      default: break;
    }
    if (*p_ == '-' || is_digit(*p_)) {
      JsonNumber n;
      if (!read_number(n)) return false;
      if (const auto* u = std::get_if<std::uint64_t>(&n)) {
        f.kind = Found::Unsigned;
        f.u = *u;
      } else if (const auto* i = std::get_if<std::int64_t>(&n)) {
        f.kind = Found::Signed;
        f.i = *i;
      } else {
        f.kind = Found::Float;
        f.d = std::get<double>(n);
      }
      return true;
    }
    return fail_at(p_, "expected value");
  }

  // Parses one value of any kind into `out`; a repeated key replaces the
  // earlier entry.
  bool read_value(Value& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ == '[') {
      if (!enter(p_)) return false;
      ++p_;
      Array items;
      bool first = true, ok;
      while (next_element(first, ok)) {
        if (!read_value(items.emplace_back())) return false;
      }
      out = Value(std::move(items));
      return ok;
    }
    if (*p_ == '{') {
      if (!enter(p_)) return false;
      ++p_;
      Object entries;
      bool first = true, ok;
      std::string_view key;
      std::string scratch;
      while (next_key(first, key, scratch, ok)) {
        std::string name(key);
        Value item;
        if (!read_colon() || !read_value(item)) return false;
        entries.insert_or_assign(std::move(name), std::move(item));
      }
      out = Value(std::move(entries));
      return ok;
    }
    Found f;
    if (!read_any(f)) return false;
    switch (f.kind) {
      case Found::Null: out = Value(nullptr); break;
      case Found::Bool: out = Value(f.b); break;
      case Found::Unsigned: out = Value(f.u); break;
      case Found::Signed: out = Value(f.i); break;
      case Found::Float: out = Value(f.d); break;
      default: out = Value(std::move(f.s)); break;
    }
    return true;
  }

  // Steps into the next element of an array: false at "]" (consumed) or on
  // an error (then `ok` is false).
  bool next_element(bool& first, bool& ok) {
    ok = true;
    if (!skip_ws()) return ok = fail_eof("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      leave();
      return false;
    }
    if (first) {
      first = false;
      return true;
    }
    if (*p_ != ',') return ok = fail_at(p_, "expected `,` or `]`");
    ++p_;
    if (!skip_ws()) return ok = fail_eof("EOF while parsing a value");
    if (*p_ == ']') return ok = fail_at(p_, "trailing comma");
    return true;
  }

  // Steps to the next key of an object and reads it: false at "}" (consumed)
  // or on an error (then `ok` is false).
  bool next_key(bool& first, std::string_view& key, std::string& scratch, bool& ok) {
    ok = true;
    if (!skip_ws()) return ok = fail_eof("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      leave();
      return false;
    }
    if (first) {
      first = false;
    } else {
      if (*p_ != ',') return ok = fail_at(p_, "expected `,` or `}`");
      ++p_;
      if (!skip_ws()) return ok = fail_eof("EOF while parsing a value");
      if (*p_ == '}') return ok = fail_at(p_, "trailing comma");
    }
    if (*p_ != '"') return ok = fail_at(p_, "key must be a string");
    return ok = read_str(key, scratch);
  }

  bool read_colon() {
    if (!skip_ws()) return fail_eof("EOF while parsing an object");
    if (*p_ != ':') return fail_at(p_, "expected `:`");
    ++p_;
    return true;
  }

  bool skip_array() {
    if (!enter(p_)) return false;
    ++p_;
    bool first = true, ok;
    Found ignored;
    while (next_element(first, ok)) {
      if (!read_any(ignored)) return false;
    }
    return ok;
  }

  bool skip_object() {
    if (!enter(p_)) return false;
    ++p_;
    bool first = true, ok;
    std::string_view key;
    std::string scratch;
    Found ignored;
    while (next_key(first, key, scratch, ok)) {
      if (!read_colon() || !read_any(ignored)) return false;
    }
    return ok;
  }

  // --- typed values -------------------------------------------------------

  bool read_object(const MessageDesc& desc, void* msg) {
    if (!enter(p_)) return false;
    ++p_;
    SeenSet seen(desc.fields.size());
    bool first = true, ok;
    std::string_view key;
    while (next_key(first, key, key_scratch_, ok)) {
      const FieldDesc* f = find_field(desc, key);
      if (!f) return unknown_field(desc, key);
      if (is_duplicate(desc, *f, msg, seen)) {
        return fail_token(fmt::format("duplicate field `{}`", f->json_name));
      }
      if (!read_colon() || !read_field(*f, msg)) return false;
    }
    return ok;
  }

  static const FieldDesc* find_field(const MessageDesc& desc, std::string_view key) {
    for (const FieldDesc& f : desc.fields) {
      if (f.json_name == key || f.name == key) return &f;
    }
    return nullptr;
  }

  bool unknown_field(const MessageDesc& desc, std::string_view key) {
    std::vector<std::string_view> names;
    for (const FieldDesc& f : desc.fields) {
      names.push_back(f.name);
      if (f.json_name != f.name) names.push_back(f.json_name);
    }
    if (names.empty())
      return fail_token(fmt::format("unknown field `{}`, there are no fields", key));
    return fail_token(fmt::format("unknown field `{}`, expected {}", key, name_list(names)));
  }

  // Checked before the value is read. A message, or a oneof member, counts as
  // given only once it was read as an object: null leaves the key free.
  static bool is_duplicate(const MessageDesc& desc, const FieldDesc& f, void* msg, SeenSet& seen) {
    if (f.label == FieldLabel::Oneof) {
      return desc.oneofs[static_cast<std::size_t>(f.oneof)].active(msg) != nullptr;
    }
    if (f.kind == FieldKind::Message && f.label == FieldLabel::Singular) {
      return f.access.get(msg) != nullptr;
    }
    return seen.test_and_set(static_cast<std::size_t>(&f - desc.fields.data()));
  }

  bool read_field(const FieldDesc& f, void* msg) {
    if (f.label == FieldLabel::Repeated) return read_list(f, msg);
    if (f.kind == FieldKind::Message) {
      if (!skip_ws()) return fail_eof("EOF while parsing a value");
      if (*p_ == '{') return read_object(*f.message, f.access.emplace(msg));
      if (*p_ == 'n') {
        ++p_;
        return read_ident("ull");
      }
      return invalid_type(struct_text(*f.message));
    }
    return read_scalar(f, f.access.value(msg));
  }

  bool read_list(const FieldDesc& f, void* msg) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ != '[') return invalid_type("a sequence");
    if (!enter(p_)) return false;
    ++p_;
    bool first = true, ok;
    while (next_element(first, ok)) {
      if (!read_element(f, msg)) return false;
    }
    return ok;
  }

  bool read_element(const FieldDesc& f, void* msg) {
    switch (f.kind) {
      case FieldKind::Message:
        if (*p_ != '{') return invalid_type(struct_text(*f.message));
        return read_object(*f.message, f.access.append(msg));
      case FieldKind::Int32:
      case FieldKind::SInt32:
      case FieldKind::Enum: return append_scalar<std::int32_t>(f, msg);
      case FieldKind::UInt32: return append_scalar<std::uint32_t>(f, msg);
      case FieldKind::UInt64: return append_scalar<std::uint64_t>(f, msg);
      case FieldKind::Bool: return append_scalar<bool>(f, msg);
      case FieldKind::Float: return append_scalar<float>(f, msg);
      case FieldKind::String: return append_scalar<std::string>(f, msg);
      case FieldKind::Bytes: return append_scalar<Bytes>(f, msg);
    }
    return false;
  }

  template <class T>
  bool append_scalar(const FieldDesc& f, void* msg) {
    T value{};
    if (!read_scalar(f, &value)) return false;
    static_cast<std::vector<T>*>(f.access.value(msg))->push_back(std::move(value));
    return true;
  }

  // `dst` points at the value of the field's kind.
  bool read_scalar(const FieldDesc& f, void* dst) {
    switch (f.kind) {
      case FieldKind::Int32:
      case FieldKind::SInt32: return read_integer(*static_cast<std::int32_t*>(dst));
      case FieldKind::UInt32: return read_integer(*static_cast<std::uint32_t*>(dst));
      case FieldKind::UInt64: return read_integer(*static_cast<std::uint64_t*>(dst));
      case FieldKind::Enum: return read_enum(*f.enumeration, *static_cast<std::int32_t*>(dst));
      case FieldKind::Bool: return read_bool(*static_cast<bool*>(dst));
      case FieldKind::Float: return read_float(*static_cast<float*>(dst));
      case FieldKind::String: return read_string(*static_cast<std::string*>(dst));
      case FieldKind::Bytes: return read_bytes(*static_cast<Bytes*>(dst));
      case FieldKind::Message: break;
    }
    return false;
  }

  // A JSON integer in range, or a string holding a decimal integer.
  template <class T>
  bool read_integer(T& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ == '"') {
      std::string_view s;
      if (!read_str(s, value_scratch_)) return false;
      const std::string_view fault = parse_integer_text(s, out);
      return fault.empty() || fail_token(std::string(fault));
    }
    if (*p_ == '-' || is_digit(*p_)) {
      JsonNumber n;
      if (!read_number(n)) return false;
      return number_fits(n, out) || fail_token(std::string(kUntagged));
    }
    Found ignored;
    if (!read_any(ignored)) return false;
    return fail_token(std::string(kUntagged));
  }

  bool read_enum(const EnumDesc& desc, std::int32_t& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ == '"') {
      std::string_view s;
      if (!read_str(s, value_scratch_)) return false;
      if (auto n = desc.number_of(s)) {
        out = *n;
        return true;
      }
      return unknown_variant(desc, s);
    }
    if (*p_ == '-' || is_digit(*p_)) {
      JsonNumber n;
      if (!read_number(n)) return false;
      auto r = enum_from_number(desc, n);
      if (!r) return fail_token(std::move(r.error()));
      out = *r;
      return true;
    }
    return invalid_type(enum_expected_text(desc));
  }

  bool unknown_variant(const EnumDesc& desc, std::string_view s) {
    std::vector<std::string_view> names;
    for (const auto& v : desc.values) names.push_back(v.name);
    if (names.empty())
      return fail_token(fmt::format("unknown variant `{}`, there are no variants", s));
    return fail_token(fmt::format("unknown variant `{}`, expected {}", s, name_list(names)));
  }

  bool read_bool(bool& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ == 't') {
      ++p_;
      out = true;
      return read_ident("rue");
    }
    if (*p_ == 'f') {
      ++p_;
      out = false;
      return read_ident("alse");
    }
    return invalid_type("a boolean");
  }

  bool read_float(float& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ == '-' || is_digit(*p_)) {
      JsonNumber n;
      if (!read_number(n)) return false;
      std::visit([&](auto v) { out = static_cast<float>(v); }, n);
      return true;
    }
    return invalid_type("a float");
  }

  bool read_string(std::string& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ != '"') return invalid_type("a string");
    std::string_view s;
    if (!read_str(s, value_scratch_)) return false;
    out.assign(s);
    return true;
  }

  bool read_bytes(Bytes& out) {
    if (!skip_ws()) return fail_eof("EOF while parsing a value");
    if (*p_ != '"') return invalid_type("a base64 string");
    std::string_view s;
    if (!read_str(s, value_scratch_)) return false;
    out.resize(support::decoded_size_bound(s.size()));
    std::string fault;
    const auto written = support::decode_base64_lenient(s, out.data(), fault);
    if (!written) {
      out.clear();
      return fail_token(std::move(fault));
    }
    out.resize(*written);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = kDepthBudget;
  std::string key_scratch_;    // keys with escapes
  std::string value_scratch_;  // string values with escapes that are not kept as they are
  std::string skip_scratch_;   // strings inside values that are only checked

  std::string message_;
  std::size_t consumed_ = 0;
  bool offending_ = false;
};

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

ReadResult<void> read_message(std::string_view text, const MessageDesc& desc, void* out) {
  Reader r(text);
  if (!r.top_message(desc, out)) return std::unexpected(r.error());
  return {};
}

ReadResult<Value> read_value(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.top_value(v)) return std::unexpected(r.error());
  return v;
}

ReadResult<std::int32_t> read_enum(std::string_view text, const EnumDesc& desc) {
  Reader r(text);
  std::int32_t n = 0;
  if (!r.top_enum(desc, n)) return std::unexpected(r.error());
  return n;
}

std::expected<std::int32_t, std::string> enum_from_number(const EnumDesc& desc, JsonNumber n) {
  std::int64_t value;
  std::string found;
  if (const auto* u = std::get_if<std::uint64_t>(&n)) {
    value = *u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                ? std::int64_t{-1} << 40  // no 32-bit enum number
                : static_cast<std::int64_t>(*u);
    found = fmt::format("integer `{}`", *u);
  } else if (const auto* i = std::get_if<std::int64_t>(&n)) {
    value = *i;
    found = fmt::format("integer `{}`", *i);
  } else {
    return std::unexpected(fmt::format("invalid type: floating point `{}`, expected {}",
                                       float_text(std::get<double>(n)), enum_expected_text(desc)));
  }
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max() &&
      desc.name_of(static_cast<std::int32_t>(value))) {
    return static_cast<std::int32_t>(value);
  }
  return std::unexpected(
      fmt::format("invalid value: {}, expected {}", found, enum_expected_text(desc)));
}

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string enum_expected_text(const EnumDesc& desc) {
  std::string out = "expected one of: [";
  for (std::size_t i = 0; i < desc.values.size(); ++i) {
    if (i) out += ", ";
    out += quoted(desc.values[i].name);
  }
  out.push_back(']');
  return out;
}

}  // namespace solvane::proto::json
