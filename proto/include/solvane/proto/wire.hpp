// Protocol Buffers wire format: the cursor that every generated decoder reads
// from, the bounds-checked writer that every encoder appends to, and the
// decode error with its (message, field) path.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace solvane::proto {

namespace detail {
// Byte buffers from 1 KiB to 64 KiB (metric series, whole encodings) come
// and go in bursts, message after message, and the general heap sorts and
// merges each such block on the way: a few per power-of-two size are kept
// per thread for the next buffer of that size.
void* allocate_bytes(std::size_t n);
void deallocate_bytes(void* p, std::size_t n) noexcept;
}  // namespace detail

// Leaves new elements uninitialised on resize: encoders size their output
// exactly and then overwrite every byte, so zero-filling it first would only
// cost time.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}

  // One call each way, as with the plain allocator; the size decides there.
  [[nodiscard]] T* allocate(std::size_t n) {
    if constexpr (sizeof(T) == 1) {
      return static_cast<T*>(detail::allocate_bytes(n));
    } else {
      return std::allocator<T>::allocate(n);
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if constexpr (sizeof(T) == 1) {
      detail::deallocate_bytes(p, n);
    } else {
      std::allocator<T>::deallocate(p, n);
    }
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Byte strings of the protocol: `bytes` fields and encoded messages.
using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type);

// The error of every protocol decode. `stack` holds (message, field) pairs,
// innermost first; the names are static texts of the schema.
struct DecodeError {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> stack;

  // "failed to decode Protobuf message: Msg.field: ...: description"
  std::string message() const;
  bool operator==(const DecodeError&) const = default;
};

namespace wire {

// Nested messages and skipped groups may open at most this many levels.
inline constexpr std::uint32_t kRecursionBudget = 100;

inline constexpr std::size_t varint_len(std::uint64_t v) {
  return static_cast<std::size_t>(((63 - std::countl_zero(v | 1)) * 9 + 73) / 64);
}
inline constexpr std::size_t key_len(std::uint32_t field) {
  return varint_len(static_cast<std::uint64_t>(field) << 3);
}
inline constexpr std::uint32_t zigzag32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
inline constexpr std::int32_t unzigzag32(std::uint32_t n) {
  return static_cast<std::int32_t>((n >> 1) ^ (0u - (n & 1)));
}
// int32 and enum values are sign-extended: a negative one takes ten bytes.
inline constexpr std::uint64_t sign_extend(std::int32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}
// Length of a length-delimited field body with its length prefix.
inline constexpr std::size_t delimited_len(std::size_t body) { return varint_len(body) + body; }

// A key's shortest encoding, as a decoder compares it with its input.
template <std::uint32_t Key>
inline constexpr auto kKeyBytes = [] {
  std::array<std::uint8_t, varint_len(Key)> bytes{};
  std::uint32_t k = Key;
  for (std::size_t i = 0; i < bytes.size(); ++i, k >>= 7)
    bytes[i] = static_cast<std::uint8_t>(i + 1 < bytes.size() ? (k & 0x7F) | 0x80 : k);
  return bytes;
}();

template <std::uint32_t Key>
[[gnu::always_inline]] inline bool starts_with_key(const std::uint8_t* p) {
  for (std::size_t i = 0; i < kKeyBytes<Key>.size(); ++i)
    if (p[i] != kKeyBytes<Key>[i]) return false;
  return true;
}

// A forward cursor over the whole input. Nested decoders share it and only
// carry their own end; the first failure is recorded in `error` and every
// caller returns false up to the entry point, each enclosing field adding its
// pair on the way.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> input)
      : p_(input.data()), end_(input.data() + input.size()) {}

  const std::uint8_t* pos() const { return p_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  bool at_end() const { return p_ >= end_; }
  DecodeError& error() { return error_; }

  [[nodiscard]] bool fail(std::string description);
  // Appends one (message, field) pair to the recorded error; always false.
  bool push(std::string_view message, std::string_view field) {
    error_.stack.emplace_back(message, field);
    return false;
  }

  // The reads are forced inline: the key loop inlines a whole field switch,
  // and past that size the compiler would call these out of line, costing
  // more than the inlined switch saves. Their slow paths stay out of line.
  [[nodiscard, gnu::always_inline]] bool read_varint(std::uint64_t& value) {
    if (p_ < end_ && *p_ < 0x80) {
      value = *p_++;
      return true;
    }
    // Two to four bytes (ids, durations, millisecond times) without a call
    // or a branch per byte.
    if constexpr (std::endian::native == std::endian::little) {
      if (end_ - p_ >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p_, 4);
        const std::uint32_t stops = ~w & 0x80808080u;
        if (stops != 0) {
          const int last = std::countr_zero(stops);  // bit 7 of the last byte
          const std::uint32_t x = static_cast<std::uint32_t>(w & ((std::uint64_t{1} << last) - 1));
          value =
              (x & 0x7Fu) | ((x >> 1) & 0x3F80u) | ((x >> 2) & 0x1FC000u) | ((x >> 3) & 0xFE00000u);
          p_ += (last >> 3) + 1;
          return true;
        }
      }
    }
    return read_varint_slow(value);
  }
  // Takes the key `Key` in its shortest form if it comes next before `limit`;
  // otherwise reads nothing.
  template <std::uint32_t Key>
  [[nodiscard, gnu::always_inline]] bool take_key(const std::uint8_t* limit) {
    constexpr std::size_t n = varint_len(Key);
    if constexpr (n == 1) {
      if (p_ < limit && *p_ == Key) {
        ++p_;
        return true;
      }
      return false;
    } else {
      if (limit - p_ < static_cast<std::ptrdiff_t>(n) || !starts_with_key<Key>(p_)) return false;
      p_ += n;
      return true;
    }
  }
  // How many more length-delimited fields with key `Key` follow the one whose
  // length comes next, back to back before `limit`: the rest of a run of
  // repeated messages, counted so that the list is sized once. Reads nothing.
  template <std::uint32_t Key>
  [[nodiscard]] std::size_t count_run(const std::uint8_t* limit) const {
    constexpr std::size_t n = varint_len(Key);
    std::size_t count = 0;
    const std::uint8_t* q = p_;
    for (;;) {
      std::uint64_t len = 0;
      int shift = 0;
      for (;;) {
        if (q >= limit || shift > 28) return count;
        const std::uint8_t b = *q++;
        len |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) break;
        shift += 7;
      }
      if (len > static_cast<std::uint64_t>(limit - q)) return count;
      q += len;
      if (limit - q < static_cast<std::ptrdiff_t>(n) || !starts_with_key<Key>(q)) return count;
      q += n;
      ++count;
    }
  }
  // Keys of fields 1 to 15 with a valid wire type take the inline path.
  [[nodiscard, gnu::always_inline]] bool read_key(std::uint32_t& field, WireType& type) {
    if (p_ < end_) {
      const std::uint8_t k = *p_;
      if (k < 0x80 && (k & 7) <= 5 && (k >> 3) != 0) {
        ++p_;
        field = k >> 3;
        type = static_cast<WireType>(k & 7);
        return true;
      }
    }
    return read_key_slow(field, type);
  }
  [[nodiscard, gnu::always_inline]] bool check_wire_type(WireType actual, WireType expected) {
    return actual == expected || wrong_wire_type(actual, expected);
  }
  [[nodiscard]] bool skip_field(WireType type, std::uint32_t field, std::uint32_t budget);

  // Singular scalars: check the wire type, read, store (last one wins).
  [[nodiscard, gnu::always_inline]] bool read_uint32(WireType type, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!check_wire_type(type, WireType::Varint) || !read_varint(v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  [[nodiscard, gnu::always_inline]] bool read_int32(WireType type, std::int32_t& out) {
    std::uint64_t v = 0;
    if (!check_wire_type(type, WireType::Varint) || !read_varint(v)) return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  [[nodiscard, gnu::always_inline]] bool read_uint64(WireType type, std::uint64_t& out) {
    return check_wire_type(type, WireType::Varint) && read_varint(out);
  }
  [[nodiscard, gnu::always_inline]] bool read_sint32(WireType type, std::int32_t& out) {
    std::uint64_t v = 0;
    if (!check_wire_type(type, WireType::Varint) || !read_varint(v)) return false;
    out = unzigzag32(static_cast<std::uint32_t>(v));
    return true;
  }
  [[nodiscard, gnu::always_inline]] bool read_bool(WireType type, bool& out) {
    std::uint64_t v = 0;
    if (!check_wire_type(type, WireType::Varint) || !read_varint(v)) return false;
    out = v != 0;
    return true;
  }
  [[nodiscard, gnu::always_inline]] bool read_float(WireType type, float& out) {
    if (!check_wire_type(type, WireType::ThirtyTwoBit)) return false;
    if (left() < 4) return underflow();
    out = load_float(p_);
    p_ += 4;
    return true;
  }
  [[nodiscard]] bool read_string(WireType type, std::string& out);
  [[nodiscard]] bool read_bytes(WireType type, Bytes& out);

  // Repeated numbers: a packed run, or one element with its own wire type.
  [[nodiscard]] bool read_repeated_uint32(WireType type, std::vector<std::uint32_t>& out);
  [[nodiscard]] bool read_repeated_int32(WireType type, std::vector<std::int32_t>& out);
  [[nodiscard]] bool read_repeated_uint64(WireType type, std::vector<std::uint64_t>& out);
  [[nodiscard]] bool read_repeated_sint32(WireType type, std::vector<std::int32_t>& out);
  [[nodiscard]] bool read_repeated_bool(WireType type, std::vector<bool>& out);
  [[nodiscard]] bool read_repeated_float(WireType type, std::vector<float>& out);

  // Opens a nested message: wire type, budget and length checks. On success
  // `limit` is where the nested body ends.
  [[nodiscard, gnu::always_inline]] bool enter_message(WireType type, std::uint32_t budget,
                                                       const std::uint8_t*& limit) {
    if (!check_wire_type(type, WireType::LengthDelimited)) return false;
    if (budget == 0) return recursion_limit();
    std::size_t n = 0;
    if (!read_length(n)) return false;
    limit = p_ + n;
    return true;
  }
  // Closes a nested message whose last field may have run past `limit`.
  [[nodiscard, gnu::always_inline]] bool leave_message(const std::uint8_t* limit) {
    return p_ <= limit || length_exceeded();
  }

 private:
  static float load_float(const std::uint8_t* p) {
    std::uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    return std::bit_cast<float>(bits);
  }
  [[nodiscard, gnu::noinline]] bool read_varint_slow(std::uint64_t& value);
  [[nodiscard, gnu::always_inline]] bool read_varint2(std::uint64_t& value) {
    if (p_ < end_ && *p_ < 0x80) {
      value = *p_++;
      return true;
    }
    if (end_ - p_ >= 2 && p_[1] < 0x80) {
      value = (p_[0] & 0x7Fu) | (static_cast<std::uint64_t>(p_[1]) << 7);
      p_ += 2;
      return true;
    }
    return read_varint_slow(value);
  }
  [[nodiscard, gnu::noinline]] bool read_key_slow(std::uint32_t& field, WireType& type);
  // Lengths from 128 to 16383 (most nested bodies and runs) and keys of
  // fields 16 to 2047 take an inline two-byte path too.
  [[nodiscard, gnu::always_inline]] bool read_length(std::size_t& length) {
    std::uint64_t len = 0;
    if (!read_varint2(len)) return false;
    if (len > left()) return underflow();
    length = static_cast<std::size_t>(len);
    return true;
  }
  // The error paths stay out of line so the inline reads stay small.
  [[nodiscard]] bool wrong_wire_type(WireType actual, WireType expected);
  [[nodiscard]] bool underflow();
  [[nodiscard]] bool recursion_limit();
  [[nodiscard]] bool length_exceeded();
  template <class T, class Convert>
  [[nodiscard]] bool read_packed_varints(WireType type, std::vector<T>& out, Convert convert);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  DecodeError error_;
};

// Writes one varint at `p`, which has room for it; returns the next position.
[[gnu::always_inline]] inline std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}
inline std::uint8_t* put_fixed32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
  return p + 4;
}

// Appends into a buffer sized up front from the computed length. Every write
// is bounds-checked: if a length computation were ever short, the buffer
// grows instead of being overrun.
class Encoder {
 public:
  // Room past the computed length, so that a key and a varint can ask for
  // the most they could take (kMaxKeyAndVarint) instead of working out their
  // exact size first, without the last field of a message growing the
  // buffer.
  static constexpr std::size_t kMaxKeyAndVarint = 5 + 10;
  static constexpr std::size_t kSlop = 16;
  static_assert(kSlop >= kMaxKeyAndVarint);

  explicit Encoder(std::size_t expected)
      : buf_(expected + kSlop), p_(buf_.data()), end_(p_ + expected + kSlop) {}
  // Appends after the contents of `out`, which it takes over until finish().
  Encoder(Bytes&& out, std::size_t expected) : buf_(std::move(out)) {
    const std::size_t used = buf_.size();
    buf_.resize(used + expected + kSlop);
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
  }

  // Inline so that constant keys fold to single stores; the rare write near
  // the end of the buffer goes the checked way.
  [[gnu::always_inline]] void varint(std::uint64_t v) {
    if (end_ - p_ >= 10) [[likely]] {
      while (v >= 0x80) {
        *p_++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
      }
      *p_++ = static_cast<std::uint8_t>(v);
      return;
    }
    varint_near_end(v);
  }
  void key(std::uint32_t field, WireType type) {
    varint((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint8_t>(type));
  }
  void raw(const void* data, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    if (n != 0) std::memcpy(p_, data, n);
    p_ += n;
  }

  // The cursor-passing form that the generated writers use: the position
  // travels in a register between calls instead of through this object,
  // which every byte store would otherwise force back to memory.
  std::uint8_t* cursor() const { return p_; }
  void set_cursor(std::uint8_t* p) { p_ = p; }
  // Room for `n` more bytes at `p`; grows the buffer if a length was short.
  [[gnu::always_inline]] std::uint8_t* ensure(std::uint8_t* p, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p) >= n) [[likely]]
      return p;
    return ensure_slow(p, n);
  }
  std::uint8_t* put_raw(std::uint8_t* p, const void* data, std::size_t n) {
    p = ensure(p, n);
    if (n != 0) std::memcpy(p, data, n);
    return p + n;
  }
  std::uint8_t* put_floats(std::uint8_t* p, std::span<const float> values) {
    if constexpr (std::endian::native == std::endian::little) {
      return put_raw(p, values.data(), values.size() * 4);
    } else {
      p = ensure(p, values.size() * 4);
      for (float f : values) p = put_fixed32(p, std::bit_cast<std::uint32_t>(f));
      return p;
    }
  }

  std::size_t written() const { return static_cast<std::size_t>(p_ - buf_.data()); }
  // The encoded bytes; their size is what was written.
  Bytes finish() && {
    buf_.resize(written());
    return std::move(buf_);
  }

 private:
  void grow(std::size_t n);
  void varint_near_end(std::uint64_t v);
  std::uint8_t* ensure_slow(std::uint8_t* p, std::size_t n);

  Bytes buf_;
  std::uint8_t* p_;
  std::uint8_t* end_;
};

// The body lengths of the nested messages below one message, measured once
// in the order the writer meets them: a parent reserves its slot before its
// children take theirs, so that no length is computed twice however deep the
// nesting goes.
class SizeCache {
 public:
  SizeCache() = default;
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  std::size_t reserve() {
    if (size_ == cap_) grow();
    return size_++;
  }
  void set(std::size_t slot, std::size_t length) { data_[slot] = length; }
  // Reading past what was measured would mean the writer and the measure
  // disagree; answer 0 rather than read outside the cache.
  std::size_t next() { return read_ < size_ ? data_[read_++] : 0; }

 private:
  void grow();

  std::size_t inline_[32];
  std::unique_ptr<std::size_t[]> heap_;
  std::size_t* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t cap_ = 32;
  std::size_t read_ = 0;
};

}  // namespace wire
}  // namespace solvane::proto
