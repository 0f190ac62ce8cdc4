#include "solvane/hrv/hrv_calculator.hpp"

#include <cmath>

namespace solvane::hrv {
namespace {

constexpr std::uint32_t kMinRr = 400;
constexpr std::uint32_t kMaxRr = 1500;
constexpr std::size_t kOutlierReference = 5;
constexpr double kOutlierLimit = 150.0;

}  // namespace

void HrvCalculator::push(std::uint32_t rr) {
  if (count_ == kWindowSize) {
    window_[head_] = rr;  // the oldest slot becomes the newest
    head_ = (head_ + 1) % kWindowSize;
  } else {
    window_[(head_ + count_) % kWindowSize] = rr;
    ++count_;
  }
}

double HrvCalculator::rmssd() const {
  // -0.0 is the additive identity, so a window of equal values gives +0.0.
  double sum = -0.0;
  for (std::size_t i = 1; i < kWindowSize; ++i) {
    const double d = static_cast<double>(at(i)) - static_cast<double>(at(i - 1));
    sum += d * d;
  }
  return std::sqrt(sum / 39.0);
}

std::optional<double> HrvCalculator::update(std::span<const std::uint32_t> rr_intervals,
                                            std::uint32_t confidence) {
  if (confidence < confidence_threshold_) return std::nullopt;
  bool accepted = false;
  for (const std::uint32_t rr : rr_intervals) {
    if (rr < kMinRr || rr > kMaxRr) continue;
    if (count_ >= kOutlierReference) {
      std::uint32_t newest = 0;
      for (std::size_t i = count_ - kOutlierReference; i < count_; ++i) newest += at(i);
      const double d = static_cast<double>(rr) + static_cast<double>(newest) / -5.0;
      if (std::fabs(d) > kOutlierLimit) continue;
    }
    push(rr);
    accepted = true;
  }
  // The window only grows, and rejected values leave it alone, so the window
  // after the last accepted value is the one left at the end.
  if (accepted && count_ == kWindowSize) return rmssd();
  return std::nullopt;
}

}  // namespace solvane::hrv
