#include "binding/gil.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "binding/ref.hpp"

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

PyObject* exit_hook(PyObject*, PyObject*) {
  g_alive.store(false);
  if (g_inside.load() > 0) {
    // Threads already past the gate may be waiting for the interpreter lock;
    // let them finish before finalization makes taking it fatal.
    ReleasedGil released;
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (g_inside.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Py_RETURN_NONE;
}

PyMethodDef g_exit_hook_def = {"_solvane_exit_hook", exit_hook, METH_NOARGS, nullptr};

}  // namespace

Gil::Gil() {
  g_inside.fetch_add(1);
  if (!g_alive.load()) {
    g_inside.fetch_sub(1);
    return;
  }
  state_ = PyGILState_Ensure();
  entered_ = true;
}

Gil::~Gil() {
  if (!entered_) return;
  PyGILState_Release(state_);
  g_inside.fetch_sub(1);
}

bool python_alive() { return g_alive.load(); }

bool install_exit_hook() {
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
  if (gil) Py_DECREF(object);
  // else: leaked on purpose, the interpreter is going away.
}

}  // namespace solvane::py
