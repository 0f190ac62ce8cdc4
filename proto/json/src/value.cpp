// Printing of the JSON value with the text writer's scalar forms.
#include "solvane/proto/json/value.hpp"

#include <charconv>

#include "solvane/proto/json/writer.hpp"

namespace solvane::proto::json {

namespace {

// A 64-bit integer takes at most 20 characters, so the 24-byte buffer always fits and to_chars
// cannot fail; only the part up to r.ptr is appended.
template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Visitor over a Value's alternatives; arrays and objects recurse through print, with a comma
// before every element after the first, so output has no spaces: [1,2], {"a":null}.
struct Printer {
  std::string& out;

  void operator()(std::nullptr_t) const { out.append("null", 4); }
  void operator()(bool b) const { out.append(b ? "true" : "false"); }
  void operator()(std::uint64_t n) const { append_integer(out, n); }
  void operator()(std::int64_t n) const { append_integer(out, n); }
  // Uses the text writer's form: NaN and the infinities print as null, whole numbers as 1.0.
  void operator()(double d) const { append_double(out, d); }
  void operator()(const std::string& s) const { append_string(out, s); }
  void operator()(const Array& a) const {
    out.push_back('[');
    bool first = true;
    for (const Value& v : a) {
      if (!first) out.push_back(',');
      first = false;
      print(v, out);
    }
    out.push_back(']');
  }
  void operator()(const Object& o) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : o) {
      if (!first) out.push_back(',');
      first = false;
      append_string(out, k);
      out.push_back(':');
      print(v, out);
    }
    out.push_back('}');
  }
};

}  // namespace

// Appends to `out` without clearing it.
void print(const Value& v, std::string& out) { std::visit(Printer{out}, v.storage()); }

std::string to_string(const Value& v) {
  std::string out;
  print(v, out);
  return out;
}

}  // namespace solvane::proto::json
