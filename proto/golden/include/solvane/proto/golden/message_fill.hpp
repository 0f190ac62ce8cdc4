// Fills any protocol message with random values through its field table, so
// that tests and benchmarks reach every message and field without naming them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solvane/proto/descriptor.hpp"
#include "solvane/proto/wire.hpp"

namespace solvane::proto::golden {

// Every draw comes from one generator seeded once, so the same seed and the same table give the
// same message. `presence_percent` is the chance out of 100 that a field, sub-message or list is
// filled at all.
class MessageFiller {
 public:
  explicit MessageFiller(std::uint32_t seed, int presence_percent = 50)
      : rng_(seed), presence_(presence_percent) {}

  template <class M>
  M make() {
    M m{};
    fill(descriptor<M>(), &m);
    return m;
  }

  // Fields without a chance() pass keep their defaults. Each oneof member is filled through
  // `emplace` as a message. Reordering the draws changes every message produced for a seed.
  void fill(const MessageDesc& desc, void* m) {
    // One member of each oneof at most: pick which before the fields.
    std::vector<std::int32_t> chosen(desc.oneofs.size(), -1);
    for (std::size_t i = 0; i < desc.oneofs.size(); ++i) {
      std::vector<std::uint32_t> members;
      for (const auto& f : desc.fields)
        if (f.oneof == static_cast<std::int32_t>(i)) members.push_back(f.number);
      // Each oneof holds nothing (-1) unless chance() passes; then the member is picked by the
      // draw modulo the member count.
      if (chance()) chosen[i] = static_cast<std::int32_t>(members[rng_() % members.size()]);
    }
    for (const auto& f : desc.fields) {
      if (f.label == FieldLabel::Oneof) {
        if (chosen[f.oneof] == static_cast<std::int32_t>(f.number))
          fill(*f.message, f.access.emplace(m));
        continue;
      }
      if (f.kind == FieldKind::Message) {
        if (f.label == FieldLabel::Repeated) {
          // count() gives 0, or 1 to 3 elements when chance() passes.
          for (std::size_t n = count(); n; --n) fill(*f.message, f.access.append(m));
        } else if (chance()) {
          fill(*f.message, f.access.emplace(m));
        }
        continue;
      }
      if (!chance()) continue;
      void* v = f.access.value(m);
      if (f.label == FieldLabel::Repeated) {
        fill_repeated(f.kind, v);
      } else {
        fill_scalar(f.kind, v);
      }
    }
  }

  // Each of six outcomes is drawn with odds 1 in 6: 0, the minimum, the maximum, 0 to -299, or
  // (two in six) a random word. The word is shifted right by 0 to 31 bits so varint lengths vary;
  // for example, a shift of 25 leaves 7 bits, one byte.
  std::int32_t int32() {
    switch (rng_() % 6) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::int32_t>::min();
      case 2: return std::numeric_limits<std::int32_t>::max();
      case 3: return -static_cast<std::int32_t>(rng_() % 300);
      default: return static_cast<std::int32_t>(rng_() >> (rng_() % 32));
    }
  }
  std::uint32_t uint32() {
    // One in six is the maximum, which takes five varint bytes.
    if (rng_() % 6 == 0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(rng_() >> (rng_() % 32));
  }
  std::uint64_t uint64() {
    // Two draws make 64 bits. A shift of 0 to 63 spreads the encoded length from one byte to ten.
    const std::uint64_t v = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
    return v >> (rng_() % 64);
  }
  // Finite and never -0.0: the codec omits -0.0, so it would not round-trip.
  float real() {
    // The outcomes are +0.0, the largest finite value, the negative denormal closest to zero, or
    // (two in five) a random int32 divided by 1024.
    switch (rng_() % 5) {
      case 0: return 0.0f;
      case 1: return std::numeric_limits<float>::max();
      case 2: return -std::numeric_limits<float>::denorm_min();
      default: return static_cast<float>(static_cast<std::int32_t>(rng_())) / 1024.0f;
    }
  }
  // Valid UTF-8 of one to four bytes per character.
  std::string text() {
    static const char* const pieces[] = {
        "a", "Z", "0", "_", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string s;
    // Each piece is a whole character, so any join of them stays valid. From 0 to 11 pieces, so
    // the string may be empty.
    for (std::size_t n = rng_() % 12; n; --n) s += pieces[rng_() % 8];
    return s;
  }
  Bytes bytes() {
    // 0 to 39 bytes. The allocator leaves them unset, and the loop writes every one.
    Bytes b(rng_() % 40);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    return b;
  }

 private:
  // With 50, remainders 0 to 49 pass: 50 in 100. 0 never passes and 100 always does.
  bool chance() { return static_cast<int>(rng_() % 100) < presence_; }
  std::size_t count() { return chance() ? 1 + rng_() % 3 : 0; }

  void fill_scalar(FieldKind kind, void* v) {
    switch (kind) {
      case FieldKind::Int32:
      case FieldKind::SInt32:
      case FieldKind::Enum: *static_cast<std::int32_t*>(v) = int32(); break;
      case FieldKind::UInt32: *static_cast<std::uint32_t*>(v) = uint32(); break;
      case FieldKind::UInt64: *static_cast<std::uint64_t*>(v) = uint64(); break;
      case FieldKind::Bool: *static_cast<bool*>(v) = rng_() % 2; break;
      case FieldKind::Float: *static_cast<float*>(v) = real(); break;
      case FieldKind::String: *static_cast<std::string*>(v) = text(); break;
      case FieldKind::Bytes: *static_cast<Bytes*>(v) = bytes(); break;
      case FieldKind::Message: break;
    }
  }

  void fill_repeated(FieldKind kind, void* v) {
    // 0 to 69 elements, so a list may stay empty even after chance() passed.
    const std::size_t n = rng_() % 70;
    for (std::size_t i = 0; i < n; ++i) {
      switch (kind) {
        case FieldKind::Int32:
        case FieldKind::SInt32:
        case FieldKind::Enum: static_cast<std::vector<std::int32_t>*>(v)->push_back(int32()); break;
        case FieldKind::UInt32:
          static_cast<std::vector<std::uint32_t>*>(v)->push_back(uint32());
          break;
        case FieldKind::UInt64:
          static_cast<std::vector<std::uint64_t>*>(v)->push_back(uint64());
          break;
        case FieldKind::Float: static_cast<std::vector<float>*>(v)->push_back(real()); break;
        default: return;  // no repeated bool, string or bytes in the schema
      }
    }
  }

  std::mt19937 rng_;
  int presence_;
};

}  // namespace solvane::proto::golden
