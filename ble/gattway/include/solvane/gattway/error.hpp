// The backend's error: one enum of failure kinds with the texts that reach
// the BLE core's messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "solvane/gattway/bdaddr.hpp"
#include "solvane/gattway/uuid.hpp"

namespace solvane::gattway {

class Error {
 public:
  enum class Kind : std::uint8_t {
    PermissionDenied,
    DeviceNotFound,
    NotConnected,
    UnexpectedCallback,
    UnexpectedCharacteristic,
    NoSuchCharacteristic,
    NoAdapterAvailable,
    NotSupported,
    TimedOut,
    Uuid,
    InvalidBDAddr,
    RuntimeError,
    Other,
  };

  // For the variants without a payload.
  explicit Error(Kind kind) : kind_(kind) {}
  static Error not_supported(std::string text) {
    return Error(Kind::NotSupported, std::move(text));
  }
  static Error timed_out(std::chrono::nanoseconds duration);
  static Error uuid(UuidParseError error);
  static Error invalid_bdaddr(BDAddrParseError error);
  static Error runtime_error(std::string text) {
    return Error(Kind::RuntimeError, std::move(text));
  }
  // Any other failure, carried as its message.
  static Error other(std::string message) { return Error(Kind::Other, std::move(message)); }

  Kind kind() const { return kind_; }
  // The payload text of NotSupported, RuntimeError and Other.
  const std::string& text() const { return text_; }
  std::string display() const;
  std::string debug() const;
  // Display texts of the causes, outermost first.
  std::vector<std::string> causes() const;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::chrono::nanoseconds duration_{0};
  UuidParseError uuid_error_;
  BDAddrParseError addr_error_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace solvane::gattway
