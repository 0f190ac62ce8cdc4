/*
 * Turns core device errors into the errors the awaitables resolve with. internal_error builds the
 * internal-error exception under the interpreter lock, and falls back to a plain Failure with the
 * same text when the lock cannot be taken or the exception cannot be made. unit_or_error maps
 * success to Unit and each error kind to one of these two forms.
 */
#include "module/device_outcome.hpp"

#include "binding/errors.hpp"
#include "binding/gil.hpp"

namespace solvane::py::device {

bridge::Error internal_error(std::string_view message) {
  Gil gil;
  if (!gil) return bridge::Failure{std::string(message)};  // interpreter going away
  return entering_python([&]() -> bridge::Error {
    Ref exception = make_internal_error(message);
    if (!exception) {
      // Clears the error left by the failed construction so that it does not linger while the
      // Failure is returned instead.
      PyErr_Clear();
      return bridge::Failure{std::string(message)};
    }
    return bridge::PythonError{HeldRef(std::move(exception))};
  });
}

bridge::Outcome unit_or_error(const std::expected<void, qx_ble_core::Error>& result) {
  if (result) return bridge::Value(bridge::Unit{});
  const qx_ble_core::Error& error = result.error();
  switch (error.kind) {
    case qx_ble_core::Error::Kind::InvalidBDAddr:
    case qx_ble_core::Error::Kind::EmptyValue:
      return std::unexpected(internal_error(error.message));
    // General falls out of the switch to the Failure return below and keeps the error's own
    // message.
    case qx_ble_core::Error::Kind::General: break;
  }
  return std::unexpected(bridge::Error(bridge::Failure{error.message}));
}

}  // namespace solvane::py::device
