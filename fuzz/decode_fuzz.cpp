// libFuzzer target over every decoder that reads bytes from outside: the four
// device envelopes and the two sleep-record messages. The first input byte
// picks the decoder, the rest is the payload.
//
// Checked on every input: decoding returns a message or an error, never
// crashes or hangs; an error has a description; a decoded message encodes to
// exactly its computed length, and decoding that encoding again gives the
// same bytes once more (decode-encode is stable after one round).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "solvane/proto/generated_codec.hpp"

namespace {

using namespace solvane::proto;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decode_fuzz: %s\n", what);
  std::abort();
}

template <class M>
void check(std::span<const std::uint8_t> payload) {
  auto first = decode<M>(payload);
  if (!first) {
    if (first.error().description.empty()) fail("error without a description");
    if (first.error().message().size() < first.error().description.size()) fail("error text");
    return;
  }
  const Bytes once = encode(*first);
  if (once.size() != encoded_len(*first)) fail("encoded length");
  auto second = decode<M>(once);
  if (!second) fail("own encoding does not decode");
  if (encode(*second) != once) fail("decode-encode not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check<AppMcu>(payload); break;
    case 1: check<McuApp>(payload); break;
    case 2: check<AppBt>(payload); break;
    case 3: check<BtApp>(payload); break;
    case 4: check<SleepRecordPayload>(payload); break;
    case 5: check<SleepRecordUpload>(payload); break;
  }
  return 0;
}
