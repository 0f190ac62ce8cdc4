// EEG band power: per device, the EEG samples not yet used up; every two
// seconds' worth (hop one second) gives the power of the delta, theta,
// alpha, beta and gamma bands from a Hann-windowed FFT.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "solvane/engine/stream_data.hpp"

namespace solvane::engine {

// Rates above this skip band power and create no state: the window would
// need an unbounded buffer and transform.
inline constexpr std::uint32_t kMaxBandPowerRateHz = 4096;

// Feeds the packet's finite samples into the device's state and gives one
// result per finished window, oldest first. A change of rate discards the
// samples held. Thread-safe: one lock over every device's state, released
// before this returns (results are delivered by the caller).
std::vector<EEGBandPower> update_band_power(const std::string& device_id, const EEGData& data);

// Empties the states of every device (a new band-power callable).
void clear_band_power_states();
// Drops one device's state (its disconnect).
void remove_band_power_state(std::string_view device_id);

}  // namespace solvane::engine
