#include "binding/gil.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "binding/ref.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/support/fork_gate.hpp"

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

// CPython up to 3.11, in a fork child, deletes the parent's other thread
// states under the lock of the runtime's thread-state list before it makes
// that lock anew: a thread that was adding its new thread state to the list
// at the fork leaves the child waiting inside os.fork for ever. Our threads
// make theirs inside this gate, which os.fork closes before it forks (the
// making takes neither the interpreter lock nor a lock of ours).
support::ForkGate& thread_state_gate() {
  static auto* gate = new support::ForkGate();  // threads may pass it at exit
  return *gate;
}

// Set once the gate is installed; until then threads make their thread
// states as PyGILState_Ensure does.
std::atomic<PyInterpreterState*> g_interpreter{nullptr};

PyObject* close_gate_for_fork(PyObject*, PyObject*) {
  thread_state_gate().close_for_fork();
  Py_RETURN_NONE;
}

PyObject* reopen_gate_in_parent(PyObject*, PyObject*) {
  thread_state_gate().reopen_in_parent();
  Py_RETURN_NONE;
}

PyObject* reopen_gate_in_child(PyObject*, PyObject*) {
  thread_state_gate().reopen_in_child();
  Py_RETURN_NONE;
}

PyMethodDef g_fork_hook_defs[] = {
    {"_solvane_close_thread_state_gate", close_gate_for_fork, METH_NOARGS, nullptr},
    {"_solvane_reopen_thread_state_gate", reopen_gate_in_parent, METH_NOARGS, nullptr},
    {"_solvane_renew_thread_state_gate", reopen_gate_in_child, METH_NOARGS, nullptr},
};

// This thread's new thread state, not yet current; null when none could be
// made.
PyThreadState* new_thread_state() {
  std::shared_lock gate(thread_state_gate());
  return PyThreadState_New(g_interpreter.load());
}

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

bool Gil::ensure() {
  if (g_interpreter && !PyGILState_GetThisThreadState()) {
    // As PyGILState_Ensure would make it, registered as this thread's
    // state; the matching PyGILState_Release deletes it.
    PyThreadState* made = new_thread_state();
    if (!made) return false;
    entering_python([&] { PyEval_RestoreThread(made); });
    state_ = PyGILState_UNLOCKED;
  } else {
    state_ = entering_python([] { return PyGILState_Ensure(); });
  }
  entered_ = true;
  ++t_depth;
  return true;
}

bool Gil::restore_kept() {
  if (t_depth > 0) return ensure();
  if (PyThreadState* kept = std::exchange(t_kept, nullptr)) {
    entering_python([&] { PyEval_RestoreThread(kept); });
  } else if (g_interpreter && !PyGILState_GetThisThreadState()) {
    // Made once; registered as this thread's state, so a nested Gil on
    // this thread finds it.
    PyThreadState* made = new_thread_state();
    if (!made) return false;
    entering_python([&] { PyEval_RestoreThread(made); });
  } else {
    entering_python([] { return PyGILState_Ensure(); });
  }
  kept_ = true;
  entered_ = true;
  ++t_depth;
  return true;
}

Gil::Gil() {
  if (enter_gate() && !ensure()) g_inside.fetch_sub(1);
}

Gil::Gil(KeepThreadState) {
  if (enter_gate() && !restore_kept()) g_inside.fetch_sub(1);
}

Gil::Gil(KeepOnWorkers) {
  if (!enter_gate()) return;
  if (!(runtime::on_worker_thread() ? restore_kept() : ensure())) g_inside.fetch_sub(1);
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

bool install_thread_state_gate() {
  if (g_interpreter) return true;
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  if (!os) return false;
  Ref register_at_fork = Ref::steal(PyObject_GetAttrString(os.get(), "register_at_fork"));
  if (!register_at_fork) return false;
  Ref hooks[3];
  for (int i = 0; i < 3; ++i) {
    hooks[i] = Ref::steal(PyCFunction_NewEx(&g_fork_hook_defs[i], nullptr, nullptr));
    if (!hooks[i]) return false;
  }
  Ref args = Ref::steal(PyTuple_New(0));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "before", hooks[0].get()) < 0 ||
      PyDict_SetItemString(kwargs.get(), "after_in_parent", hooks[1].get()) < 0 ||
      PyDict_SetItemString(kwargs.get(), "after_in_child", hooks[2].get()) < 0) {
    return false;
  }
  Ref done = Ref::steal(PyObject_Call(register_at_fork.get(), args.get(), kwargs.get()));
  if (!done) return false;
  // From here our threads make their thread states inside the gate.
  g_interpreter.store(PyInterpreterState_Get());
  return true;
}

void HeldRef::reset() {
  PyObject* object = std::exchange(object_, nullptr);
  if (!object) return;
  Gil gil;
  if (gil) entering_python([&] { Py_DECREF(object); });  // may run a finalizer
  // else: leaked on purpose, the interpreter is going away.
}

}  // namespace solvane::py
