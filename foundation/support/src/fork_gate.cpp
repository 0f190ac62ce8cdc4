#include "solvane/support/fork_gate.hpp"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace solvane::support {
namespace {

struct GateState {
  std::mutex mutex;
  std::condition_variable changed;
  int holders = 0;
  int forks_waiting = 0;
  bool forking = false;
};

// Never destroyed: threads may still pass the gate while the process exits.
GateState* g_state = nullptr;

// pthread_atfork runs prepare handlers in the reverse order of registration:
// registered first, this one runs after the others hold their locks.
void close_for_fork() {
  std::unique_lock lock(g_state->mutex);
  ++g_state->forks_waiting;
  g_state->changed.wait(lock, [] { return g_state->holders == 0 && !g_state->forking; });
  --g_state->forks_waiting;
  g_state->forking = true;
}

void reopen_in_parent() {
  {
    std::lock_guard lock(g_state->mutex);
    g_state->forking = false;
  }
  g_state->changed.notify_all();
}

// The child has only the forking thread; a thread that was waiting at the
// gate's mutex in the parent may have left it taken, so the child starts a
// new gate rather than unlocking the old one.
void reopen_in_child() { std::construct_at(g_state); }

GateState& state() {
  static const bool created = [] {
    g_state = new GateState();
    pthread_atfork(close_for_fork, reopen_in_parent, reopen_in_child);
    return true;
  }();
  (void)created;
  return *g_state;
}

// At load, before anything of ours can register a fork handler of its own.
[[maybe_unused]] const bool g_registered_at_load = (state(), true);

}  // namespace

void ForkGate::lock_shared() {
  GateState& s = state();
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.forks_waiting == 0 && !s.forking; });
  ++s.holders;
}

void ForkGate::unlock_shared() {
  GateState& s = *g_state;
  bool last = false;
  {
    std::lock_guard lock(s.mutex);
    last = --s.holders == 0;
  }
  if (last) s.changed.notify_all();
}

ForkGate& fork_gate() {
  static ForkGate gate;
  return gate;
}

}  // namespace solvane::support
