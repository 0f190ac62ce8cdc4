#include "solvane/support/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace solvane::support {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(char c62, char c63) {
  Table t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 26; ++i) {
    t[static_cast<std::uint8_t>('A' + i)] = static_cast<std::uint8_t>(i);
    t[static_cast<std::uint8_t>('a' + i)] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    t[static_cast<std::uint8_t>('0' + i)] = static_cast<std::uint8_t>(52 + i);
  t[static_cast<std::uint8_t>(c62)] = 62;
  t[static_cast<std::uint8_t>(c63)] = 63;
  return t;
}

constexpr Table kStandard = make_table('+', '/');
constexpr Table kUrlSafe = make_table('-', '_');

// The same symbols pre-shifted to their place in a quad's 24 bits, so that a
// quad is four loads and three ORs; an invalid byte sets bit 31 wherever it
// stands.
using PlacedTable = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr PlacedTable place(const Table& t) {
  PlacedTable out{};
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t b = 0; b < 256; ++b) {
      out[q][b] = t[b] == kInvalid ? 0x80000000u : static_cast<std::uint32_t>(t[b]) << (18 - 6 * q);
    }
  }
  return out;
}

constexpr PlacedTable kStandardPlaced = place(kStandard);
constexpr PlacedTable kUrlSafePlaced = place(kUrlSafe);

enum class Fault { None, InvalidByte, InvalidLength, InvalidLastSymbol };

struct Outcome {
  Fault fault = Fault::None;
  std::size_t offset = 0;
  std::uint8_t byte = 0;
};

Outcome decode_with(std::string_view text, const Table& table, const PlacedTable& placed,
                    std::uint8_t* out, std::size_t& written) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // A length of 4k+1 can never be whole bytes; the check comes first, except
  // that a stray last character (often white space) is named instead.
  if (n % 4 == 1) {
    const std::uint8_t last = s[n - 1];
    if (last != kPad && table[last] == kInvalid) return {Fault::InvalidByte, n - 1, last};
    return {Fault::InvalidLength};
  }
  std::uint8_t* w = out;
  std::size_t i = 0;
  // Whole quads before the last one hold no padding: decode them four
  // symbols at a time; the first quad with anything else goes to the
  // careful loop below, which then reports it.
  while (i + 4 < n) {
    const std::uint32_t v =
        placed[0][s[i]] | placed[1][s[i + 1]] | placed[2][s[i + 2]] | placed[3][s[i + 3]];
    if (v & 0x80000000u) break;
    w[0] = static_cast<std::uint8_t>(v >> 16);
    w[1] = static_cast<std::uint8_t>(v >> 8);
    w[2] = static_cast<std::uint8_t>(v);
    w += 3;
    i += 4;
  }
  std::uint32_t acc = 0;
  std::size_t morsels = i;  // symbols decoded so far
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (; i < n; ++i) {
    const std::uint8_t b = s[i];
    if (b == kPad) {
      // Padding stands only in the third and fourth place of a quad; a run
      // that spills into the next quad is reported at its first "=".
      if (i % 4 < 2) return {Fault::InvalidByte, pads ? first_pad : i, b};
      if (!pads) first_pad = i;
      ++pads;
      continue;
    }
    if (pads) return {Fault::InvalidByte, first_pad, static_cast<std::uint8_t>(kPad)};
    const std::uint8_t v = table[b];
    if (v == kInvalid) return {Fault::InvalidByte, i, b};
    last_symbol = b;
    acc = (acc << 6) | v;
    if (++morsels % 4 == 0) {
      *w++ = static_cast<std::uint8_t>(acc >> 16);
      *w++ = static_cast<std::uint8_t>(acc >> 8);
      *w++ = static_cast<std::uint8_t>(acc);
      acc = 0;
    }
  }
  switch (morsels % 4) {
    case 2:
      if (acc & 0x0F) return {Fault::InvalidLastSymbol, morsels - 1, last_symbol};
      *w++ = static_cast<std::uint8_t>(acc >> 4);
      break;
    case 3:
      if (acc & 0x03) return {Fault::InvalidLastSymbol, morsels - 1, last_symbol};
      *w++ = static_cast<std::uint8_t>(acc >> 10);
      *w++ = static_cast<std::uint8_t>(acc >> 2);
      break;
    default: break;  // 1 cannot happen: padding at place 1 or 2 is refused above
  }
  written = static_cast<std::size_t>(w - out);
  return {};
}

std::string describe(const Outcome& o) {
  switch (o.fault) {
    case Fault::InvalidByte: return fmt::format("Invalid byte {}, offset {}.", o.byte, o.offset);
    case Fault::InvalidLength: return "Encoded text cannot have a 6-bit remainder.";
    case Fault::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", o.byte, o.offset);
    case Fault::None: break;
  }
  return {};
}

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t full = bytes.size() / 3 * 3;
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  for (std::size_t i = 0; i < full; i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = kBase64[v >> 18];
    *o++ = kBase64[(v >> 12) & 0x3F];
    *o++ = kBase64[(v >> 6) & 0x3F];
    *o++ = kBase64[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - full;
  if (rest) {
    std::uint32_t v = bytes[full] << 16;
    if (rest == 2) v |= bytes[full + 1] << 8;
    *o++ = kBase64[v >> 18];
    *o++ = kBase64[(v >> 12) & 0x3F];
    *o++ = rest == 2 ? kBase64[(v >> 6) & 0x3F] : '=';
    *o++ = '=';
  }
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string s;
  append_base64(s, bytes);
  return s;
}

std::optional<std::string> decode_base64_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int s = 0;
      if (k >= 4 - pad) {
        s = 0;
      } else {
        s = kStandard[static_cast<std::uint8_t>(text[i + k])];
        if (s == kInvalid) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    // Bits that carry no data must be zero, so every byte string has one form.
    if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
    if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

std::optional<std::size_t> decode_base64_lenient(std::string_view text, std::uint8_t* out,
                                                 std::string& error) {
  std::size_t written = 0;
  Outcome o = decode_with(text, kStandard, kStandardPlaced, out, written);
  if (o.fault == Fault::InvalidByte && (o.byte == '-' || o.byte == '_')) {
    o = decode_with(text, kUrlSafe, kUrlSafePlaced, out, written);
  }
  if (o.fault == Fault::None) return written;
  error = describe(o);
  return std::nullopt;
}

}  // namespace solvane::support
