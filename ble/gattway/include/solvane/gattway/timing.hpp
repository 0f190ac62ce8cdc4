// The limits of the backend's waits.
#pragma once

#include <chrono>

namespace solvane::gattway {

using namespace std::chrono_literals;

// Limit of each uncached characteristic or descriptor query.
inline constexpr std::chrono::steady_clock::duration UNCACHED_DISCOVERY_TIMEOUT = 5s;
// Pause after a successful pairing before the operation is tried again.
inline constexpr std::chrono::steady_clock::duration PAIRING_SETTLE_DELAY = 500ms;

// Limits of the backend's waits. Tests shorten them so they need not wait
// the real limits; the defaults are the backend's behaviour.
struct Timing {
  std::chrono::steady_clock::duration uncached_discovery_timeout = UNCACHED_DISCOVERY_TIMEOUT;
  std::chrono::steady_clock::duration pairing_settle_delay = PAIRING_SETTLE_DELAY;
};

}  // namespace solvane::gattway
