// Our codec against Google's generated code for the same schema: identical
// bytes for the same message, and each side reads the other's bytes back to
// the same message, merges included.
//
// Left out on purpose, where our codec differs by design: unknown fields
// (we drop them, Google keeps and re-emits them), -0.0 floats (we omit them;
// the generator never makes one), and malformed input (our error texts and
// checks are our own; the fuzz target covers those paths).
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/golden/google_bridge.hpp"
#include "solvane/proto/golden/message_fill.hpp"
#include "solvane_golden.pb.h"

namespace solvane::proto {
namespace {

namespace g = tech::quorvex::solvane;
using golden::from_google;
using golden::to_google;
using google::protobuf::util::MessageDifferencer;

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Google's encodings also seed the fuzz corpus: when SOLVANE_WRITE_FUZZ_SEEDS
// names a directory, each input is written there behind its decoder's index.
void maybe_write_seed(std::uint8_t entry, const Bytes& bytes, int index) {
  const char* dir = std::getenv("SOLVANE_WRITE_FUZZ_SEEDS");
  if (dir == nullptr || index % 25 != 0) return;
  std::filesystem::create_directories(dir);
  std::ofstream out(std::filesystem::path(dir) /
                        ("golden-" + std::to_string(entry) + "-" + std::to_string(index)),
                    std::ios::binary);
  out.put(static_cast<char>(entry));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

template <class M, class G>
void compare_with_google(std::uint8_t entry, std::uint32_t seed, int count) {
  golden::MessageFiller fill(seed);
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const M ours = fill.make<M>();
    const G theirs = to_google<G>(ours);
    const Bytes our_bytes = encode(ours);
    const Bytes their_bytes = as_bytes(theirs.SerializeAsString());
    ASSERT_EQ(our_bytes, their_bytes) << "message " << i;
    ASSERT_EQ(encoded_len(ours), theirs.ByteSizeLong());
    total += our_bytes.size();
    maybe_write_seed(entry, their_bytes, i);

    auto decoded = decode<M>(their_bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(*decoded, ours);

    G parsed;
    ASSERT_TRUE(parsed.ParseFromArray(our_bytes.data(), static_cast<int>(our_bytes.size())));
    ASSERT_TRUE(MessageDifferencer::Equals(parsed, theirs));
    ASSERT_EQ(from_google<M>(parsed), ours);
  }
  // The comparison means little over empty messages.
  EXPECT_GT(total / static_cast<std::size_t>(count), 16u) << descriptor<M>().name;
}

TEST(Golden, EncodingsAreByteIdentical) {
  compare_with_google<AppMcu, g::AppMcu>(0, 11, 400);
  compare_with_google<McuApp, g::McuApp>(1, 12, 400);
  compare_with_google<AppBt, g::AppBt>(2, 13, 400);
  compare_with_google<BtApp, g::BtApp>(3, 14, 400);
  compare_with_google<SleepRecordPayload, g::SleepRecordPayload>(4, 15, 400);
  compare_with_google<SleepRecordUpload, g::SleepRecordUpload>(5, 16, 400);
}

// Two encodings back to back are one input that merges the second message
// into the first: scalars set in the second win, bodies merge, lists append,
// a oneof member is merged or replaced. Both parsers must agree.
template <class M, class G>
void compare_merges(std::uint32_t seed, int count) {
  golden::MessageFiller fill(seed, 35);
  for (int i = 0; i < count; ++i) {
    Bytes input = encode(fill.make<M>());
    const Bytes second = encode(fill.make<M>());
    input.insert(input.end(), second.begin(), second.end());
    G theirs;
    ASSERT_TRUE(theirs.ParseFromArray(input.data(), static_cast<int>(input.size())));
    auto ours = decode<M>(input);
    ASSERT_TRUE(ours) << ours.error().message();
    ASSERT_EQ(*ours, from_google<M>(theirs)) << "input " << i;
    ASSERT_EQ(encode(*ours), as_bytes(theirs.SerializeAsString()));
  }
}

TEST(Golden, MergesAgree) {
  compare_merges<AppMcu, g::AppMcu>(21, 300);
  compare_merges<McuApp, g::McuApp>(22, 300);
  compare_merges<AppBt, g::AppBt>(23, 300);
  compare_merges<BtApp, g::BtApp>(24, 300);
  compare_merges<SleepRecordPayload, g::SleepRecordPayload>(25, 300);
  compare_merges<SleepRecordUpload, g::SleepRecordUpload>(26, 300);
}

// Damaged encodings: whenever both parsers accept an input they must read the
// same message. Where only Google accepts, our error must be one of the
// stricter checks we make on purpose: Google keeps a known field that comes
// with the wrong wire type as an unknown field, and drops the excess bits of
// a ten-byte varint and of an oversized key.
template <class M, class G>
void compare_damaged(std::uint32_t seed, int count) {
  golden::MessageFiller fill(seed, 40);
  std::mt19937 rng(seed);
  int both = 0;
  for (int i = 0; i < count; ++i) {
    Bytes input = encode(fill.make<M>());
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0 && !input.empty(); --k) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 4) {
        case 0: input[at] = static_cast<std::uint8_t>(rng()); break;
        case 1:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                       static_cast<std::uint8_t>(rng()));
          break;
        case 2: input.erase(input.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 3: input.resize(at); break;
      }
    }
    G theirs;
    const bool google_ok = theirs.ParseFromArray(input.data(), static_cast<int>(input.size()));
    auto ours = decode<M>(input);
    if (ours && google_ok) {
      ++both;
      ASSERT_EQ(*ours, from_google<M>(theirs)) << "input " << i;
    } else if (ours) {
      ADD_FAILURE() << "only ours accepts input " << i;
    } else if (google_ok) {
      const std::string& why = ours.error().description;
      EXPECT_TRUE(why.starts_with("invalid wire type: ") || why == "invalid varint" ||
                  why.starts_with("invalid key value"))
          << why;
    }
  }
  EXPECT_GT(both, count / 20);  // enough inputs that both accept to compare
}

TEST(Golden, DamagedInputsReadAlike) {
  compare_damaged<AppMcu, g::AppMcu>(31, 2000);
  compare_damaged<McuApp, g::McuApp>(32, 2000);
  compare_damaged<AppBt, g::AppBt>(33, 2000);
  compare_damaged<BtApp, g::BtApp>(34, 2000);
  compare_damaged<SleepRecordPayload, g::SleepRecordPayload>(35, 2000);
  compare_damaged<SleepRecordUpload, g::SleepRecordUpload>(36, 2000);
}

// Re-writes an encoded body with its fields in random order at every level,
// some of them twice, and some keys in a longer form than the shortest:
// readers that expect fields in number order and in shortest form must
// still read such input as any other reader does.
void put_varint(Bytes& out, std::uint64_t v, bool longer) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  if (longer) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v = 0;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

Bytes scramble(const MessageDesc& desc, std::span<const std::uint8_t> body, std::mt19937& rng) {
  std::vector<Bytes> fields;
  wire::Decoder d(body);
  while (!d.at_end()) {
    std::uint32_t number = 0;
    WireType type{};
    EXPECT_TRUE(d.read_key(number, type));
    Bytes field;
    put_varint(field, (static_cast<std::uint64_t>(number) << 3) | static_cast<unsigned>(type),
               rng() % 4 == 0);
    const FieldDesc* known = nullptr;
    for (const auto& f : desc.fields)
      if (f.number == number) known = &f;
    if (known != nullptr && known->kind == FieldKind::Message &&
        type == WireType::LengthDelimited) {
      std::uint64_t len = 0;
      EXPECT_TRUE(d.read_varint(len));
      const std::uint8_t* inner_start = d.pos();
      const Bytes inner = scramble(*known->message, {inner_start, static_cast<std::size_t>(len)}, rng);
      put_varint(field, inner.size(), false);
      field.insert(field.end(), inner.begin(), inner.end());
      d = wire::Decoder({inner_start + len, body.data() + body.size()});
    } else {
      const std::uint8_t* start = d.pos();
      EXPECT_TRUE(d.skip_field(type, number, wire::kRecursionBudget));
      field.insert(field.end(), start, d.pos());
    }
    if (rng() % 8 == 0) fields.push_back(field);
    fields.push_back(std::move(field));
  }
  std::shuffle(fields.begin(), fields.end(), rng);
  Bytes out;
  for (const auto& f : fields) out.insert(out.end(), f.begin(), f.end());
  return out;
}

template <class M, class G>
void compare_scrambled(std::uint32_t seed, int count) {
  golden::MessageFiller fill(seed);
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    const Bytes canonical = encode(fill.make<M>());
    const Bytes input = scramble(descriptor<M>(), canonical, rng);
    G theirs;
    ASSERT_TRUE(theirs.ParseFromArray(input.data(), static_cast<int>(input.size()))) << i;
    auto ours = decode<M>(input);
    ASSERT_TRUE(ours) << ours.error().message();
    ASSERT_EQ(*ours, from_google<M>(theirs)) << "input " << i;
  }
}

TEST(Golden, FieldsInAnyOrderReadAlike) {
  compare_scrambled<AppMcu, g::AppMcu>(41, 300);
  compare_scrambled<McuApp, g::McuApp>(42, 300);
  compare_scrambled<AppBt, g::AppBt>(43, 300);
  compare_scrambled<BtApp, g::BtApp>(44, 300);
  compare_scrambled<SleepRecordPayload, g::SleepRecordPayload>(45, 300);
  compare_scrambled<SleepRecordUpload, g::SleepRecordUpload>(46, 300);
}

// Boundary values of every kind, one field at a time.
TEST(Golden, BoundaryValuesPerKind) {
  const std::int32_t ints[] = {0,
                               1,
                               -1,
                               127,
                               128,
                               -128,
                               std::numeric_limits<std::int32_t>::max(),
                               std::numeric_limits<std::int32_t>::min()};
  const std::uint32_t uints[] = {0, 1, 127, 128, 16383, 16384, 0x7FFFFFFF, 0xFFFFFFFF};
  const std::uint64_t longs[] = {0,
                                 1,
                                 0xFFFFFFFF,
                                 1ull << 32,
                                 1ull << 56,
                                 1ull << 63,
                                 std::numeric_limits<std::uint64_t>::max()};
  const float reals[] = {0.0f,
                         1.5f,
                         -1.5f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::infinity()};

  auto same = [](const auto& ours, const auto& theirs) {
    EXPECT_EQ(encode(ours), as_bytes(theirs.SerializeAsString()));
  };
  for (std::int32_t v : ints) {
    SCOPED_TRACE(v);
    FactoryBtReq bt{v, v, v, v};  // three enums and an int32
    g::FactoryBtReq gbt;
    gbt.set_op(static_cast<g::FactoryBtOp>(v));
    gbt.set_frequency_point(static_cast<g::BtDutFrequency>(v));
    gbt.set_rf_mode(static_cast<g::RfMode>(v));
    gbt.set_tx_power_level(v);
    same(bt, gbt);

    SleepSensorFaultEvent fault{0, v};  // sint32
    g::SleepSensorFaultEvent gfault;
    gfault.set_error_code(v);
    same(fault, gfault);

    AudioResourceInfo info;  // repeated enum, packed
    info.supported_modes = {v, 0, v};
    g::AudioResourceInfo ginfo;
    for (auto x : info.supported_modes) ginfo.add_supported_modes(static_cast<g::SessionMode>(x));
    same(info, ginfo);
  }
  for (std::uint32_t v : uints) {
    SCOPED_TRACE(v);
    OtaWindow w;
    w.window_crc32 = v;
    w.packet_lengths = {v, v};
    g::OtaWindow gw;
    gw.set_window_crc32(v);
    gw.add_packet_lengths(v);
    gw.add_packet_lengths(v);
    same(w, gw);
  }
  for (std::uint64_t v : longs) {
    SCOPED_TRACE(v);
    DeviceEvent e;
    e.timestamp = v;
    g::DeviceEvent ge;
    ge.set_timestamp(v);
    same(e, ge);
  }
  for (float v : reals) {
    SCOPED_TRACE(v);
    FactoryPowerReq p;
    p.calib_a = v;
    g::FactoryPowerReq gp;
    gp.set_calib_a(v);
    same(p, gp);
    EegData eeg;
    eeg.eeg_voltages = {v, v, v};
    g::EegData geeg;
    for (float x : eeg.eeg_voltages) geeg.add_eeg_voltages(x);
    same(eeg, geeg);
  }
  // Texts and bytes around the one-byte length limit.
  for (std::size_t n : {0u, 1u, 127u, 128u, 300u}) {
    OtaData d;
    d.data.assign(n, 0xAB);
    g::OtaData gd;
    gd.set_data(std::string(n, '\xAB'));
    same(d, gd);
    DeviceInfo info;
    info.model.assign(n, 'm');
    g::DeviceInfo ginfo;
    ginfo.set_model(std::string(n, 'm'));
    same(info, ginfo);
  }
}

}  // namespace
}  // namespace solvane::proto
