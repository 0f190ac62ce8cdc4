// The generic binary codec over the generated per-message field code
// (MessageCodec<M>): decode, merge, encode and encoded length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "solvane/proto/wire.hpp"

namespace solvane::proto {

// Generated for every message: merge_fields / merge_field, body_len, and the
// pair measure / write_measured that sizes every nested body once.
template <class M>
struct MessageCodec;

// Merges one length-delimited occurrence of M into `m`.
// Inline into the field switch: only the nested body's key loop is a call.
template <class M>
[[nodiscard, gnu::always_inline]] inline bool merge_message(WireType type, M& m, wire::Decoder& d,
                                                            std::uint32_t budget) {
  const std::uint8_t* limit = nullptr;
  if (!d.enter_message(type, budget, limit)) return false;
  if (!MessageCodec<M>::merge_fields(m, d, limit, budget - 1)) return false;
  return d.leave_message(limit);
}

// A message with its defaults, for building one in place without clearing
// it first. Value-initialising (`M()`, `emplace()`, std::expected's default)
// zero-fills every byte of M, and GCC zero-fills a default-initialised local
// too, optional payloads included: kilobytes per decode for an envelope of
// twenty bodies side by side. A placement-new at a runtime address sets only
// the members; moving from that blank costs little more.
template <class M>
class Blank {
 public:
  Blank() : m_(::new (static_cast<void*>(storage_)) M) {}
  ~Blank() { m_->~M(); }
  Blank(const Blank&) = delete;
  Blank& operator=(const Blank&) = delete;
  M&& take() { return std::move(*m_); }

 private:
  alignas(M) unsigned char storage_[sizeof(M)];
  M* m_;
};

// Calls `make` with a blank M to move from, or with nothing for a message
// small enough that zero-filling it is as cheap.
template <class M, class Make>
[[gnu::always_inline]] inline decltype(auto) with_blank(Make&& make) {
  if constexpr (sizeof(M) > 128) {
    Blank<M> blank;
    return make(blank.take());
  } else {
    return make();
  }
}

// An absent field first becomes present with defaults, then merges.
template <class M>
[[nodiscard]] bool merge_optional_message(WireType type, std::optional<M>& m, wire::Decoder& d,
                                          std::uint32_t budget) {
  if (!m) with_blank<M>([&](auto&&... blank) -> M& { return m.emplace(std::move(blank)...); });
  return merge_message(type, *m, d, budget);
}

// Room that a list takes at its first element: repeated messages mostly come
// in runs, and growing one element at a time from one would allocate and move
// the list over and over (seven times for 40 events).
template <class M>
inline constexpr std::size_t kFirstListCapacity = std::max<std::size_t>(4, 1024 / sizeof(M));

// Sizes `list` for a run of elements with key `Key` whose first key was just
// read.
template <std::uint32_t Key, class M>
void reserve_run(std::vector<M>& list, const wire::Decoder& d, const std::uint8_t* limit) {
  const std::size_t want = list.size() + 1 + d.count_run<Key>(limit);
  if (want > list.capacity()) list.reserve(want);
}

template <class M>
[[nodiscard]] bool merge_repeated_message(WireType type, std::vector<M>& list, wire::Decoder& d,
                                          std::uint32_t budget) {
  if (list.capacity() == 0) list.reserve(kFirstListCapacity<M>);
  M& element = with_blank<M>(
      [&](auto&&... blank) -> M& { return list.emplace_back(std::move(blank)...); });
  // An element that fails to decode is not left half-read in the list.
  if (merge_message(type, element, d, budget)) return true;
  list.pop_back();
  return false;
}

// The held member merges; another member replaces it only once it has
// decoded without error.
template <std::size_t I, class Variant>
[[nodiscard]] bool merge_oneof(WireType type, Variant& v, wire::Decoder& d, std::uint32_t budget) {
  if (v.index() == I) return merge_message(type, std::get<I>(v), d, budget);
  if (v.index() == 0) {
    // Nothing held: decode in place, and hold nothing again on failure.
    using M = std::variant_alternative_t<I, Variant>;
    M& held = with_blank<M>(
        [&](auto&&... blank) -> M& { return v.template emplace<I>(std::move(blank)...); });
    if (merge_message(type, held, d, budget)) return true;
    v.template emplace<0>();
    return false;
  }
  std::variant_alternative_t<I, Variant> fresh{};
  if (!merge_message(type, fresh, d, budget)) return false;
  v.template emplace<I>(std::move(fresh));
  return true;
}

// Top-level decode: the whole input is one message; the first error is the
// only result.
template <class M>
std::expected<M, DecodeError> decode(std::span<const std::uint8_t> input) {
  // Built inside the result, so a large envelope is never moved; only its
  // blank, which costs the members' stores.
  std::expected<M, DecodeError> result = with_blank<M>([](auto&&... blank) {
    return std::expected<M, DecodeError>(std::in_place, std::move(blank)...);
  });
  wire::Decoder d(input);
  if (!MessageCodec<M>::merge_fields(*result, d, input.data() + input.size(),
                                     wire::kRecursionBudget)) {
    result = std::unexpected(std::move(d.error()));
  }
  return result;
}

template <class M>
std::size_t encoded_len(const M& m) {
  return MessageCodec<M>::body_len(m);
}

// The message's encoding in a vector allocated once: its exact length and
// the encoder's headroom.
template <class M>
Bytes encode(const M& m) {
  wire::SizeCache sizes;
  wire::Encoder e(MessageCodec<M>::measure(m, sizes));
  MessageCodec<M>::write_measured(m, e, sizes);
  return std::move(e).finish();
}

// Appends one whole field (key, length, body) to `out`.
template <class M>
void append_message_field(std::uint32_t field, const M& m, Bytes& out) {
  wire::SizeCache sizes;
  const std::size_t body = MessageCodec<M>::measure(m, sizes);
  wire::Encoder e(std::move(out), wire::key_len(field) + wire::delimited_len(body));
  e.key(field, WireType::LengthDelimited);
  e.varint(body);
  MessageCodec<M>::write_measured(m, e, sizes);
  out = std::move(e).finish();
}

}  // namespace solvane::proto
