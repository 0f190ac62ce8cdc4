// Feeds arbitrary bytes to the object-store client's readers: a listing page
// never yields more text than it holds, the configuration JSON is taken or
// refused with a position, and scrambling and base64 invert each other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "solvane/support/base64.hpp"
#include "solvane/support/utf8.hpp"
#include "solvane/upload/config.hpp"
#include "solvane/upload/listing.hpp"
#include "solvane/upload/secret_scramble.hpp"
#include "solvane/upload/text.hpp"

using namespace solvane::upload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Entity references only ever shrink.
  if (decode_xml_text(text).size() > text.size()) std::abort();
  const ListingPage page = scan_listing_page(text);
  for (const OssObject& o : page.objects) {
    if (o.key.size() > text.size() || o.last_modified.size() > text.size()) std::abort();
  }

  if (auto config = config_from_json(text); !config && config.error().line == 0) std::abort();

  const std::span<const std::uint8_t> bytes(data, size);
  std::string encoded;
  solvane::support::append_base64(encoded, bytes);
  if (solvane::support::decode_base64_padded(encoded) != std::string(text)) std::abort();

  constexpr std::string_view key = "0123456789abcdefghij";
  if (solvane::support::is_well_formed_utf8(bytes)) {
    std::string low;
    for (std::uint32_t cp : solvane::support::code_points(text)) {
      solvane::support::append_utf8(low, cp & 0xFF);
    }
    if (unscramble_secret(scramble_secret(text, key), key) != low) std::abort();
  }
  // Unscrambling never fails: a text that is not a scrambled form comes back.
  (void)unscramble_secret(text, key);
  return 0;
}
