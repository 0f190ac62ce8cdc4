#include "binding/gil.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
// allocator hook set with PyMem_SetAllocator can take it inside
// PyThreadState_New (tracemalloc's does). So os.fork waits at the gate
// without that lock (close_gate_for_fork).
//
// Made when installed, before its fork handler exists; never freed,
// threads may pass it at exit.
support::ForkGate* g_thread_state_gate = nullptr;

// How many of this thread's forks are under way, so that each closing of
// the gate is undone once, by the fork that made it. Everything os.fork
// runs between the module's two hooks runs with the gate closed (the hooks
// registered before the module's, and a signal handler between their
// bytecodes): a fork made there on the same thread nests in the one under
// way and only counts here. Read and written only by os.fork's hooks, which
// may allocate: a thread_local of a library loaded by dlopen can be
// allocated at a thread's first use of it.
struct ThreadForks {
  unsigned generation = 0;
  int under_way = 0;
};
thread_local ThreadForks t_forks;

// Advanced by the child handler, which may allocate nothing nor reach a
// thread's storage: the count the child copied from its thread, which
// holds its own outer fork, is then stale and reads 0.
unsigned g_fork_generation = 0;

int& forks_of_this_thread() {
  if (t_forks.generation != g_fork_generation) t_forks = {g_fork_generation, 0};
  return t_forks.under_way;
}

// Set once the gate is installed; until then threads make their thread
// states as PyGILState_Ensure does.
std::atomic<PyInterpreterState*> g_interpreter{nullptr};

// os.fork's before-fork hook, run with the interpreter lock. It waits for
// the gate's holders, which may need the lock to leave, with the lock given
// up, and never for another thread's fork: that fork may wait, in a hook
// registered before ours, for a lock this thread holds (logging's, held in
// dictConfig or getLogger). Forks share the closed gate; it counts them
// before the lock is taken back, so no thread makes a thread state until
// all are done.
PyObject* close_gate_for_fork(PyObject*, PyObject*) {
  int& forks = forks_of_this_thread();
  if (forks == 0) {
    ReleasedGil released;
    g_thread_state_gate->close_for_fork();
  }
  ++forks;
  Py_RETURN_NONE;
}

// Paired with the close, so that each closing is undone once, by the fork
// that made it: a fork() from C made inside the window (subprocess with
// user=, group= or extra_groups= and no preexec_fn, a C library's fork)
// runs no Python hook, and a parent handler of pthread_atfork would reopen
// the gate before the outer fork. On a thread that closed nothing (the
// module imported between its two hooks) it does nothing.
PyObject* reopen_gate_in_parent(PyObject*, PyObject*) {
  int& forks = forks_of_this_thread();
  if (forks > 0 && --forks == 0) g_thread_state_gate->reopen_in_parent();
  Py_RETURN_NONE;
}

PyMethodDef g_close_gate_def = {"_solvane_close_thread_state_gate", close_gate_for_fork,
                                METH_NOARGS, nullptr};
PyMethodDef g_reopen_gate_def = {"_solvane_reopen_thread_state_gate", reopen_gate_in_parent,
                                 METH_NOARGS, nullptr};

// The child's gate is renewed inside fork(), before any Python code of the
// child runs (os.fork's own after-fork hooks included, some of which may
// have been registered before ours): its copy may count forks of threads
// that the child does not have, or one waiting at it without the
// interpreter lock, and the forks that closed it are not the child's to
// undo. After a fork from C that never closed it, a renewal is right too.
// It starts no thread and allocates nothing.
void renew_gate_in_child() {
  ++g_fork_generation;
  g_thread_state_gate->reopen_in_child();
}

// Registers `child` to run in every fork child. Noted by the caller only
// once registered, so that an import after a failure tries again instead
// of going on without it.
bool register_child_handler(void (*child)()) {
  if (const int error = pthread_atfork(nullptr, nullptr, child); error != 0) {
    PyErr_Format(PyExc_OSError, "solvane_sdk could not register its fork handler: %s",
                 std::strerror(error));
    return false;
  }
  return true;
}

// Registers `hook` with os.register_at_fork under `when`.
bool register_fork_hook(PyObject* os, const char* when, PyMethodDef* hook) {
  Ref register_at_fork = Ref::steal(PyObject_GetAttrString(os, "register_at_fork"));
  Ref function = Ref::steal(PyCFunction_NewEx(hook, nullptr, nullptr));
  Ref args = Ref::steal(PyTuple_New(0));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!register_at_fork || !function || !args || !kwargs ||
      PyDict_SetItemString(kwargs.get(), when, function.get()) < 0) {
    return false;
  }
  return static_cast<bool>(
      Ref::steal(PyObject_Call(register_at_fork.get(), args.get(), kwargs.get())));
}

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
  static bool fork_handled = false;
  if (!fork_handled) {
    if (!register_child_handler([] { g_inside.store(0); })) return false;
    fork_handled = true;
  }
  static bool registered = false;
  if (registered) return true;
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Ref hook = Ref::steal(PyCFunction_NewEx(&g_exit_hook_def, nullptr, nullptr));
  if (!hook) return false;
  Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  registered = static_cast<bool>(done);
  return registered;
}

bool install_thread_state_gate() {
  if (g_interpreter) return true;
  if (!g_thread_state_gate) g_thread_state_gate = new support::ForkGate();
  // Without its renewal a fork child would find the gate closed for good.
  static bool renewal_registered = false;
  if (!renewal_registered) {
    if (!register_child_handler(renew_gate_in_child)) return false;
    renewal_registered = true;
  }
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  if (!os) return false;
  // The reopen first, each in a call of its own: after a failure a later
  // import registers again, and a second reopen finds nothing to undo,
  // where a second close would nest and never be undone.
  if (!register_fork_hook(os.get(), "after_in_parent", &g_reopen_gate_def) ||
      !register_fork_hook(os.get(), "before", &g_close_gate_def)) {
    return false;
  }
  // From here our threads make their thread states inside the gate.
  g_interpreter.store(PyInterpreterState_Get());
  return true;
}

bool thread_state_gate_closed() { return g_thread_state_gate && g_thread_state_gate->closed(); }

void HeldRef::reset() {
  PyObject* object = std::exchange(object_, nullptr);
  if (!object) return;
  Gil gil;
  if (gil) entering_python([&] { Py_DECREF(object); });  // may run a finalizer
  // else: leaked on purpose, the interpreter is going away.
}

}  // namespace solvane::py
