/*
 * Reads an object-store listing answer by plain text search, with no XML parser. extract_xml_tag
 * finds the first element of a name, decode_xml_text resolves the five named entities and numeric
 * references, and parse_size reads a size. scan_listing_page combines these into one page: each
 * Contents block with a key, a size and a date, plus the truncation flag and the next marker.
 * listing_query builds the query of the next request from the prefix and that marker.
 */
#include "solvane/upload/listing.hpp"

#include <fmt/format.h>

#include <charconv>

#include "solvane/support/utf8.hpp"
#include "solvane/upload/text.hpp"

namespace solvane::upload {

// Only the first exact "<tag>" counts, so a tag with attributes is not found. The result runs to
// the first close after it, and an empty element gives an empty view, not none.
std::optional<std::string_view> extract_xml_tag(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

namespace {

// The code point of "#NNN" or "#xHH" (the text between "&" and ";").
std::optional<std::uint32_t> numeric_reference(std::string_view ref) {
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  int base = 10;
  std::string_view digits = ref.substr(1);
  // "#x" alone leaves no digits and is refused below; "#x41" reads 0x41 in base 16.
  if (digits.front() == 'x' || digits.front() == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t cp = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
  // Trailing text or a value past 32 bits refuses the reference, so "#65a" stays literal.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // XML allows neither NUL, surrogates nor values past Unicode.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

std::string decode_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    const std::size_t semi = text.find(';', amp + 1);
    // Entity names are short; a far ";" belongs to other text.
    if (semi == std::string_view::npos || semi - amp > 12) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
    if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (auto cp = numeric_reference(ref)) {
      support::append_utf8(out, *cp);
    } else {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    i = semi + 1;
  }
  // The text after the last reference, or all of it when there is no "&".
  out.append(text.substr(i));
  return out;
}

// Empty text, a non-digit, trailing text or a value past 64 bits all read as 0, the same as a real
// size of 0.
std::uint64_t parse_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

ListingPage scan_listing_page(std::string_view body) {
  ListingPage page;
  // A missing flag compares false, so it ends the paging.
  page.truncated = extract_xml_tag(body, "IsTruncated") == "true";
  if (auto marker = extract_xml_tag(body, "NextMarker"))
    page.next_marker = decode_xml_text(*marker);
  constexpr std::string_view kOpen = "<Contents>";
  constexpr std::string_view kClose = "</Contents>";
  std::size_t from = 0;
  // Each search starts after the previous block, and a block without a close ends the scan.
  for (;;) {
    const std::size_t start = body.find(kOpen, from);
    if (start == std::string_view::npos) break;
    const std::size_t close = body.find(kClose, start + kOpen.size());
    if (close == std::string_view::npos) break;
    const std::size_t end = close + kClose.size();
    const std::string_view block = body.substr(start, end - start);
    from = end;
    auto key = extract_xml_tag(block, "Key");
    auto size = extract_xml_tag(block, "Size");
    auto modified = extract_xml_tag(block, "LastModified");
    // A block lacking any of the three tags is dropped without a trace.
    if (!key || !size || !modified) continue;
    page.objects.push_back(OssObject{decode_xml_text(*key), parse_size(decode_xml_text(*size)),
                                     decode_xml_text(*modified)});
  }
  return page;
}

std::string listing_query(std::string_view prefix, std::string_view marker) {
  // The first page has an empty marker and sends none.
  std::string query = fmt::format("prefix={}&max-keys=1000", percent_encode_path(prefix));
  if (!marker.empty()) query += fmt::format("&marker={}", percent_encode_path(marker));
  return query;
}

}  // namespace solvane::upload
