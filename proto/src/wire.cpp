/*
 * Holds the out-of-line paths of the Protobuf wire decoder and encoder, plus a per-thread cache of
 * freed buffer blocks. Decoder readers consume bytes from the cursor p_ up to end_. On any error
 * they store a description through fail and return false, so each caller passes false upward.
 * DecodeError::message then joins the (message, field) stack with that description. allocate_bytes
 * and deallocate_bytes send 1 to 64 KiB requests through thread-local stacks keyed by power-of-two
 * size class, and other sizes go straight to std::allocator. Encoder and SizeCache grow their
 * storage here when it fills.
 */
#include "solvane/proto/wire.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "solvane/support/utf8.hpp"

namespace solvane::proto {

// Gives the names used in error texts. A value outside the six enumerators falls through the
// switch to "Unknown".
std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "Unknown";
}

// Each stack entry prints as "Message.field: " in stack order, and the description comes last, so
// a stack of {A, x}, {B, y} yields "...A.x: B.y: description".
std::string DecodeError::message() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : stack) {
    out.append(message).append(".").append(field).append(": ");
  }
  out += description;
  return out;
}

namespace detail {
namespace {

constexpr std::size_t kKeptBlockMin = 1024;
constexpr std::size_t kKeptBlockMax = 64 * 1024;
constexpr int kSizeClasses = 7;  // 1 KiB, 2 KiB, ... 64 KiB
constexpr int kBlocksPerClass = 16;
// Bytes kept per thread at most, over all sizes.
constexpr std::size_t kKeptBytesMax = 256 * 1024;

// Maps n to the class of the next power of two at or above n. For n=1024, bit_width(1023)=10 gives
// class 0 (1 KiB). For n=1025, bit_width(1024)=11 gives class 1 (2 KiB). For n=65536 it gives
// class 6. The result only holds for n in [1024, 65536], which callers check first.
int size_class(std::size_t n) { return static_cast<int>(std::bit_width(n - 1)) - 10; }
std::size_t class_bytes(int c) { return kKeptBlockMin << c; }
// Frees with the class size, the rounded-up size that allocate_bytes really allocated.
void release(void* p, int c) {
  std::allocator<std::uint8_t>().deallocate(static_cast<std::uint8_t*>(p), class_bytes(c));
}

// Per-class stacks of free blocks, where count[c] is the top of stack c and bytes is the sum held.
// blocks starts uninitialized, and only entries below count[c] are ever read.
struct KeptBlocks {
  void* blocks[kSizeClasses][kBlocksPerClass];
  int count[kSizeClasses] = {};
  std::size_t bytes = 0;
  ~KeptBlocks();
};

// Set once this thread's blocks are gone: buffers freed later (by static
// destructors) go straight back to the heap.
thread_local bool kept_gone = false;
// Being thread_local, the cache needs no locking. A block freed on a thread other than the one
// that allocated it joins the freeing thread's cache.
thread_local KeptBlocks kept;

KeptBlocks::~KeptBlocks() {
  // Set before the blocks are freed, so any deallocation from here on bypasses this cache.
  kept_gone = true;
  for (int c = 0; c < kSizeClasses; ++c)
    while (count[c] > 0) release(blocks[c][--count[c]], c);
}

}  // namespace

// Out-of-range sizes go to the heap at their exact size. In-range sizes are rounded up to their
// class so that any kept block of that class can serve them. For example, n=3000 takes class 2 (4
// KiB).
void* allocate_bytes(std::size_t n) {
  if (n < kKeptBlockMin || n > kKeptBlockMax) return std::allocator<std::uint8_t>().allocate(n);
  const int c = size_class(n);
  if (!kept_gone && kept.count[c] > 0) {
    kept.bytes -= class_bytes(c);
    return kept.blocks[c][--kept.count[c]];
  }
  return std::allocator<std::uint8_t>().allocate(class_bytes(c));
}

// n must be the same value passed to allocate_bytes, because for in-range n it fixes the class and
// so the size freed. A block is kept only while its stack has room for 16 and the total stays
// within 256 KiB, which four 64 KiB blocks already fill.
void deallocate_bytes(void* p, std::size_t n) noexcept {
  if (n < kKeptBlockMin || n > kKeptBlockMax)
    return std::allocator<std::uint8_t>().deallocate(static_cast<std::uint8_t*>(p), n);
  const int c = size_class(n);
  if (!kept_gone && kept.count[c] < kBlocksPerClass &&
      kept.bytes + class_bytes(c) <= kKeptBytesMax) {
    kept.bytes += class_bytes(c);
    kept.blocks[c][kept.count[c]++] = p;
    return;
  }
  release(p, c);
}

}  // namespace detail

namespace wire {

// Returns false so every reader can end with `return fail(...)`.
bool Decoder::fail(std::string description) {
  error_.description = std::move(description);
  return false;
}

bool Decoder::read_varint_slow(std::uint64_t& value) {
  // This path reads through a local pointer and sets p_ only on success, so a failed read leaves
  // p_ where it was.
  if (end_ - p_ >= 10) {
    // Room for the longest form: no bounds check per byte.
    const std::uint8_t* p = p_;
    std::uint64_t v = p[0] & 0x7Fu;
#pragma GCC unroll 10
    for (int i = 1; i < 10; ++i) {
      const std::uint64_t b = p[i];
      v |= (b & 0x7F) << (7 * i);
      if (b < 0x80) {
        // The tenth byte holds only bit 63 (7 * 9), so any value above 1 does not fit in 64 bits.
        if (i == 9 && b > 1) break;
        p_ = p + i + 1;
        value = v;
        return true;
      }
    }
    // Ten bytes without an end, or a tenth byte above 1.
    return fail("invalid varint");
  }
  // Near the end of input, each byte is bounds-checked and p_ advances as it goes.
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (p_ >= end_) return fail("invalid varint");
    const std::uint8_t b = *p_++;
    if (i == 9 && b > 1) return fail("invalid varint");
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      value = v;
      return true;
    }
  }
  return fail("invalid varint");
}

// A key packs the wire type into bits 0 to 2 and the field number above them. For example, 0x1A
// gives type 2 (LengthDelimited) and field 3. Keys above 32 bits, wire types 6 and 7, and field 0
// are each rejected.
bool Decoder::read_key_slow(std::uint32_t& field, WireType& type) {
  std::uint64_t key = 0;
  if (!read_varint2(key)) return false;
  if (key > 0xFFFFFFFFull) return fail(fmt::format("invalid key value: {}", key));
  const auto wt = static_cast<std::uint32_t>(key & 7);
  if (wt > 5) return fail(fmt::format("invalid wire type value: {}", wt));
  const auto number = static_cast<std::uint32_t>(key >> 3);
  if (number == 0) return fail("invalid tag value: 0");
  field = number;
  type = static_cast<WireType>(wt);
  return true;
}

bool Decoder::wrong_wire_type(WireType actual, WireType expected) {
  return fail(fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual),
                          wire_type_name(expected)));
}

bool Decoder::underflow() { return fail("buffer underflow"); }
bool Decoder::recursion_limit() { return fail("recursion limit reached"); }
bool Decoder::length_exceeded() { return fail("delimited length exceeded"); }

// budget is the group nesting still allowed. Each nested group passes budget - 1, and a budget of
// 0 fails before any byte is read.
bool Decoder::skip_field(WireType type, std::uint32_t field, std::uint32_t budget) {
  if (budget == 0) return fail("recursion limit reached");
  std::size_t n = 0;
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored = 0;
      return read_varint(ignored);
    }
    case WireType::SixtyFourBit: n = 8; break;
    case WireType::ThirtyTwoBit: n = 4; break;
    case WireType::LengthDelimited: {
      std::uint64_t len = 0;
      if (!read_varint(len)) return false;
      // The length is compared as 64 bits before narrowing, so a huge length cannot wrap into a
      // small size_t.
      if (len > left()) return fail("buffer underflow");
      n = static_cast<std::size_t>(len);
      break;
    }
    case WireType::StartGroup:
      // Keys are read until this group's end; an unclosed group runs into
      // the end of the input, where reading the next key fails.
      for (;;) {
        std::uint32_t inner;
        WireType inner_type;
        if (!read_key(inner, inner_type)) return false;
        if (inner_type == WireType::EndGroup) {
          // An end-group tag must carry the field number of its start-group tag.
          if (inner != field) return fail("unexpected end group tag");
          return true;
        }
        if (!skip_field(inner_type, inner, budget - 1)) return false;
      }
    // An end-group tag outside any group.
    case WireType::EndGroup: return fail("unexpected end group tag");
  }
  // Fixed-width fields and length-delimited payloads both skip here after one bounds check.
  if (n > left()) return fail("buffer underflow");
  p_ += n;
  return true;
}

bool Decoder::read_string(WireType type, std::string& out) {
  std::size_t n = 0;
  if (!check_wire_type(type, WireType::LengthDelimited) || !read_length(n)) return false;
  // ASCII, the common case, eight bytes at a time; the full check runs from
  // the first other byte, where a sequence can start.
  std::size_t ascii = 0;
  // For n=20 with all ASCII, the words at 0 and 8 pass, and bytes 16 to 19 are then scanned one at
  // a time. The UTF-8 check only gets the tail from the first byte of 0x80 or above, since an
  // all-ASCII prefix always ends on a character boundary.
  for (; ascii + 8 <= n; ascii += 8) {
    std::uint64_t w;
    std::memcpy(&w, p_ + ascii, 8);
    if ((w & 0x8080808080808080u) != 0) break;
  }
  while (ascii < n && p_[ascii] < 0x80) ++ascii;
  if (ascii < n &&
      !support::is_well_formed_utf8(std::span<const std::uint8_t>(p_ + ascii, n - ascii))) {
    // On bad text, out is emptied and p_ stays at the start of the payload.
    out.clear();
    return fail("invalid string value: data is not UTF-8 encoded");
  }
  out.assign(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return true;
}

bool Decoder::read_bytes(WireType type, Bytes& out) {
  std::size_t n = 0;
  if (!check_wire_type(type, WireType::LengthDelimited) || !read_length(n)) return false;
  // Sized without filling, then one memcpy: assign() would copy element by
  // element through the allocator, at a fraction of memcpy's speed.
  out.clear();
  out.resize(n);
  if (n != 0) std::memcpy(out.data(), p_, n);
  p_ += n;
  return true;
}

// Takes either one unpacked element (Varint) or a packed run (LengthDelimited). Both append, so
// runs and single elements mix in input order. Any other type fails through check_wire_type with
// Varint expected.
template <class T, class Convert>
bool Decoder::read_packed_varints(WireType type, std::vector<T>& out, Convert convert) {
  std::uint64_t v = 0;
  if (type == WireType::Varint) {
    if (!read_varint(v)) return false;
    out.push_back(convert(v));
    return true;
  }
  if (type != WireType::LengthDelimited) return check_wire_type(type, WireType::Varint);
  std::size_t n = 0;
  if (!read_length(n)) return false;
  const std::uint8_t* run_end = p_ + n;
  while (p_ < run_end) {
    if (!read_varint(v)) return false;
    out.push_back(convert(v));
  }
  // read_varint is bounded by end_, not run_end, so a last varint that crosses the run's length is
  // caught here.
  if (p_ > run_end) return fail("delimited length exceeded");
  return true;
}

bool Decoder::read_repeated_uint32(WireType type, std::vector<std::uint32_t>& out) {
  return read_packed_varints(type, out,
                             [](std::uint64_t v) { return static_cast<std::uint32_t>(v); });
}
bool Decoder::read_repeated_int32(WireType type, std::vector<std::int32_t>& out) {
  // Keeps the low 32 bits, so the ten-byte encoding of -1 reads back as -1.
  return read_packed_varints(type, out, [](std::uint64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  });
}
bool Decoder::read_repeated_uint64(WireType type, std::vector<std::uint64_t>& out) {
  return read_packed_varints(type, out, [](std::uint64_t v) { return v; });
}
bool Decoder::read_repeated_sint32(WireType type, std::vector<std::int32_t>& out) {
  return read_packed_varints(
      type, out, [](std::uint64_t v) { return unzigzag32(static_cast<std::uint32_t>(v)); });
}
// Any nonzero varint reads as true.
bool Decoder::read_repeated_bool(WireType type, std::vector<bool>& out) {
  return read_packed_varints(type, out, [](std::uint64_t v) { return v != 0; });
}

bool Decoder::read_repeated_float(WireType type, std::vector<float>& out) {
  float f = 0;
  if (type == WireType::ThirtyTwoBit) {
    if (!read_float(type, f)) return false;
    out.push_back(f);
    return true;
  }
  if (type != WireType::LengthDelimited) return check_wire_type(type, WireType::ThirtyTwoBit);
  std::size_t n = 0;
  if (!read_length(n)) return false;
  if (n == 0) return true;
  // Wire floats are little-endian, so a little-endian host can copy the whole run directly.
  if (n % 4 == 0) {
    // Whole elements only: copy the run in one go.
    const std::size_t old = out.size();
    out.resize(old + n / 4);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + old, p_, n);
    } else {
      for (std::size_t i = 0; i < n / 4; ++i) out[old + i] = load_float(p_ + 4 * i);
    }
    p_ += n;
    return true;
  }
  // A length that is not a multiple of 4 ends in a partial element. For example, n=2 with four
  // bytes left reads past run_end and fails as exceeded, while n=3 with three bytes left fails as
  // underflow.
  const std::uint8_t* run_end = p_ + n;
  out.reserve(out.size() + n / 4);
  while (p_ < run_end) {
    if (!read_float(WireType::ThirtyTwoBit, f)) return false;
    out.push_back(f);
  }
  if (p_ > run_end) return fail("delimited length exceeded");
  return true;
}

// A 64-bit value needs at most ten 7-bit groups, hence the ten-byte buffer. For example, 300
// becomes AC 02.
void Encoder::varint_near_end(std::uint64_t v) {
  std::uint8_t tmp[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    tmp[n++] = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  tmp[n++] = static_cast<std::uint8_t>(v);
  raw(tmp, n);
}

std::uint8_t* Encoder::ensure_slow(std::uint8_t* p, std::size_t n) {
  // Stores the caller's cursor first, so grow keeps every byte written through p. It returns the
  // new cursor because the buffer may have moved.
  p_ = p;
  grow(n);
  return p_;
}

void Encoder::grow(std::size_t n) {
  const std::size_t used = written();
  // The new size is at least double the old one, or larger if n needs it. For example, size 64,
  // used 60 and n 100 give 160. Resizing can move the storage, so p_ and end_ are rebuilt from
  // data().
  buf_.resize(std::max(buf_.size() * 2, used + n));
  p_ = buf_.data() + used;
  end_ = buf_.data() + buf_.size();
}

void SizeCache::grow() {
  // A message that outgrows the inline slots has many nested bodies (a
  // sleep upload has some 150): one jump instead of a doubling chain, and
  // slots left unfilled until measured.
  const std::size_t cap = std::max<std::size_t>(cap_ * 2, 512);
  auto bigger = std::make_unique_for_overwrite<std::size_t[]>(cap);
  std::copy(data_, data_ + size_, bigger.get());
  // The previous heap array is released only after its slots have been copied out.
  heap_ = std::move(bigger);
  data_ = heap_.get();
  cap_ = cap;
}

}  // namespace wire
}  // namespace solvane::proto
