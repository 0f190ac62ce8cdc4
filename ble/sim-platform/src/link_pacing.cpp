// Link pacing of the simulated platform: the timing model and the queue that
// holds writes and notifications until their connection event.
#include <cmath>
#include <stdexcept>

#include "core.hpp"

namespace solvane::sim_platform {
namespace {

using std::chrono::nanoseconds;

// The first connection event at or after `t`.
nanoseconds event_at_or_after(nanoseconds t, nanoseconds interval) {
  const auto events = (t.count() + interval.count() - 1) / interval.count();
  return nanoseconds(events * interval.count());
}

}  // namespace

LinkSchedule::LinkSchedule(LinkPacing pacing) : pacing_(pacing) {
  if (!std::isfinite(pacing.bytes_per_second) || pacing.bytes_per_second <= 0) {
    throw std::invalid_argument("link pacing needs a positive, finite rate in bytes per second");
  }
  if (pacing.interval.count() <= 0) {
    throw std::invalid_argument("link pacing needs a positive connection interval");
  }
}

nanoseconds LinkSchedule::take(std::size_t bytes, nanoseconds sent) {
  // An item sent after the event that found the link free still goes out in
  // what is left of that interval; host time costs an event only when it
  // pushes the item's bytes past the next one.
  const nanoseconds taken = std::max(sent, event_at_or_after(free_at_, pacing_.interval));
  // Rounded to the nanosecond so that hand-computed times land on the grid.
  const auto busy =
      nanoseconds(std::llround(static_cast<double>(bytes) * 1e9 / pacing_.bytes_per_second));
  free_at_ = taken + busy;
  // The answer or the delivery needs a connection event after the take, even
  // for an item that takes no time on air.
  return std::max(event_at_or_after(taken + nanoseconds(1), pacing_.interval),
                  event_at_or_after(free_at_, pacing_.interval));
}

nanoseconds link_floor(std::span<const LinkItem> trace, const LinkPacing& pacing) {
  if (trace.empty()) return nanoseconds(0);
  LinkSchedule schedule(pacing);
  nanoseconds now(0);
  for (const LinkItem& item : trace) now = schedule.take(item.bytes, now);
  return now;
}

namespace detail {

bool DeviceState::enter_link(LinkItem item, const std::function<void(bool link_lost)>& run) {
  auto c = core.lock();
  if (!c) return false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (!link_schedule) {
    if (link_queue.empty()) return false;
    // Pacing went off with items still waiting: this one leaves after them.
    link_queue.push_back({link_queue.back().due, run});
    return true;
  }
  link_trace.push_back(item);
  auto due = link_origin + link_schedule->take(item.bytes, now - link_origin);
  // Pacing set again while items wait restarts the grid; never overtake them.
  if (!link_queue.empty()) due = std::max(due, link_queue.back().due);
  link_queue.push_back({due, run});
  c->post_at(due, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain_link();
  });
  return true;
}

void DeviceState::drain_link() {
  auto c = core.lock();
  if (!c) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  // Posted under the lock, so the strand runs them in queue order even when
  // two timers fire together on the two pool threads.
  while (!link_queue.empty() && link_queue.front().due <= now) {
    post_event(*c, [run = std::move(link_queue.front().run)] { run(false); });
    link_queue.pop_front();
  }
}

void DeviceState::drop_link_queue() {
  auto c = core.lock();
  if (!c) return;
  std::lock_guard lock(mutex);
  for (auto& wait : link_queue) post_event(*c, [run = std::move(wait.run)] { run(true); });
  link_queue.clear();
  // What was in flight is gone: the link starts idle on the same grid.
  if (link_schedule) link_schedule.emplace(link_pacing);
}

}  // namespace detail

void SimDevice::set_link_pacing(LinkPacing pacing) {
  if (!std::isfinite(pacing.bytes_per_second) || pacing.bytes_per_second < 0) {
    throw std::invalid_argument("link pacing needs a finite, non-negative rate");
  }
  std::optional<LinkSchedule> schedule;
  if (pacing.bytes_per_second > 0) schedule.emplace(pacing);
  std::lock_guard lock(state_->mutex);
  state_->link_schedule = std::move(schedule);
  state_->link_pacing = pacing;
  state_->link_origin = std::chrono::steady_clock::now();
}

LinkPacing SimDevice::link_pacing() const {
  std::lock_guard lock(state_->mutex);
  return state_->link_pacing;
}

std::vector<LinkItem> SimDevice::link_trace() const {
  std::lock_guard lock(state_->mutex);
  return state_->link_trace;
}

void SimDevice::clear_link_trace() {
  std::lock_guard lock(state_->mutex);
  state_->link_trace.clear();
}

}  // namespace solvane::sim_platform
