#include "solvane/gattway/platform.hpp"

#include "locked.hpp"

namespace solvane::gattway {
namespace {

// Never destroyed: BLE tasks may still run on other threads while the
// process exits.
Locked<std::optional<Manager>>& platform_in_use() {
  static auto* in_use = new Locked<std::optional<Manager>>();
  return *in_use;
}

}  // namespace

void use_bluetooth_platform(platform::Statics statics, Timing timing) {
  platform_in_use().set(Manager(std::move(statics), timing));
}

std::optional<Manager> bluetooth_manager() { return platform_in_use().get(); }

}  // namespace solvane::gattway
