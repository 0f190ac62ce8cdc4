// libFuzzer target over receive_device_data: a stream of well-formed device
// frames with junk between them, cut into chunks of arbitrary sizes.
//
// Input: byte 0 picks the mode (bit 0); then items until a 0xFF byte or the
// end: an odd control byte adds the next frame, an even one adds junk of
// (control >> 1) % 13 bytes taken from the input; the bytes after 0xFF give
// the chunk sizes (1 + byte % 97, cycled; the last chunk takes the rest).
//
// Checked on every input:
// - junk without any 'Q' (mode 0, where 'Q' is replaced) can hold no header
//   prefix: every frame is delivered once, intact and in order;
// - junk as given (mode 1) may hold false prefixes: the frames that are
//   delivered are intact, each at most once, in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "solvane/engine/callbacks.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/proto/codec.hpp"

namespace {

using namespace solvane;
using Bytes8 = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receive_fuzz: %s\n", what);
  std::abort();
}

// Our frames carry this marker in their msg_id: only they are judged.
constexpr std::uint32_t kMarker = 0x5A000000;

Bytes8 frame_of(std::uint32_t index) {
  proto::McuApp m;
  m.msg_id = kMarker | index;
  const auto payload = proto::encode(m);
  Bytes8 f = {'Q', 'R', 'V', 'X', 2, 1, static_cast<std::uint8_t>(payload.size()), 0, 3, 1, 0};
  f.insert(f.end(), payload.begin(), payload.end());
  const std::uint16_t crc = engine::crc16_modbus(f);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

std::string json_of(std::uint32_t index) {
  proto::McuApp m;
  m.msg_id = kMarker | index;
  std::string out;
  if (!engine::device_packet_to_json(engine::Mcu2App{std::make_unique<proto::McuApp>(std::move(m))},
                                     out)) {
    fail("expected JSON");
  }
  return out;
}

std::vector<std::string>& delivered() {
  static std::vector<std::string> d;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    engine::MESSAGE_JSON_CALLBACK().replace(
        [](std::string, std::string json) { delivered().push_back(std::move(json)); });
    return true;
  }();
  (void)installed;
  if (size == 0) return 0;
  const bool false_prefixes = data[0] & 1;
  std::size_t at = 1;

  Bytes8 stream;
  std::uint32_t frames = 0;
  while (at < size && data[at] != 0xFF) {
    const std::uint8_t control = data[at++];
    if (control & 1) {
      const Bytes8 f = frame_of(frames++);
      stream.insert(stream.end(), f.begin(), f.end());
    } else {
      for (std::size_t n = (control >> 1) % 13; n > 0 && at < size; --n) {
        std::uint8_t b = data[at++];
        if (!false_prefixes && b == 'Q') b = 'q';
        stream.push_back(b);
      }
    }
  }
  ++at;  // the 0xFF
  const std::size_t sizes_from = at;

  delivered().clear();
  engine::reset_device_receive_state("fuzz");
  std::size_t pos = 0, k = sizes_from;
  while (pos < stream.size()) {
    std::size_t n = stream.size() - pos;
    if (sizes_from < size) {
      n = std::min<std::size_t>(n, 1 + data[k] % 97);
      k = k + 1 < size ? k + 1 : sizes_from;
    }
    engine::receive_device_data("fuzz", Bytes8(stream.begin() + pos, stream.begin() + pos + n));
    pos += n;
  }

  // Which of our frames came, in the order they came.
  std::unordered_map<std::string, std::uint32_t> index_of;
  for (std::uint32_t i = 0; i < frames; ++i) index_of.emplace(json_of(i), i);
  std::vector<std::uint32_t> ours;
  for (const std::string& json : delivered()) {
    if (auto it = index_of.find(json); it != index_of.end()) {
      ours.push_back(it->second);
    } else if (!false_prefixes) {
      fail("a delivery that is none of the frames");
    }
  }
  for (std::size_t i = 1; i < ours.size(); ++i) {
    if (ours[i] <= ours[i - 1]) fail("frame duplicated or out of order");
  }
  if (!false_prefixes && ours.size() != frames) fail("frame lost without a false prefix");
  return 0;
}
