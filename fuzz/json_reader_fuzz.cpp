// Feeds arbitrary text to the JSON readers of the sleep-record upload and the
// session settings. Whatever they accept must encode to bytes that decode back
// to the same message; whatever they refuse must point into the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/json/reader.hpp"

namespace {

using namespace solvane::proto;

// The error's line and column name a place inside the text: the line
// exists, and the column does not run past its end (its line feed included).
void check_position(std::string_view text, const json::ReadError& e) {
  if (e.line == 0 || e.message.empty()) std::abort();
  std::size_t start = 0;
  for (std::uint32_t line = 1; line < e.line; ++line) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) std::abort();
    start = lf + 1;
  }
  const std::size_t lf = text.find('\n', start);
  const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
  if (start + e.column > end) std::abort();
}

template <class M>
void check(std::string_view text) {
  auto r = json::from_json<M>(text);
  if (!r) {
    check_position(text, r.error());
    return;
  }
  const Bytes bytes = encode(*r);
  if (bytes.size() != encoded_len(*r)) std::abort();
  auto back = decode<M>(bytes);
  if (!back || !(*back == *r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<SleepRecordUpload>(text);
  check<SessionConfig>(text);
  return 0;
}
