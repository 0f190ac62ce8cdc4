/*
 * Decides whether an error or any error in its cause chain is a timeout: an I/O timed_out code, an
 * elapsed deadline, or a message containing "timed out" or "timeout".
 */
#include "qx_ble_core/error.hpp"

#include <algorithm>

namespace qx_ble_core {
namespace {

bool says_timeout(std::string text) {
  // Lower-cases ASCII letters only.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text.find("timed out") != std::string::npos || text.find("timeout") != std::string::npos;
}

}  // namespace

bool is_timeout_error(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->io && *e->io == std::errc::timed_out) return true;
    if (e->deadline_elapsed) return true;
    if (says_timeout(e->message)) return true;
  }
  return false;
}

}  // namespace qx_ble_core
