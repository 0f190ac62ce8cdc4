// libFuzzer target over every decoder that reads bytes from outside: the four
// device envelopes and the two sleep-record messages, plus the per-field
// merge of factory test responses. The first input byte picks the decoder,
// the rest is the payload.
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

// The per-field merge run over a body must agree with the envelope decoder
// that reads the same body nested in McuApp.factory_test.
void check_factory_fields(std::span<const std::uint8_t> body) {
  FactoryTestResp by_field;
  wire::Decoder d(body);
  bool ok = true;
  while (ok && !d.at_end()) {
    std::uint32_t field = 0;
    WireType type = WireType::Varint;
    ok = d.read_key(field, type) &&
         merge_factory_test_resp(by_field, field, type, d, wire::kRecursionBudget - 1);
  }
  Bytes envelope = {0x82, 0x05};
  for (std::uint64_t n = body.size();; n >>= 7) {
    if (n < 0x80) {
      envelope.push_back(static_cast<std::uint8_t>(n));
      break;
    }
    envelope.push_back(static_cast<std::uint8_t>(n | 0x80));
  }
  envelope.insert(envelope.end(), body.begin(), body.end());
  auto nested = decode_mcu_app(envelope);
  if (ok != nested.has_value()) fail("per-field merge and nested decode disagree");
  if (ok && encode(by_field) != encode(*nested->factory_test)) fail("per-field merge differs");
  if (!ok) {
    d.error().stack.emplace_back("McuApp", "factory_test");
    if (d.error().message() != nested.error().message()) fail("per-field merge error differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: check<AppMcu>(payload); break;
    case 1: check<McuApp>(payload); break;
    case 2: check<AppBt>(payload); break;
    case 3: check<BtApp>(payload); break;
    case 4: check<SleepRecordPayload>(payload); break;
    case 5: check<SleepRecordUpload>(payload); break;
    case 6: check_factory_fields(payload); break;
  }
  return 0;
}
