/*
 * Converts backend errors into this library's Error with a linked cause chain, flattens such a
 * chain into one text, and decides whether any link of a chain denotes a timeout.
 */
#include "solvane/qx_ble_core/error.hpp"

#include <algorithm>

#include "solvane/gattway/error.hpp"

namespace solvane::qx_ble_core {
namespace {

// Takes the text by value so it can lower-case its own copy, ASCII letters only; "TimeOut" and
// "TIMED OUT" both match, but "time out" with a space matches neither searched word.
bool says_timeout(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text.find("timed out") != std::string::npos || text.find("timeout") != std::string::npos;
}

}  // namespace

Error Error::from_backend(const solvane::gattway::Error& error) {
  Error e = other(error.display());
  if (error.kind() == solvane::gattway::Error::Kind::InvalidBDAddr) e.kind = Kind::InvalidBDAddr;
  // The chain is built innermost first so each link owns the next.
  const auto causes = error.causes();
  std::shared_ptr<const Error> chain;
  // Walking the causes from last to first, each new link takes the chain built so far as its
  // cause, so causes {a, b} become e -> a -> b.
  for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
    Error link = other(*it);
    link.cause = std::move(chain);
    chain = std::make_shared<const Error>(std::move(link));
  }
  e.cause = std::move(chain);
  return e;
}

std::string debug(const Error& error) {
  std::string text = error.message;
  for (const Error* c = error.cause.get(); c != nullptr; c = c->cause.get()) {
    text += ": " + c->message;
  }
  return text;
}

bool is_timeout_error(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->io && *e->io == std::errc::timed_out) return true;
    if (e->deadline_elapsed) return true;
    if (says_timeout(e->message)) return true;
  }
  return false;
}

}  // namespace solvane::qx_ble_core
