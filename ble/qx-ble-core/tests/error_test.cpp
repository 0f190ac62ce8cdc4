/*
 * Tests is_timeout_error on single errors and on cause chains. A timeout may show as message text
 * in any letter case, as a deadline error, or as an I/O error of timed_out.
 */
#include "solvane/qx_ble_core/error.hpp"

#include <gtest/gtest.h>

using solvane::qx_ble_core::Error;

TEST(IsTimeoutError, ChecksEveryErrorOfTheChain) {
  struct Case {
    Error error;
    bool timeout;
  };
  // The deep cause carries a system-category ETIMEDOUT code, so it must compare equal to
  // errc::timed_out for the chain to count as a timeout.
  const Case cases[] = {
      {Error::other("Write failed: Timeout"), true},
      {Error::other("operation TIMED OUT"), true},
      {Error::other("TimeOut"), true},
      {Error::other("write failed"), false},
      {Error::other("time out"), false},
      {Error::deadline(), true},
      {Error::io_error(std::make_error_code(std::errc::timed_out)), true},
      {Error::io_error(std::make_error_code(std::errc::connection_reset)), false},
      // The cause deep down counts as much as the outer error.
      {Error::other("write failed")
           .with_cause(Error::other("gatt").with_cause(
               Error::io_error(std::error_code(ETIMEDOUT, std::system_category())))),
       true},
      {Error::other("write failed").with_cause(Error::other("unreachable")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(solvane::qx_ble_core::is_timeout_error(c.error), c.timeout) << c.error.message;
  }
}
