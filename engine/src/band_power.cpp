/*
 * Turns each device's EEG samples into band powers over a sliding window. Each update_band_power
 * call appends a message's finite samples to that device's buffer. Whenever the buffer holds 2 ×
 * rate samples, it yields one Hann-windowed, mean-removed spectrum summed into five bands, then
 * drops the oldest r samples, so windows overlap by half. Every device shares one state object,
 * whose exclusive lock also guards the FFT plan, the scratch vectors and the cached weights.
 */
#include "band_power.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <numbers>
#include <shared_mutex>
#include <unsupported/Eigen/FFT>

namespace solvane::engine {
namespace {

struct BandPowerState {
  std::deque<float> samples;
  std::uint32_t sample_rate_hz = 0;
};

struct BandPowerStates {
  std::shared_mutex mutex;
  std::map<std::string, BandPowerState, std::less<>> states;
  // Guarded by `mutex` (held for writing): Eigen keeps one plan per length.
  Eigen::FFT<double> fft;
  std::vector<double> window;  // scratch, reused across windows
  std::vector<std::complex<double>> spectrum;
  // Hann weights of the last window length and the sum of their squares:
  // computing them is most of a window's cost (one cos per sample).
  std::vector<double> weights;
  double weight_sum = 0.0;
};

BandPowerStates& BAND_POWER_STATES() {
  static auto* states = new BandPowerStates();  // never destroyed
  return *states;
}

struct Band {
  double from;
  double below;
};
// Bands are half-open [from, below). Frequencies under 0.5 Hz or from 45 Hz up fall in none, so
// total_power leaves them out.
constexpr Band kBands[5] = {{0.5, 4.0}, {4.0, 8.0}, {8.0, 13.0}, {13.0, 30.0}, {30.0, 45.0}};

// The cache is keyed only by length and shared by all devices, so it is rebuilt whenever
// consecutive windows differ in size. Here n is at least 2, so the denominator is never zero.
void prepare_weights(BandPowerStates& s, std::uint64_t n) {
  if (s.weights.size() == n) return;
  s.weights.resize(n);
  s.weight_sum = 0.0;
  const double denominator = static_cast<double>(n - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double w =
        (1.0 - std::cos((static_cast<double>(i) * 2.0 * std::numbers::pi) / denominator)) * 0.5;
    s.weights[i] = w;
    s.weight_sum += w * w;
  }
}

// One window of n = 2r samples: false when its Hann weights sum to zero.
bool window_powers(BandPowerStates& s, const std::deque<float>& samples, std::uint64_t r,
                   double (&powers)[5]) {
  const std::uint64_t n = 2 * r;
  prepare_weights(s, n);
  // For r = 1, n = 2, both weights are 0 (cos 0 and cos 2π are 1). That window gives no record,
  // though the caller still drops its r samples.
  if (s.weight_sum == 0.0) return false;
  s.window.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  double mean = 0.0;
  for (double x : s.window) mean += x;
  mean /= static_cast<double>(n);
  for (std::uint64_t i = 0; i < n; ++i) s.window[i] = (s.window[i] - mean) * s.weights[i];
  const double weight_sum = s.weight_sum;

  s.fft.fwd(s.spectrum, s.window);
  const double rate = static_cast<double>(r);
  // Example: at rate 250, n = 500 and df = 0.5 Hz. Bin 8 is 4.0 Hz and goes to theta, not delta,
  // and the bins reach 125 Hz.
  const double df = rate / static_cast<double>(n);
  for (double& p : powers) p = 0.0;
  for (std::uint64_t k = 0; k <= n / 2; ++k) {
    const std::complex<double> y = s.spectrum[k];
    // Power density is scaled by window energy and rate. Interior bins are doubled for the folded
    // negative frequencies, while DC and Nyquist count once. Multiplying by df turns density into
    // power per bin.
    double p = (y.real() * y.real() + y.imag() * y.imag()) / (weight_sum * rate);
    if (k != 0 && k != n / 2) p *= 2.0;
    p *= df;
    const double f = static_cast<double>(k) * df;
    for (int b = 0; b < 5; ++b) {
      if (f >= kBands[b].from && f < kBands[b].below) {
        powers[b] += p;
        break;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<EEGBandPower> update_band_power(const std::string& device_id, const EEGData& data) {
  std::vector<EEGBandPower> results;
  const std::uint32_t rate = data.sample_rate_hz;
  // An unusable rate yields nothing and leaves the stored buffer as it was.
  if (rate == 0 || rate > kMaxBandPowerRateHz) return results;

  auto& all = BAND_POWER_STATES();
  {
    std::unique_lock lock(all.mutex);
    auto it = all.states.find(device_id);
    if (it == all.states.end()) it = all.states.emplace(device_id, BandPowerState{}).first;
    BandPowerState& state = it->second;
    // A new entry starts at rate 0, so the first message sets the rate. A later rate change
    // discards samples taken at the old rate.
    if (state.sample_rate_hz != rate) {
      state.sample_rate_hz = rate;
      state.samples.clear();
    }
    for (float v : data.eeg_voltages) {
      // Non-finite values are skipped rather than kept as gaps, so later samples close up behind
      // them.
      if (std::isfinite(v)) state.samples.push_back(v);
    }
    const std::uint64_t r = rate;
    const std::uint64_t n = 2 * r;
    // One message can yield several records or none. Each record carries this message's seq_num
    // and timestamp.
    while (state.samples.size() >= n) {
      double powers[5];
      if (window_powers(all, state.samples, r, powers)) {
        EEGBandPower out;
        out.delta_power = powers[0];
        out.theta_power = powers[1];
        out.alpha_power = powers[2];
        out.beta_power = powers[3];
        out.gamma_power = powers[4];
        out.total_power = powers[0] + powers[1] + powers[2] + powers[3] + powers[4];
        out.seq_num = data.seq_num;
        out.timestamp_ms = data.timestamp_ms;
        out.sample_rate_hz = rate;
        out.window_samples = static_cast<std::uint32_t>(n);
        results.push_back(out);
      }
      state.samples.erase(state.samples.begin(),
                          state.samples.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  return results;
}

void clear_band_power_states() {
  auto& all = BAND_POWER_STATES();
  std::unique_lock lock(all.mutex);
  all.states.clear();
}

void remove_band_power_state(std::string_view device_id) {
  auto& all = BAND_POWER_STATES();
  std::unique_lock lock(all.mutex);
  if (auto it = all.states.find(device_id); it != all.states.end()) all.states.erase(it);
}

}  // namespace solvane::engine
