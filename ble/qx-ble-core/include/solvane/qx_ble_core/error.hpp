// The error value of the BLE operations and of every write: a message and
// an optional chain of causes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace solvane::gattway {
class Error;
}

namespace solvane::qx_ble_core {

struct Error {
  // What a caller above may need to tell apart; everything else is General.
  enum class Kind : std::uint8_t {
    General,
    InvalidBDAddr,  // a device id that is not six hexadecimal bytes
    EmptyValue,     // a characteristic read gave no bytes where one was needed
  };
  Kind kind = Kind::General;
  std::string message;                // the display text: the outermost message only
  std::optional<std::error_code> io;  // set for an operating-system I/O error
  bool deadline_elapsed = false;      // a runtime timer ran out
  std::shared_ptr<const Error> cause;

  static Error other(std::string message) {
    Error e;
    e.message = std::move(message);
    return e;
  }
  static Error io_error(std::error_code code) {
    Error e = other(code.message());
    e.io = code;
    return e;
  }
  static Error deadline() {
    Error e = other("deadline has elapsed");
    e.deadline_elapsed = true;
    return e;
  }
  // A backend failure: its display text, with its causes as the chain.
  static Error from_backend(const solvane::gattway::Error& error);
  Error with_cause(Error inner) && {
    cause = std::make_shared<const Error>(std::move(inner));
    return std::move(*this);
  }
};

// The message followed by the causes, each after ": ".
std::string debug(const Error& error);

// Whether a write error counts as a time-out: the error or any cause in its
// chain is an I/O time-out, an elapsed runtime deadline, or says "timed out"
// or "timeout" in any ASCII letter case.
bool is_timeout_error(const Error& error);

}  // namespace solvane::qx_ble_core
