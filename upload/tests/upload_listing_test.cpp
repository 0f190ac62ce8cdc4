/*
 * Checks the bucket-listing helpers against literal inputs and exact outputs: tag extraction,
 * entity decoding, size parsing, page scanning and query building. The page test also shows the
 * smaller rules in the scanned fields. An escaped key or marker comes back unescaped, an
 * unparsable size becomes 0, and entries that cannot be read fully are dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "solvane/upload/listing.hpp"

namespace solvane::upload {
namespace {

// The first opening tag is paired with the first closing tag after it, so a stray closing tag
// before it is skipped. Content keeps its spaces and matching is case-sensitive. A missing close
// gives nullopt, while an empty element gives an empty string rather than nullopt.
TEST(Listing, ExtractTakesTheFirstOccurrenceAsWritten) {
  EXPECT_EQ(extract_xml_tag("<a> x </a><a>y</a>", "a"), " x ");
  EXPECT_EQ(extract_xml_tag("</a><a>y</a>", "a"), "y");
  EXPECT_EQ(extract_xml_tag("<a>y", "a"), std::nullopt);
  EXPECT_EQ(extract_xml_tag("<A>y</A>", "a"), std::nullopt);
  EXPECT_EQ(extract_xml_tag("<a></a>", "a"), "");
}

TEST(Listing, EntityDecoding) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Decoding is a single pass, so "&amp;amp;" becomes "&amp;" and not "&". Numeric references in
  // decimal or hex become UTF-8 of up to four bytes. A bare '&' or an unknown name stays as
  // written. So does a numeric reference that is empty, zero, a surrogate, above the Unicode
  // maximum or followed by non-digits.
  const Case cases[] = {
      {"r&amp;d/a&lt;b&gt;&quot;c&quot;&apos;s", "r&d/a<b>\"c\"'s"},
      {"&#233;&#xE9;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      {"&amp;amp;", "&amp;"},
      {"a & b; c", "a & b; c"},
      {"&unknown;&#;&#x;&#0;&#xD800;&#x110000;&#12a;",
       "&unknown;&#;&#x;&#0;&#xD800;&#x110000;&#12a;"},
      {"tail &", "tail &"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_xml_text(c.in), c.out) << c.in;
}

TEST(Listing, SizeText) {
  struct Case {
    const char* text;
    std::uint64_t size;
  };
  // Only an optional single '+' followed by decimal digits parses. Anything else, including a
  // leading space or one past the largest 64-bit value, gives 0, so 0 stands for both zero and
  // unparsable text.
  const Case cases[] = {{"0", 0},
                        {"1234", 1234},
                        {"+5", 5},
                        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", 0},
                        {"", 0},
                        {"+", 0},
                        {"-3", 0},
                        {"12abc", 0},
                        {" 7", 0},
                        {"++7", 0}};
  for (const Case& c : cases) EXPECT_EQ(parse_size(c.text), c.size) << c.text;
}

TEST(Listing, PageScan) {
  // The four Contents entries are a complete one, one without Size, one whose bad Size comes
  // before LastModified, and one never closed.
  const std::string body =
      "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
      "<NextMarker>r&amp;d/b</NextMarker>"
      "<Contents><Key>r&amp;d/a</Key><LastModified>t1</LastModified><Size>+10</Size></Contents>"
      "<Contents><Key>no-size</Key><LastModified>t2</LastModified></Contents>"
      "<Contents><Key>r&amp;d/b</Key><Size>x</Size><LastModified>t3</LastModified></Contents>"
      "<Contents><Key>unclosed</Key><Size>1</Size><LastModified>t4</LastModified>"
      "</ListBucketResult>";
  const ListingPage page = scan_listing_page(body);
  EXPECT_TRUE(page.truncated);
  EXPECT_EQ(page.next_marker, "r&d/b");
  // Only the first and third entries survive: a missing Size or a missing closing tag drops the
  // entry. A Size of "x" keeps it with size 0, and field order inside an entry does not matter.
  ASSERT_EQ(page.objects.size(), 2u);
  EXPECT_EQ(page.objects[0], (OssObject{"r&d/a", 10, "t1"}));
  EXPECT_EQ(page.objects[1], (OssObject{"r&d/b", 0, "t3"}));

  // IsTruncated must read exactly "true"; other case or spacing counts as false. Text with no tags
  // at all yields an empty page with an empty marker.
  for (const char* other :
       {"<IsTruncated>True</IsTruncated>", "<IsTruncated> true</IsTruncated>", "", "not xml"}) {
    const ListingPage p = scan_listing_page(other);
    EXPECT_FALSE(p.truncated) << other;
    EXPECT_TRUE(p.objects.empty());
    EXPECT_EQ(p.next_marker, "");
  }
}

// The parameter order is prefix, max-keys fixed at 1000, then marker only when it is non-empty.
// Letters, digits, '~', '_', '.', '-' and '/' stay as they are. Space, '&', '+' and non-ASCII
// bytes become uppercase %XX, one escape per byte.
TEST(Listing, Query) {
  EXPECT_EQ(listing_query("", ""), "prefix=&max-keys=1000");
  EXPECT_EQ(listing_query("a b/\xC3\xA9~_.-", "m&n/o+p"),
            "prefix=a%20b/%C3%A9~_.-&max-keys=1000&marker=m%26n/o%2Bp");
}

}  // namespace
}  // namespace solvane::upload
