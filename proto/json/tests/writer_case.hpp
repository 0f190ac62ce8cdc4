// A table row for writer tests: one message, its expected text form and its
// expected printed value form, or the enum number that fails both.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "solvane/proto/json/writer.hpp"

namespace solvane::proto::json::testing {

using Rendered = std::expected<std::string, WriteError>;

struct WriterCase {
  std::string name;
  std::function<Rendered()> text;
  std::function<Rendered()> value;
  std::string want_text;
  std::string want_value;
  std::optional<std::int32_t> fails;
};

template <class M>
WriterCase make_case(std::string name, M m) {
  auto held = std::make_shared<M>(std::move(m));
  WriterCase c;
  c.name = std::move(name);
  c.text = [held] { return to_json_string(*held); };
  c.value = [held]() -> Rendered {
    auto v = to_json_value(*held);
    if (!v) return std::unexpected(v.error());
    return to_string(*v);
  };
  return c;
}

// `value` empty: the printed value equals the text (keys already sorted).
template <class M>
WriterCase writes(std::string name, M m, std::string text, std::string value = {}) {
  WriterCase c = make_case(std::move(name), std::move(m));
  c.want_value = value.empty() ? text : std::move(value);
  c.want_text = std::move(text);
  return c;
}

template <class M>
WriterCase fails(std::string name, M m, std::int32_t variant) {
  WriterCase c = make_case(std::move(name), std::move(m));
  c.fails = variant;
  return c;
}

inline void check(const WriterCase& c) {
  SCOPED_TRACE(c.name);
  const Rendered text = c.text();
  const Rendered value = c.value();
  if (c.fails) {
    ASSERT_FALSE(text.has_value()) << *text;
    EXPECT_EQ(text.error().message(), "Invalid variant " + std::to_string(*c.fails));
    ASSERT_FALSE(value.has_value()) << *value;
    EXPECT_EQ(value.error(), text.error());
    return;
  }
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, c.want_text);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ(*value, c.want_value);
}

}  // namespace solvane::proto::json::testing
