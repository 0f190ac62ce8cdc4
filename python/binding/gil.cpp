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

// CPython 3.10 and 3.11, in a fork child, delete the parent's other thread
// states under the lock of the runtime's thread-state list before they make
// that lock anew: a thread that was adding its new thread state to the list
// at the fork leaves the child waiting inside os.fork for ever. Our threads
// make theirs inside this gate, which os.fork closes before it forks. Later
// versions make the lock anew first; the gate stays on every version.
//
// Making a thread state can itself wait for the interpreter lock: an
// allocator hook set with PyMem_SetAllocator (tracemalloc's among them)
// takes it inside PyThreadState_New. So os.fork waits at the gate without
// that lock (close_gate_for_fork).
//
// Made when installed, before its fork handler exists; never freed,
// threads may pass it at exit.
support::ForkGate* g_thread_state_gate = nullptr;

// Set once the gate is installed; until then threads make their thread
// states as PyGILState_Ensure does.
std::atomic<PyInterpreterState*> g_interpreter{nullptr};

// os.fork's before-fork hook, run with the interpreter lock. It waits for
// the gate's holders, which may need the lock to leave, and for a fork of
// another thread already under way, whose thread needs the lock to get
// back out of os.fork: both waits happen with the lock given up. The gate
// is marked as forking before the lock is taken back, so no thread makes a
// thread state from then until the fork is done.
PyObject* close_gate_for_fork(PyObject*, PyObject*) {
  {
    ReleasedGil released;
    g_thread_state_gate->close_for_fork();
  }
  Py_RETURN_NONE;
}

// Paired with the close: a fork that never ran the before-fork hook (a
// fork() from C, subprocess without preexec_fn) never reopens the gate,
// which another thread's fork may have closed.
PyObject* reopen_gate_in_parent(PyObject*, PyObject*) {
  g_thread_state_gate->reopen_in_parent();
  Py_RETURN_NONE;
}

PyMethodDef g_close_gate_def = {"_solvane_close_thread_state_gate", close_gate_for_fork,
                                METH_NOARGS, nullptr};
PyMethodDef g_reopen_gate_def = {"_solvane_reopen_thread_state_gate", reopen_gate_in_parent,
                                 METH_NOARGS, nullptr};

// The child's gate is renewed inside fork(), before any Python code of the
// child runs (os.fork's own after-fork hooks included, some of which may
// have been registered before ours): its copy may record a fork of a
// thread that the child does not have, waiting at it without the
// interpreter lock. After a fork from C that never closed it, a renewal is
// right too. It starts no thread and allocates nothing.
void renew_gate_in_child() { g_thread_state_gate->reopen_in_child(); }

// This thread's new thread state, not yet current. Ends the process when
// none can be made, as PyGILState_Ensure does: the caller has work that
// only Python can take, and dropping it would hang whoever waits for it.
PyThreadState* new_thread_state() {
  PyThreadState* made = nullptr;
  {
    std::shared_lock gate(*g_thread_state_gate);
    made = PyThreadState_New(g_interpreter.load());
  }
  if (!made) {
    Py_FatalError("solvane_sdk: could not make a Python thread state for a thread of the module");
  }
  return made;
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

void Gil::ensure() {
  if (g_interpreter && !PyGILState_GetThisThreadState()) {
    // As PyGILState_Ensure would make it, registered as this thread's
    // state; the matching PyGILState_Release deletes it.
    PyThreadState* made = new_thread_state();
    entering_python([&] { PyEval_RestoreThread(made); });
    state_ = PyGILState_UNLOCKED;
  } else {
    state_ = entering_python([] { return PyGILState_Ensure(); });
  }
  entered_ = true;
  ++t_depth;
}

void Gil::restore_kept() {
  if (t_depth > 0) return ensure();
  if (PyThreadState* kept = std::exchange(t_kept, nullptr)) {
    entering_python([&] { PyEval_RestoreThread(kept); });
  } else if (g_interpreter && !PyGILState_GetThisThreadState()) {
    // Made once; registered as this thread's state, so a nested Gil on
    // this thread finds it.
    PyThreadState* made = new_thread_state();
    entering_python([&] { PyEval_RestoreThread(made); });
  } else {
    entering_python([] { return PyGILState_Ensure(); });
  }
  kept_ = true;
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

bool install_thread_state_gate() {
  if (g_interpreter) return true;
  if (!g_thread_state_gate) {
    g_thread_state_gate = new support::ForkGate();
    pthread_atfork(nullptr, nullptr, renew_gate_in_child);
  }
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  if (!os) return false;
  Ref register_at_fork = Ref::steal(PyObject_GetAttrString(os.get(), "register_at_fork"));
  if (!register_at_fork) return false;
  Ref before = Ref::steal(PyCFunction_NewEx(&g_close_gate_def, nullptr, nullptr));
  Ref after_in_parent = Ref::steal(PyCFunction_NewEx(&g_reopen_gate_def, nullptr, nullptr));
  Ref args = Ref::steal(PyTuple_New(0));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!before || !after_in_parent || !args || !kwargs ||
      PyDict_SetItemString(kwargs.get(), "before", before.get()) < 0 ||
      PyDict_SetItemString(kwargs.get(), "after_in_parent", after_in_parent.get()) < 0) {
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
