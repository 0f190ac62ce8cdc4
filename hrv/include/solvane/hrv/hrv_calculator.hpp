// Rolling RMSSD over the last 40 accepted RR intervals (milliseconds).
//
// Batches below the confidence threshold are dropped; values outside 400 to
// 1500 and values more than 150 away from the mean of the five newest are
// skipped. Not thread-safe: one owner calls it at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace solvane::hrv {

class HrvCalculator {
 public:
  static constexpr std::size_t kWindowSize = 40;
  static constexpr std::uint32_t kDefaultConfidenceThreshold = 80;

  explicit HrvCalculator(std::uint32_t confidence_threshold = kDefaultConfidenceThreshold)
      : confidence_threshold_(confidence_threshold) {}

  // Adds one batch in arrival order. Returns the RMSSD computed after the
  // batch's last accepted value that left the window full, or nothing.
  std::optional<double> update(std::span<const std::uint32_t> rr_intervals,
                               std::uint32_t confidence);
  void reset() { count_ = 0; }

  std::uint32_t confidence_threshold() const { return confidence_threshold_; }
  std::size_t valid_sample_count() const { return count_; }
  bool is_ready() const { return count_ == kWindowSize; }

 private:
  // The i-th value, oldest first.
  std::uint32_t at(std::size_t i) const { return window_[(head_ + i) % kWindowSize]; }
  void push(std::uint32_t rr);
  double rmssd() const;

  std::uint32_t confidence_threshold_;
  // Ring buffer: fixed storage, so an update never allocates.
  std::array<std::uint32_t, kWindowSize> window_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace solvane::hrv
