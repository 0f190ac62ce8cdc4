// Taking the interpreter lock from any thread, and the exit gate that stops
// the system's own threads from entering Python once the interpreter begins
// to shut down.
//
// Runtime workers, pool threads and platform threads are not Python threads:
// on 3.11 such a thread that takes the interpreter lock while the
// interpreter finalizes is terminated inside PyGILState_Ensure, which aborts
// a C++ process. Every entry into Python from them goes through Gil.
#pragma once

#include <exception>
#include <utility>

#include "binding/python.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::py {

// When the exit wait gives up on a thread that is still inside Python,
// CPython ends that thread with a forced unwind as soon as it asks for the
// interpreter lock again during finalization. Nothing on its stack may run
// then: a destructor would release a thread state that is no longer current
// (a fatal error), a reference release would touch the dying interpreter,
// and the runtime's coroutines and pools cannot pass the unwind on. The
// thread stops here for good instead, holding no lock; the process exit
// ends it.
[[noreturn]] void abandon_thread();

// Runs `fn`, a call into Python that may give up the interpreter lock (user
// code, logging, the event loop's wake-up, taking the lock itself), so that
// a forced unwind from it is caught before any of the caller's destructors.
//
// The unwind is told apart as the one exception that is not a C++ one (no
// exception_ptr can hold it): binding it to `abi::__forced_unwind&` binds a
// null reference, which the undefined-behaviour sanitizer reports.
template <class F>
decltype(auto) entering_python(F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    if (!std::current_exception()) abandon_thread();
    throw;
  }
}

// Takes the interpreter lock (also on a thread that already holds it) unless
// the exit gate is closed. Test it before touching Python:
//
//   Gil gil;
//   if (!gil) return;  // interpreter shutting down: drop the work
//
// False means only that: a thread state that cannot be made for the thread
// (its allocation failed) ends the process, as PyGILState_Ensure does.
class Gil {
 public:
  // Keeping the thread's Python thread state between entries saves making
  // and clearing one each time, for a thread of the system that enters
  // Python often (the blocking pool's hand-overs). An entry nested in
  // another on the same thread takes the plain way.
  enum KeepThreadState { kKeepThreadState };
  // Keeps the thread state on a runtime worker (workers enter Python for
  // every stream packet and log record); makes and clears one elsewhere.
  enum KeepOnWorkers { kKeepOnWorkers };

  Gil();
  explicit Gil(KeepThreadState);
  explicit Gil(KeepOnWorkers);
  ~Gil();
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;

  explicit operator bool() const { return entered_; }

 private:
  bool enter_gate();
  void ensure();
  void restore_kept();

  // On a runtime worker, Python (the application's code, or the wait for
  // the interpreter lock) may take long: the runtime serves on without it.
  runtime::BlockingScope blocking_;
  bool entered_ = false;
  bool kept_ = false;
  PyGILState_STATE state_{};
};

// False once the exit hook has run.
bool python_alive();

// Registers the exit hook with `atexit`, and its fork handler (pthread_atfork)
// that forgets in the child the threads counted inside Python; with the
// interpreter lock held. Returns false with the Python error set, OSError
// when the fork handler cannot be registered. Each is registered once: a
// later call registers only what has not been registered yet.
bool install_exit_hook();

// Installs the gate inside which the system's threads make their Python
// thread states, closed by a fork made through os.register_at_fork's hooks
// (os.fork, os.forkpty, subprocess with a preexec_fn) and renewed in the
// child (pthread_atfork), so that such a fork never leaves the child
// waiting on CPython's own lock of them; but for the child of a fork nested
// in another (made by a fork hook or a signal handler inside os.fork) that
// returns into the outer fork instead of leaving, which makes that fork
// with the gate open. A fork waits only for the system's threads, never for
// another fork: forks of several threads share the closed gate, and a fork
// nested in one on the same thread passes. With the interpreter lock held;
// false with the Python error set, also when the child's renewal cannot be
// registered. Installing again does nothing.
bool install_thread_state_gate();

// Whether a fork under way holds the thread-state gate closed (false before
// it is installed).
bool thread_state_gate_closed();

// Releases the interpreter lock for a blocking wait on the calling Python
// thread, so runtime threads can enter Python meanwhile.
class ReleasedGil {
 public:
  ReleasedGil() : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() {
    entering_python([&] { PyEval_RestoreThread(state_); });
  }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace solvane::py
