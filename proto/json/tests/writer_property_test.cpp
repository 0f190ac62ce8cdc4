// Whole-schema checks on random messages: the text form and the value form
// hold the same entries and fail on the same enum number.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "solvane/proto/golden/message_fill.hpp"
#include "solvane/proto/json/packet.hpp"
#include "solvane/proto/json/writer.hpp"
#include "writer_enums.hpp"

namespace solvane::proto::json {
namespace {

// A strict reader of compact JSON: no white space, numbers with a fraction or
// exponent read as single-precision floats and widened, as the value form
// stores them.
class CompactParser {
 public:
  // Holds a view, so the parsed string must outlive the parser. i_ is the read position into it.
  explicit CompactParser(std::string_view s) : s_(s) {}

  // Succeeds only when one value spans the whole input. Any trailing character gives nullopt.
  std::optional<Value> parse_all() {
    auto v = value();
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Chooses by the first character. Anything that is not a container, string or literal goes to
  // number, which rejects it when no number characters follow.
  std::optional<Value> value() {
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    if (literal("null")) return Value(nullptr);
    if (literal("true")) return Value(true);
    if (literal("false")) return Value(false);
    return number();
  }
  // Consumes w only on an exact match at the read position. substr clips at the end, so a short
  // input just fails to match.
  bool literal(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  std::optional<Value> object() {
    // Skips the opening brace that value already saw.
    ++i_;
    Object o;
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return Value(std::move(o));
    }
    while (true) {
      auto k = string();
      if (!k || i_ >= s_.size() || s_[i_++] != ':') return std::nullopt;
      auto v = value();
      // A repeated key fails the parse, so duplicate entries in the writer's text cannot be hidden
      // by a map overwrite.
      if (!v || o.contains(*k)) return std::nullopt;
      o.emplace(std::move(*k), std::move(*v));
      if (i_ >= s_.size()) return std::nullopt;
      const char c = s_[i_++];
      if (c == '}') return Value(std::move(o));
      if (c != ',') return std::nullopt;
    }
  }
  std::optional<Value> array() {
    ++i_;
    Array a;
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return Value(std::move(a));
    }
    while (true) {
      auto v = value();
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
      if (i_ >= s_.size()) return std::nullopt;
      const char c = s_[i_++];
      if (c == ']') return Value(std::move(a));
      if (c != ',') return std::nullopt;
    }
  }
  std::optional<std::string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
    ++i_;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      switch (const char e = s_[i_++]) {
        case '"':
        case '\\': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned code = 0;
          auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, code, 16);
          if (r.ptr != s_.data() + i_ + 4 || code >= 0x20) return std::nullopt;
          i_ += 4;
          out.push_back(static_cast<char>(code));
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // Takes the longest run of '-', digits, '.' and lowercase 'e'. A '+' or 'E' in an exponent is
  // left behind, and the parse then fails.
  std::optional<Value> number() {
    std::size_t end = i_;
    bool real = false;
    while (end < s_.size() &&
           std::string_view("-0123456789.e").find(s_[end]) != std::string_view::npos) {
      real |= s_[end] == '.' || s_[end] == 'e';
      ++end;
    }
    const char* b = s_.data() + i_;
    const char* e = s_.data() + end;
    if (b == e) return std::nullopt;
    i_ = end;
    // A fraction or exponent is read as a float and then widened, e.g. "0.1" becomes
    // 0.10000000149011612, matching how the value form keeps floats.
    if (real) {
      float f = 0;
      if (std::from_chars(b, e, f).ptr != e) return std::nullopt;
      return Value(static_cast<double>(f));
    }
    // Negative integers become int64 and all others uint64, the same type normalize uses for
    // non-negative values.
    if (*b == '-') {
      std::int64_t n = 0;
      if (std::from_chars(b, e, n).ptr != e) return std::nullopt;
      return Value(n);
    }
    std::uint64_t n = 0;
    if (std::from_chars(b, e, n).ptr != e) return std::nullopt;
    return Value(n);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Integers compare by value, whatever their signedness in the tree.
void normalize(Value& v) {
  // Rewrites non-negative int64 as uint64 and recurses into objects and arrays. Negatives keep
  // int64, so -1 stays signed on both sides.
  auto& st = v.storage();
  if (auto* n = std::get_if<std::int64_t>(&st); n && *n >= 0) {
    st = static_cast<std::uint64_t>(*n);
  } else if (Object* o = v.if_object()) {
    for (auto& [k, x] : *o) normalize(x);
  } else if (Array* a = v.if_array()) {
    for (auto& x : *a) normalize(x);
  }
}

template <class M>
void check_forms_agree(std::uint32_t seed, bool named) {
  // The seed fixes both the filler and the rng below, so a seed shown in the trace reproduces the
  // run exactly.
  golden::MessageFiller filler(seed, 60);
  M m = filler.template make<M>();
  std::mt19937 rng(seed);
  // When named is true the enums go through name_enums. Otherwise the filler's raw numbers remain
  // and may be invalid; both forms must then fail with equal errors.
  if (named) testing::name_enums(descriptor<M>(), &m, rng);
  SCOPED_TRACE(std::string(descriptor<M>().name) + " seed " + std::to_string(seed));

  const auto text = to_json_string(m);
  const auto value = to_json_value(m);
  // Both forms must agree on success or failure before anything else is compared.
  ASSERT_EQ(text.has_value(), value.has_value());
  if (!text) {
    EXPECT_EQ(text.error(), value.error());
    return;
  }
  // The text is read back through the strict parser, so output that is not compact or has
  // duplicate keys fails here.
  auto parsed = CompactParser(*text).parse_all();
  ASSERT_TRUE(parsed) << *text;
  Value expected = *value;
  normalize(*parsed);
  normalize(expected);
  // The two trees are compared by their serialized form after their integers are normalized.
  EXPECT_EQ(to_string(*parsed), to_string(expected));
}

TEST(JsonWriteProperty, TextAndValueHoldTheSameEntries) {
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    check_forms_agree<AppMcu>(seed, true);
    check_forms_agree<McuApp>(seed, true);
    check_forms_agree<AppBt>(seed, true);
    check_forms_agree<BtApp>(seed, true);
    check_forms_agree<SleepRecordUpload>(seed, true);
    check_forms_agree<SleepRecordPayload>(seed, true);
  }
}

TEST(JsonWriteProperty, BothFormsFailOnTheSameNumber) {
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    check_forms_agree<AppMcu>(seed, false);
    check_forms_agree<McuApp>(seed, false);
    check_forms_agree<FactoryTestResp>(seed, false);
  }
}

// The log has text exactly when the packet has JSON text, and that text is
// compact JSON whose envelope starts with "msgId" when it has one.
TEST(JsonWriteProperty, PacketLogFollowsThePacketText) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    golden::MessageFiller filler(seed, 50);
    McuApp m = filler.make<McuApp>();
    std::mt19937 rng(seed);
    // Odd seeds name the enums and even seeds keep raw numbers, so both the success path and the
    // failure path run.
    if (seed % 2) testing::name_enums(descriptor<McuApp>(), &m, rng);
    SCOPED_TRACE(seed);
    std::string text;
    const bool ok = device_packet_to_json(PacketRef(&m), text).has_value();
    const auto log = packet_log_json(PacketRef(&m));
    // The log has text exactly when the packet text succeeded.
    ASSERT_EQ(ok, log.has_value());
    if (!log) continue;
    ASSERT_TRUE(CompactParser(*log).parse_all()) << *log;
    // Only a nonzero msgId is required to lead the envelope.
    if (m.msg_id != 0) {
      EXPECT_TRUE(log->starts_with(R"({"Mcu2App":{"msgId":)")) << *log;
    }
    // Only a record listing may stay empty.
    for (std::size_t at = log->find("{}"); at != std::string::npos; at = log->find("{}", at + 2)) {
      // Each "{}" found must be directly preceded by "list":. The search resumes two characters
      // on, past the pair just found.
      EXPECT_TRUE(std::string_view(*log).substr(0, at).ends_with(R"("list":)")) << *log;
    }
    // No empty array may remain in the log.
    EXPECT_EQ(log->find("[]"), std::string::npos) << *log;
  }
}

}  // namespace
}  // namespace solvane::proto::json
