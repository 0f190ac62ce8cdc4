#include "solvane/support/callback_slot.hpp"

#include "solvane/log/log.hpp"

namespace solvane::support::detail {

// Written under the BLE core's target, where slots were first kept.
void report_callback_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    SOLVANE_LOG(solvane::log::Level::Error, "qx_ble_core::callbacks", "callback failed: {}",
                e.what());
  } catch (...) {
    SOLVANE_LOG(solvane::log::Level::Error, "qx_ble_core::callbacks",
                "callback failed: unknown error");
  }
}

}  // namespace solvane::support::detail
