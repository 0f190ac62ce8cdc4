/*
 * Keeps the log level and the single sink in process globals. install_sink claims the slot by
 * moving a state flag from uninitialized to initializing, stores the sink, then publishes it;
 * enabled and write check that flag before touching the sink, so no record reaches a
 * half-installed one.
 */
#include "solvane/log/log.hpp"

#include <atomic>
#include <thread>

namespace solvane::log {
namespace {

enum SinkState : int { kUninitialized, kInitializing, kInitialized };

std::atomic<int> g_state{kUninitialized};
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};
Sink* g_sink = nullptr;  // set once, never freed: records may arrive until exit

}  // namespace

bool install_sink(std::unique_ptr<Sink> sink) {
  int expected = kUninitialized;
  if (g_state.compare_exchange_strong(expected, kInitializing, std::memory_order_acquire)) {
    g_sink = sink.release();
    // This release store pairs with the acquire loads in enabled and write, so they see g_sink
    // set.
    g_state.store(kInitialized, std::memory_order_release);
    return true;
  }
  while (g_state.load(std::memory_order_acquire) == kInitializing) std::this_thread::yield();
  return false;
}

void set_max_level(Level level) {
  g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  if (!enabled(level)) return false;
  // Until a sink is installed, costly records are reported as unwanted.
  if (g_state.load(std::memory_order_acquire) != kInitialized) return false;
  return g_sink->wants(level, target);
}

void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message) {
  if (!enabled(level) || g_state.load(std::memory_order_acquire) != kInitialized) return;
  g_sink->write(Record{level, target, file, line, message});
}

}  // namespace solvane::log
