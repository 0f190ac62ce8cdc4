// The generic binary codec over the generated per-message field code
// (MessageCodec<M>): decode, merge, encode and encoded length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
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

// An absent field first becomes present with defaults, then merges.
template <class M>
[[nodiscard]] bool merge_optional_message(WireType type, std::optional<M>& m, wire::Decoder& d,
                                          std::uint32_t budget) {
  if (!m) m.emplace();
  return merge_message(type, *m, d, budget);
}

// Room that a list takes at its first element: repeated messages mostly come
// in runs, and growing one element at a time from one would allocate and move
// the list over and over (seven times for 40 events).
template <class M>
inline constexpr std::size_t kFirstListCapacity = std::max<std::size_t>(4, 1024 / sizeof(M));

template <class M>
[[nodiscard]] bool merge_repeated_message(WireType type, std::vector<M>& list, wire::Decoder& d,
                                          std::uint32_t budget) {
  if (list.capacity() == 0) list.reserve(kFirstListCapacity<M>);
  // An element that fails to decode is not left half-read in the list.
  if (merge_message(type, list.emplace_back(), d, budget)) return true;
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
    if (merge_message(type, v.template emplace<I>(), d, budget)) return true;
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
  // Built inside the result, so a large envelope is never moved.
  std::expected<M, DecodeError> result;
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
