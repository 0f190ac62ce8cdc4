/*
 * Pins the text and conversion behaviour of the shared value types: address and UUID formatting
 * and parsing, GUID field order, characteristic ordering and flag names. It also covers error
 * display, debug and cause texts, the mapping of GATT statuses and platform errors to errors, and
 * the pairing test on platform errors. The debug forms of events, properties and durations are
 * checked too. Tests are independent and use no simulated platform.
 */
#include "solvane/gattway/types.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "api/debug_text.hpp"
#include "solvane/gattway/error.hpp"
#include "winrt/utils.hpp"

namespace solvane::gattway {
namespace {

using namespace std::chrono_literals;

// Bytes read first to last give 0x0A1B2C3D4E5F, as the checks below confirm.
const BDAddr kAddr{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

TEST(Address, TextPlatformValueAndId) {
  // to_string writes the first byte first in uppercase hex, colon separated.
  EXPECT_EQ(kAddr.to_string(), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(kAddr.to_u64(), 0x0A1B2C3D4E5Full);
  EXPECT_EQ(BDAddr::from_u64(0x0A1B2C3D4E5Full), kAddr);
  EXPECT_EQ(BDAddr{}.to_string(), "00:00:00:00:00:00");
  EXPECT_EQ(PeripheralId{kAddr}.debug(), "PeripheralId(0A:1B:2C:3D:4E:5F)");
  EXPECT_EQ(PeripheralId{kAddr}.to_string(), "0A:1B:2C:3D:4E:5F");

  // Values above 48 bits cannot fit six bytes and fail with IncorrectByteCount;
  // 0x0001'0000'0000'0000 is the smallest such value.
  for (std::uint64_t wide : {0x0001'0000'0000'0000ull, ~0ull}) {
    auto r = BDAddr::from_u64(wide);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, BDAddrParseError::Kind::IncorrectByteCount);
  }
}

TEST(Uuid, TextShortIdsAndGuids) {
  // from_short places the value in the first 32 bits of the Bluetooth base UUID, so a 32-bit value
  // like 0x12345678 fills them all.
  EXPECT_EQ(Uuid::from_short(0x2A19).to_string(), "00002a19-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(Uuid::from_short(0x12345678).to_string(), "12345678-0000-1000-8000-00805f9b34fb");

  // Parsing accepts uppercase, and to_string writes lowercase.
  const auto u = parse_uuid("4DE5A20C-0001-AE19-BF63-0242AC130002");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->to_string(), "4de5a20c-0001-ae19-bf63-0242ac130002");
  const auto g = uuid_to_guid(*u);
  // data1 to data3 hold the first three groups as numbers and data4 the remaining eight bytes in
  // text order.
  EXPECT_EQ(g.data1, 0x4DE5A20Cu);
  EXPECT_EQ(g.data2, 0x0001u);
  EXPECT_EQ(g.data3, 0xAE19u);
  EXPECT_EQ(g.data4[0], 0xBF);
  EXPECT_EQ(g.data4[7], 0x02);
  EXPECT_EQ(guid_to_uuid(g), *u);

  // Rejected: empty, one digit short, a missing dash, and a non-hex digit.
  for (const char* bad :
       {"", "4de5a20c-0001-ae19-bf63-0242ac13000", "4de5a20c00001-ae19-bf63-0242ac130002",
        "4de5a20c-0001-ae19-bf63-0242ac13000g"}) {
    EXPECT_FALSE(parse_uuid(bad).has_value()) << bad;
  }
}

TEST(Uuid, GuidBytesMatchTheGuidText) {
  // A GUID names the UUID its text form spells.
  const sim_platform::Guid guids[] = {
      {},
      {0x4DE5A20Cu, 0x0001u, 0xAE19u, {0xBF, 0x63, 0x02, 0x42, 0xAC, 0x13, 0x00, 0x02}},
      {0x00002A19u, 0x0000u, 0x1000u, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
      {0xFFFFFFFFu, 0xFFFFu, 0xFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x01234567u, 0x89ABu, 0xCDEFu, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {0x80000001u, 0x8001u, 0x0080u, {0x00, 0x80, 0x7F, 0x01, 0xFE, 0x10, 0x0F, 0xF0}},
  };
  // Each GUID is printed field by field in text order and parsed back, so guid_to_uuid must read
  // data1 to data3 as numbers written most significant first for every byte position.
  for (const auto& g : guids) {
    const auto text =
        fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                    g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                    g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    const auto expected = parse_uuid(text);
    ASSERT_TRUE(expected.has_value()) << text;
    EXPECT_EQ(guid_to_uuid(g), *expected) << text;
    // Converting back must give the same GUID, so the two functions are inverse on these inputs.
    EXPECT_EQ(uuid_to_guid(guid_to_uuid(g)), g) << text;
  }
}

TEST(Flags, DebugNamesSetBitsInOrder) {
  // 0x12 sets bits 0x02 and 0x10, named READ and NOTIFY; an empty set prints its raw value
  // instead.
  EXPECT_EQ(CharPropFlags{0x12}.debug(), "CharPropFlags(READ | NOTIFY)");
  EXPECT_EQ(CharPropFlags{0}.debug(), "CharPropFlags(0x0)");
  EXPECT_EQ(CharPropFlags{0xFF}.debug(),
            "CharPropFlags(BROADCAST | READ | WRITE_WITHOUT_RESPONSE | WRITE | NOTIFY | INDICATE "
            "| AUTHENTICATED_SIGNED_WRITES | EXTENDED_PROPERTIES)");
}

TEST(Characteristic, OrdersByUuidThenServiceAndSetKeepsOne) {
  const Uuid a = Uuid::from_short(1), b = Uuid::from_short(2);
  const Characteristic x{a, b, {0x02}, {}};
  const Characteristic y{a, a, {0x10}, {}};  // same uuid, smaller service
  const Characteristic z{b, a, {0x02}, {}};
  // The copy of x equals x and is dropped; y precedes x because both have uuid a and y's service a
  // sorts below b, and z comes last with the larger uuid b.
  std::set<Characteristic> set{z, x, y, Characteristic{x}};
  ASSERT_EQ(set.size(), 3u);
  auto it = set.begin();
  EXPECT_EQ(*it++, y);
  EXPECT_EQ(*it++, x);
  EXPECT_EQ(*it++, z);
  EXPECT_EQ(x.debug(),
            "Characteristic { uuid: 00000001-0000-1000-8000-00805f9b34fb, service_uuid: "
            "00000002-0000-1000-8000-00805f9b34fb, properties: CharPropFlags(READ), "
            "descriptors: {} }");
}

TEST(Error, DisplayAndDebugTexts) {
  // An address parse error wrapping an integer parse error, used to check nested display, debug
  // and causes.
  BDAddrParseError digit{BDAddrParseError::Kind::InvalidDigit, {ParseIntError::Kind::InvalidDigit}};
  struct Case {
    Error error;
    const char* display;
    const char* debug;
  };
  // timed_out prints 5s without a fraction and 1500ms as 1.5s; Other displays its text unescaped
  // while debug escapes the quotes.
  const Case cases[] = {
      {Error(Error::Kind::PermissionDenied), "Permission denied", "PermissionDenied"},
      {Error(Error::Kind::DeviceNotFound), "Device not found", "DeviceNotFound"},
      {Error(Error::Kind::NotConnected), "Not connected", "NotConnected"},
      {Error(Error::Kind::UnexpectedCallback), "Unexpected callback", "UnexpectedCallback"},
      {Error(Error::Kind::UnexpectedCharacteristic), "Unexpected characteristic",
       "UnexpectedCharacteristic"},
      {Error(Error::Kind::NoSuchCharacteristic), "No such characteristic", "NoSuchCharacteristic"},
      {Error(Error::Kind::NoAdapterAvailable), "No Bluetooth adapter available",
       "NoAdapterAvailable"},
      {Error::not_supported("GATT over BR/EDR is not supported by this platform"),
       "The operation is not supported: GATT over BR/EDR is not supported by this platform",
       "NotSupported(\"GATT over BR/EDR is not supported by this platform\")"},
      {Error::timed_out(5s), "Timed out after 5s", "TimedOut(5s)"},
      {Error::timed_out(1500ms), "Timed out after 1.5s", "TimedOut(1.5s)"},
      {Error::uuid({"invalid length"}), "Error parsing UUID: invalid length",
       "Uuid(UuidParseError(\"invalid length\"))"},
      {Error::invalid_bdaddr({}),
       "Invalid Bluetooth address: Bluetooth address has to be 6 bytes long",
       "InvalidBDAddr(IncorrectByteCount)"},
      {Error::invalid_bdaddr(digit),
       "Invalid Bluetooth address: Invalid digit in address: invalid digit found in string",
       "InvalidBDAddr(InvalidDigit(ParseIntError { kind: InvalidDigit }))"},
      {Error::runtime_error("boom"), "Runtime Error: boom", "RuntimeError(\"boom\")"},
      {Error::other("inner \"text\""), "inner \"text\"", "Other(\"inner \\\"text\\\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // Only the two parse variants report causes.
  EXPECT_TRUE(Error::other("x").causes().empty());
  // Causes list the wrapped error's display, then its inner parse error, one per level; a
  // byte-count error has only one.
  EXPECT_EQ(Error::invalid_bdaddr(digit).causes(),
            (std::vector<std::string>{"Invalid digit in address: invalid digit found in string",
                                      "invalid digit found in string"}));
  EXPECT_EQ(Error::invalid_bdaddr({}).causes().size(), 1u);
}

TEST(Conversions, CommunicationStatusMapping) {
  using S = sim_platform::GattCommunicationStatus;
  // Only Success maps to a value; an unlisted status such as 4 becomes the Other kind with a
  // generic text.
  EXPECT_TRUE(gattcomm_to_result(S::Success).has_value());
  const std::pair<S, const char*> failures[] = {
      {S::Unreachable, "Not connected"},
      {S::ProtocolError, "The operation is not supported: ProtocolError"},
      {S::AccessDenied, "Permission denied"},
      {static_cast<S>(4), "Communication Error:"},
  };
  for (const auto& [status, text] : failures) {
    auto r = gattcomm_to_result(status);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), text);
  }
  EXPECT_EQ(gattcomm_to_result(static_cast<S>(4)).error().kind(), Error::Kind::Other);
}

TEST(PlatformErrors, TextsAndPairingTest) {
  const sim_platform::PlatformError encryption{static_cast<std::int32_t>(0x8065000F),
                                               "Encrypt \"now\""};
  // platform_debug escapes quotes in the message; platform_display puts the message before the
  // code, or shows only the code when the message is empty.
  EXPECT_EQ(platform_debug(encryption),
            "Error { code: HRESULT(0x8065000F), message: \"Encrypt \\\"now\\\"\" }");
  EXPECT_EQ(platform_display(encryption), "Encrypt \"now\" (0x8065000F)");
  EXPECT_EQ(platform_display({static_cast<std::int32_t>(0x80650005), ""}), "0x80650005");
  // platform_failure wraps the error so that its display is the debug text.
  EXPECT_EQ(platform_failure(encryption).display(), platform_debug(encryption));

  struct Case {
    std::uint32_t code;
    const char* message;
    bool pairs;
  };
  // 0x80650009 pairs with any message; for 0x80650005 the answer depends on the message, as its
  // three cases show; 0x80004005 does not pair.
  const Case cases[] = {
      {0x80650009, "", true},
      {0x80650009, "anything at all", true},
      {0x8065000F, "", true},
      {0x80650005, "", false},
      {0x80650005, "Insufficient Authentication", true},
      {0x80650005, "needs ENCRYPTION first", true},
      {0x80004005, "Unspecified error", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_pairing({static_cast<std::int32_t>(c.code), c.message}), c.pairs)
        << std::hex << c.code << " " << c.message;
  }
}

TEST(Events, DebugForms) {
  const PeripheralId id{kAddr};
  const Uuid s = Uuid::from_short(0x180F);
  EXPECT_EQ(debug(CentralEvent{event::DeviceConnected{id}}),
            "DeviceConnected(PeripheralId(0A:1B:2C:3D:4E:5F))");
  EXPECT_EQ(debug(CentralEvent{event::StateUpdate{CentralAdapterState::PoweredOff}}),
            "StateUpdate(PoweredOff)");
  EXPECT_EQ(debug(CentralEvent{event::RssiUpdate{id, -42}}),
            "RssiUpdate { id: PeripheralId(0A:1B:2C:3D:4E:5F), rssi: -42 }");
  // Duplicate services are kept and printed in order.
  EXPECT_EQ(debug(CentralEvent{event::ServicesAdvertisement{id, {s, s}}}),
            "ServicesAdvertisement { id: PeripheralId(0A:1B:2C:3D:4E:5F), services: "
            "[0000180f-0000-1000-8000-00805f9b34fb, 0000180f-0000-1000-8000-00805f9b34fb] }");
  EXPECT_EQ(debug(CentralEvent{event::ManufacturerDataAdvertisement{id, {{76, {1, 2}}}}}),
            "ManufacturerDataAdvertisement { id: PeripheralId(0A:1B:2C:3D:4E:5F), "
            "manufacturer_data: {76: [1, 2]} }");
  EXPECT_EQ(debug(CentralEvent{event::ServiceDataAdvertisement{id, {{s, {100}}}}}),
            "ServiceDataAdvertisement { id: PeripheralId(0A:1B:2C:3D:4E:5F), service_data: "
            "{0000180f-0000-1000-8000-00805f9b34fb: [100]} }");
  // StateUpdate's position in the CentralEvent variant is fixed at index 9.
  EXPECT_EQ(CentralEvent{event::StateUpdate{}}.index(), 9u);
}

TEST(Properties, DebugForm) {
  PeripheralProperties p;
  p.address = kAddr;
  p.address_type = AddressType::Public;
  // Quotes in the name are escaped in debug output, and unset optionals print as None.
  p.local_name = "Band \"1\"";
  p.rssi = -60;
  p.manufacturer_data = {{76, {1, 2, 3}}};
  EXPECT_EQ(p.debug(),
            "PeripheralProperties { address: 0A:1B:2C:3D:4E:5F, address_type: Some(Public), "
            "local_name: Some(\"Band \\\"1\\\"\"), advertisement_name: None, tx_power_level: None, "
            "rssi: Some(-60), manufacturer_data: {76: [1, 2, 3]}, service_data: {}, services: [], "
            "class: None }");
}

TEST(DebugText, Durations) {
  // Each duration prints in the largest unit that keeps it at least one, with decimals only when
  // needed: 1250ms becomes 1.25s and 1500us becomes 1.5ms.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0ns"}, {20us, "20µs"},    {500ms, "500ms"},
      {5s, "5s"},   {1250ms, "1.25s"}, {1500us, "1.5ms"}};
  for (const auto& [d, text] : cases) EXPECT_EQ(duration_debug(d), text);
}

}  // namespace
}  // namespace solvane::gattway
