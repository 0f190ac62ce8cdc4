/*
 * Tests parse_address on text that parses and on text that fails. Accepted text must format back
 * as upper-case two-digit hex, and a failure must display its exact error text, including which
 * error wins when a string has several faults.
 */
#include "solvane/qx_ble_core/address.hpp"

#include <gtest/gtest.h>

using solvane::qx_ble_core::BDAddrParseError;
using solvane::qx_ble_core::parse_address;

TEST(ParseAddress, AcceptedSpellingsFormatBackInUpperCase) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  // Parts may be lower case, a single digit, padded with leading zeros or led by a plus sign, and
  // each comes back as two upper-case digits.
  for (const Case& c :
       {Case{"0a:1b:2c:3d:4e:5f", "0A:1B:2C:3D:4E:5F"}, Case{"A:B:C:D:E:F", "0A:0B:0C:0D:0E:0F"},
        Case{"0A:1B:2C:3D:4E:005F", "0A:1B:2C:3D:4E:5F"},
        Case{"+ff:0:00:1:2:3", "FF:00:00:01:02:03"}}) {
    auto parsed = parse_address(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(solvane::qx_ble_core::address_text(*parsed), c.formatted);
  }
}

TEST(ParseAddress, ErrorsCarryTheIntegerParseText) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           // Too few or too many parts give the length error. An empty part, a value above 255, a
           // wrong separator, a bare plus or a minus sign each give an integer parse text after
           // the common prefix.
           Case{"0A:1B:2C:3D:4E", "Bluetooth address has to be 6 bytes long"},
           Case{"0A:1B:2C:3D:4E:5F:60", "Bluetooth address has to be 6 bytes long"},
           Case{"0A:1B:2C:3D:4E:5F:",
                "Invalid digit in address: cannot parse integer from empty string"},
           Case{"", "Invalid digit in address: cannot parse integer from empty string"},
           Case{"0A:1B:2C:3D:4E:100",
                "Invalid digit in address: number too large to fit in target type"},
           Case{"0A-1B-2C-3D-4E-5F", "Invalid digit in address: invalid digit found in string"},
           Case{"+:1:2:3:4:5", "Invalid digit in address: invalid digit found in string"},
           Case{"-1:1:2:3:4:5", "Invalid digit in address: invalid digit found in string"},
           // Digits are checked left to right: overflow comes before the bad digit.
           Case{"100x:1:2:3:4:5",
                "Invalid digit in address: number too large to fit in target type"},
           // Every part is parsed before the count: a bad seventh part wins.
           Case{"1:2:3:4:5:6:zz", "Invalid digit in address: invalid digit found in string"},
       }) {
    auto parsed = parse_address(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().display(), c.error) << c.text;
  }
}
