#include "binding/gil.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "binding/ref.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::py {
namespace {

// Both are sequentially consistent: a thread raises `g_inside` and then
// reads `g_alive`, the exit hook clears `g_alive` and then reads `g_inside`,
// so either the thread sees the gate closed or the hook sees the thread.
std::atomic<bool> g_alive{true};
std::atomic<int> g_inside{0};

// A callable that never returns (a user callback stuck in I/O) must not
// keep the process from exiting.
constexpr auto kExitWait = std::chrono::seconds(5);
// How long the runtime's handlers that are running get to end at exit.
constexpr auto kRuntimeStopWait = std::chrono::seconds(1);

PyObject* exit_hook(PyObject*, PyObject*) {
  g_alive.store(false);
  {
    ReleasedGil released;
    if (g_inside.load() > 0) {
      // Threads already past the gate may be waiting for the interpreter lock;
      // let them finish before finalization makes taking it fatal.
      const auto deadline = std::chrono::steady_clock::now() + kExitWait;
      while (g_inside.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // The process's static objects go after finalization; no runtime handler
    // (a stream's delivery, a request's timer) may run among destroyed ones.
    runtime::stop_for_exit(kRuntimeStopWait);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_exit_hook_def = {"_solvane_exit_hook", exit_hook, METH_NOARGS, nullptr};

}  // namespace

bool Gil::enter_gate() {
  g_inside.fetch_add(1);
  if (g_alive.load()) return true;
  g_inside.fetch_sub(1);
  return false;
}

// The thread state a thread keeps between entries, with the lock released.
// Dropped by finalization with every other thread state, after the exit
// gate has closed, so it is never restored then.
static thread_local PyThreadState* t_kept = nullptr;
// Entries of this thread that hold the lock now. A kept state is restored
// and saved only by an outermost entry: saving it in a nested one would
// give up a lock that the outer entry still counts on.
static thread_local int t_depth = 0;

void Gil::ensure() {
  state_ = entering_python([] { return PyGILState_Ensure(); });
  entered_ = true;
  ++t_depth;
}

void Gil::restore_kept() {
  if (t_depth > 0) return ensure();
  kept_ = true;
  if (PyThreadState* kept = std::exchange(t_kept, nullptr)) {
    entering_python([&] { PyEval_RestoreThread(kept); });
  } else {
    // Made once; registered as this thread's state, so a nested Gil on
    // this thread finds it.
    entering_python([] { return PyGILState_Ensure(); });
  }
  entered_ = true;
  ++t_depth;
}

Gil::Gil() {
  if (enter_gate()) ensure();
}

Gil::Gil(KeepThreadState) {
  if (enter_gate()) restore_kept();
}

Gil::Gil(KeepOnWorkers) {
  if (!enter_gate()) return;
  if (runtime::on_worker_thread()) {
    restore_kept();
  } else {
    ensure();
  }
}

Gil::~Gil() {
  if (!entered_) return;
  --t_depth;
  if (kept_) {
    t_kept = PyEval_SaveThread();
  } else {
    PyGILState_Release(state_);
  }
  g_inside.fetch_sub(1);
}

bool python_alive() { return g_alive.load(); }

void abandon_thread() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool install_exit_hook() {
  // Threads counted inside at a fork do not exist in the child; counting
  // them would hold up its exit for the whole wait.
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, [] { g_inside.store(0); }) == 0;
  (void)fork_handled;
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Ref hook = Ref::steal(PyCFunction_NewEx(&g_exit_hook_def, nullptr, nullptr));
  if (!hook) return false;
  Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(done);
}

void HeldRef::reset() {
  PyObject* object = std::exchange(object_, nullptr);
  if (!object) return;
  Gil gil;
  if (gil) entering_python([&] { Py_DECREF(object); });  // may run a finalizer
  // else: leaked on purpose, the interpreter is going away.
}

}  // namespace solvane::py
