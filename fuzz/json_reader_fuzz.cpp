// Feeds arbitrary text to the JSON readers of the sleep-record upload and the
// session settings. Whatever they accept must encode to bytes that decode back
// to the same message; whatever they refuse must carry a position.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/json/reader.hpp"

namespace {

using namespace solvane::proto;

template <class M>
void check(std::string_view text) {
  auto r = json::from_json<M>(text);
  if (!r) {
    if (r.error().line == 0 || r.error().message.empty()) std::abort();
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
