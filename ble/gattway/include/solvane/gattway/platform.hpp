// Where the Bluetooth platform enters the backend: the only public header
// that names it.
#pragma once

#include <utility>

#include "solvane/gattway/adapter.hpp"
#include "solvane/sim_platform/platform.hpp"

namespace solvane::gattway {

// What a Manager and a Peripheral are opened from. Converts implicitly, so
// the platform's statics are handed over as they are.
struct PlatformEntryPoints {
  PlatformEntryPoints(sim_platform::Statics platform_statics)
      : statics(std::move(platform_statics)) {}
  sim_platform::Statics statics;
};

}  // namespace solvane::gattway
