// Taking the interpreter lock from any thread, and the exit gate that stops
// the system's own threads from entering Python once the interpreter begins
// to shut down.
//
// Runtime workers, pool threads and platform threads are not Python threads:
// on 3.11 such a thread that takes the interpreter lock while the
// interpreter finalizes is terminated inside PyGILState_Ensure, which aborts
// a C++ process. Every entry into Python from them goes through Gil.
#pragma once

#include "binding/python.hpp"

namespace solvane::py {

// Takes the interpreter lock (also on a thread that already holds it) unless
// the exit gate is closed. Test it before touching Python:
//
//   Gil gil;
//   if (!gil) return;  // interpreter shutting down: drop the work
class Gil {
 public:
  Gil();
  ~Gil();
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;

  explicit operator bool() const { return entered_; }

 private:
  bool entered_ = false;
  PyGILState_STATE state_{};
};

// False once the exit hook has run.
bool python_alive();

// Registers the exit hook with `atexit`; with the interpreter lock held.
// Returns false with the Python error set. Registering again is harmless.
bool install_exit_hook();

// Releases the interpreter lock for a blocking wait on the calling Python
// thread, so runtime threads can enter Python meanwhile.
class ReleasedGil {
 public:
  ReleasedGil() : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() { PyEval_RestoreThread(state_); }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace solvane::py
