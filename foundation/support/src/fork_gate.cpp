#include "solvane/support/fork_gate.hpp"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace solvane::support {

struct ForkGate::State {
  std::mutex mutex;
  std::condition_variable changed;
  int holders = 0;
  int forks_waiting = 0;
  int forks = 0;  // under way: they share the closed gate
};

ForkGate::ForkGate() : state_(new State()) {}

void ForkGate::lock_shared() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.forks_waiting == 0 && s.forks == 0; });
  ++s.holders;
}

void ForkGate::unlock_shared() {
  State& s = *state_;
  bool last = false;
  {
    std::lock_guard lock(s.mutex);
    last = --s.holders == 0;
  }
  if (last) s.changed.notify_all();
}

void ForkGate::close_for_fork() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // Only for the holders: a fork under way has emptied the gate already.
  ++s.forks_waiting;
  s.changed.wait(lock, [&] { return s.holders == 0; });
  --s.forks_waiting;
  ++s.forks;
}

void ForkGate::reopen_in_parent() {
  State& s = *state_;
  bool last = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.forks > 0) last = --s.forks == 0;
  }
  if (last) s.changed.notify_all();
}

void ForkGate::reopen_in_child() { std::construct_at(state_); }

bool ForkGate::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->forks > 0;
}

namespace {

ForkGate& make_openssl_gate() {
  auto* gate = new ForkGate();
  // pthread_atfork runs prepare handlers in the reverse order of
  // registration: registered first, this one runs after the others hold
  // their locks. A fork made from Python waits here holding the
  // interpreter lock, which no holder of this gate ever needs. glibc runs
  // one parent handler for each prepare handler, also when fork() fails.
  // Forks from C made without the interpreter lock may meet here (glibc
  // 2.36 and later let go of its own lock around each handler): they share
  // the closed gate.
  pthread_atfork([] { fork_gate().close_for_fork(); }, [] { fork_gate().reopen_in_parent(); },
                 [] { fork_gate().reopen_in_child(); });
  return *gate;
}

// At load, before anything of ours can register a fork handler of its own.
[[maybe_unused]] ForkGate& g_openssl_gate_at_load = fork_gate();

}  // namespace

ForkGate& fork_gate() {
  static ForkGate& gate = make_openssl_gate();
  return gate;
}

}  // namespace solvane::support
