/*
 * Forgets a device across the engine: its pending requests, band-power samples and receive state
 * are all dropped in one call, for example on disconnect.
 */
#include "solvane/engine/device_state.hpp"

#include "band_power.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/engine/request_manager.hpp"

namespace solvane::engine {

void forget_device(std::string_view device_id, std::optional<std::string_view> address_text) {
  clear_device_requests(device_id);
  remove_band_power_state(device_id);
  reset_device_receive_state(device_id, address_text);
}

}  // namespace solvane::engine
