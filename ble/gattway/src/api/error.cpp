/*
 * Builds and renders the library's error value. Each factory sets the kind and the one payload
 * that kind carries: a duration, a UUID parse error or an address parse error. display, debug and
 * causes switch on the kind to pick which payload to read. display gives a readable sentence,
 * debug a constructor-like form with strings quoted and escaped, and causes the chain of nested
 * errors below this one.
 */
#include "solvane/gattway/error.hpp"

#include "debug_text.hpp"

namespace solvane::gattway {

Error Error::timed_out(std::chrono::nanoseconds duration) {
  Error e(Kind::TimedOut);
  e.duration_ = duration;
  return e;
}

Error Error::uuid(UuidParseError error) {
  Error e(Kind::Uuid);
  e.uuid_error_ = std::move(error);
  return e;
}

Error Error::invalid_bdaddr(BDAddrParseError error) {
  Error e(Kind::InvalidBDAddr);
  e.addr_error_ = std::move(error);
  return e;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::PermissionDenied: return "Permission denied";
    case Kind::DeviceNotFound: return "Device not found";
    case Kind::NotConnected: return "Not connected";
    case Kind::UnexpectedCallback: return "Unexpected callback";
    case Kind::UnexpectedCharacteristic: return "Unexpected characteristic";
    case Kind::NoSuchCharacteristic: return "No such characteristic";
    case Kind::NoAdapterAvailable: return "No Bluetooth adapter available";
    // NotSupported, RuntimeError and Other read text_, so whatever builds these kinds must fill
    // it.
    case Kind::NotSupported: return "The operation is not supported: " + text_;
    case Kind::TimedOut: return "Timed out after " + duration_debug(duration_);
    case Kind::Uuid: return "Error parsing UUID: " + uuid_error_.display();
    case Kind::InvalidBDAddr: return "Invalid Bluetooth address: " + addr_error_.display();
    case Kind::RuntimeError: return "Runtime Error: " + text_;
    case Kind::Other: return text_;
  }
  // Reached only when kind_ matches none of the cases above, and the result is empty text.
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::PermissionDenied: return "PermissionDenied";
    case Kind::DeviceNotFound: return "DeviceNotFound";
    case Kind::NotConnected: return "NotConnected";
    case Kind::UnexpectedCallback: return "UnexpectedCallback";
    case Kind::UnexpectedCharacteristic: return "UnexpectedCharacteristic";
    case Kind::NoSuchCharacteristic: return "NoSuchCharacteristic";
    case Kind::NoAdapterAvailable: return "NoAdapterAvailable";
    case Kind::NotSupported: return "NotSupported(" + quoted(text_) + ")";
    case Kind::TimedOut: return "TimedOut(" + duration_debug(duration_) + ")";
    // The nested error supplies its own debug form, so its quoting rules apply inside the
    // parentheses.
    case Kind::Uuid: return "Uuid(" + uuid_error_.debug() + ")";
    case Kind::InvalidBDAddr: return "InvalidBDAddr(" + addr_error_.debug() + ")";
    case Kind::RuntimeError: return "RuntimeError(" + quoted(text_) + ")";
    case Kind::Other: return "Other(" + quoted(text_) + ")";
  }
  return {};
}

// Only Uuid and InvalidBDAddr carry a nested error. For InvalidBDAddr the chain starts with the
// address error's own text and then appends that error's causes in order. Every other kind returns
// an empty vector.
std::vector<std::string> Error::causes() const {
  if (kind_ == Kind::Uuid) return {uuid_error_.display()};
  if (kind_ == Kind::InvalidBDAddr) {
    std::vector<std::string> chain = {addr_error_.display()};
    for (auto& c : addr_error_.causes()) chain.push_back(std::move(c));
    return chain;
  }
  return {};
}

}  // namespace solvane::gattway
