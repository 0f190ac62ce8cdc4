// Declarations with one mistake each, which must not build: a declaration
// that compiles here would publish a wrong signature or bind a wrong
// default at run time. Each case is its own target, built by its test.
#include <cstdint>
#include <optional>
#include <string>

#include "binding/declaration.hpp"

namespace solvane::py::decl {

#if defined(SOLVANE_MISTAKE_none_on_plain)
inline constexpr Function mistake{{.name = "f"}, arg<std::string>("text", none())};
#elif defined(SOLVANE_MISTAKE_required_after_default)
inline constexpr Function mistake{
    {.name = "f"}, arg<bool>("flag", flag(true)), arg<std::string>("text")};
#elif defined(SOLVANE_MISTAKE_flag_on_integer)
inline constexpr Function mistake{{.name = "f"}, arg<std::uint32_t>("count", flag(true))};
#elif defined(SOLVANE_MISTAKE_integer_out_of_range)
inline constexpr Function mistake{{.name = "f"}, arg<std::uint8_t>("level", integer(256))};
#elif defined(SOLVANE_MISTAKE_hidden_without_meaning)
inline constexpr Function mistake{{.name = "f"}, arg<std::uint32_t>("mode", hidden(3, nullptr))};
#elif defined(SOLVANE_MISTAKE_real_on_text)
inline constexpr Function mistake{{.name = "f"}, arg<std::optional<std::string> >("t", real(1.0))};
#elif defined(SOLVANE_MISTAKE_str_on_integer)
inline constexpr Function mistake{{.name = "f"}, arg<std::uint32_t>("count", str("3"))};
#elif defined(SOLVANE_MISTAKE_empty_on_text)
inline constexpr Function mistake{{.name = "f"}, arg<std::string>("text", empty())};
#else
// The control: the same forms, right, do build.
inline constexpr Function mistake{{.name = "f"},
                                  arg<std::optional<std::string> >("text", none()),
                                  arg<std::uint8_t>("level", integer(255)),
                                  arg<std::uint32_t>("mode", hidden(3, "three")),
                                  arg<double>("timeout", real(1.5))};
#endif

}  // namespace solvane::py::decl
