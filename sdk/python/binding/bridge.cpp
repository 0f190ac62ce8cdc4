#include "binding/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "runtime/runtime.hpp"

namespace solvane::py::bridge {
namespace {

// Shared by the future's done callback (loop thread) and the task (runtime
// workers). `task` is set before start() returns, so before the loop can
// run the callback, and never changed afterwards.
struct CancelChannel {
  std::atomic<bool> cancelled{false};
  runtime::TaskHandle task;
  bool ended = false;  // guarded by g_active_mutex
};

// The event loop and the copied context an awaitable is bound to.
struct TaskLocals {
  HeldRef loop;
  HeldRef context;  // kept alive with the operation; completion does not run in it
};

// The Python side of one awaitable. Moved from thread to thread and dropped
// on a blocking-pool thread, never on a worker (releasing it takes the
// interpreter lock).
struct Binding {
  TaskLocals locals;
  HeldRef future;
};

// Operations still running, so that Python code they call (a callback on a
// worker, which has no running loop) can start awaitables bound to the
// operation's own loop. Entries point into the operation's Binding, which
// outlives its entry.
struct Active {
  const CancelChannel* channel;
  const TaskLocals* locals;
};
std::mutex g_active_mutex;
auto* g_active = new std::vector<Active>();  // never destroyed: workers use it until exit

// The locals of the operation whose step runs on this thread, if any. With
// the interpreter lock. The references are taken after the registry lock is
// released: the objects cannot go meanwhile, since dropping a Binding needs
// the interpreter lock this thread holds.
std::optional<std::pair<Ref, Ref>> enclosing_task_locals() {
  if (!runtime::on_worker_thread()) return std::nullopt;
  PyObject* loop = nullptr;
  PyObject* context = nullptr;
  {
    std::lock_guard lock(g_active_mutex);
    for (const Active& active : *g_active) {
      if (active.channel->task.running_here()) {
        loop = active.locals->loop.get();
        context = active.locals->context.get();
        break;
      }
    }
  }
  if (!loop) return std::nullopt;
  return std::pair{Ref::borrow(loop), Ref::borrow(context)};
}

void end_active(CancelChannel* channel) {
  std::lock_guard lock(g_active_mutex);
  channel->ended = true;
  std::erase_if(*g_active, [&](const Active& a) { return a.channel == channel; });
}

// How the operation task ended.
struct Ended {
  std::optional<Outcome> outcome;  // none: it threw (a broken invariant)
  std::string internal;            // the exception's text, if it threw
};

constexpr const char* kChannelCapsule = "solvane_sdk.cancel_channel";

// Module-independent helpers, created under the interpreter lock at the
// first start() and kept for the life of the process.
PyObject* g_get_running_loop = nullptr;
PyObject* g_copy_context = nullptr;
PyObject* g_completer = nullptr;
PyObject* g_handover_kwargs = nullptr;  // {"context": None}

// Done callback: a cancelled future stops its operation.
PyObject* on_done(PyObject* capsule, PyObject* future) {
  Ref cancelled = Ref::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) return nullptr;
  if (cancelled.get() == Py_True) {
    auto* channel = static_cast<std::shared_ptr<CancelChannel>*>(
        PyCapsule_GetPointer(capsule, kChannelCapsule));
    if (!channel) return nullptr;
    (*channel)->cancelled.store(true);
    (*channel)->task.cancel();
  }
  Py_RETURN_NONE;
}

// Runs on the loop thread: the future may have been cancelled since the
// hand-over was scheduled, and setting a cancelled future raises.
PyObject* complete(PyObject*, PyObject* args) {
  PyObject* future = nullptr;
  PyObject* setter = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_UnpackTuple(args, "complete", 3, 3, &future, &setter, &value)) return nullptr;
  Ref cancelled = Ref::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) return nullptr;
  if (cancelled.get() != Py_True) {
    Ref done = Ref::steal(PyObject_CallFunctionObjArgs(setter, value, nullptr));
    if (!done) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef g_on_done_def = {"_solvane_on_done", on_done, METH_O, nullptr};
PyMethodDef g_complete_def = {"_solvane_complete", complete, METH_VARARGS, nullptr};

void drop_channel(PyObject* capsule) {
  delete static_cast<std::shared_ptr<CancelChannel>*>(
      PyCapsule_GetPointer(capsule, kChannelCapsule));
}

bool ensure_helpers() {
  if (g_handover_kwargs) return true;
  Ref asyncio = Ref::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return false;
  Ref contextvars = Ref::steal(PyImport_ImportModule("contextvars"));
  if (!contextvars) return false;
  Ref get_running_loop = Ref::steal(PyObject_GetAttrString(asyncio.get(), "get_running_loop"));
  Ref copy_context = Ref::steal(PyObject_GetAttrString(contextvars.get(), "copy_context"));
  Ref completer = Ref::steal(PyCFunction_NewEx(&g_complete_def, nullptr, nullptr));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!get_running_loop || !copy_context || !completer || !kwargs) return false;
  if (PyDict_SetItemString(kwargs.get(), "context", Py_None) < 0) return false;
  g_get_running_loop = get_running_loop.release();
  g_copy_context = copy_context.release();
  g_completer = completer.release();
  g_handover_kwargs = kwargs.release();
  return true;
}

Ref to_python(const Value& value) {
  struct Visitor {
    Ref operator()(const Unit&) const { return Ref::steal(PyTuple_New(0)); }
    Ref operator()(const std::string& s) const { return text(s); }
    Ref operator()(const std::vector<ObjectEntry>& entries) const {
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
      if (!list) return {};
      Py_ssize_t i = 0;
      for (const auto& [key, size, modified] : entries) {
        Ref a = text(key);
        Ref b = Ref::steal(PyLong_FromUnsignedLongLong(size));
        Ref c = text(modified);
        if (!a || !b || !c) return {};
        Ref item = Ref::steal(PyTuple_Pack(3, a.get(), b.get(), c.get()));
        if (!item) return {};
        PyList_SetItem(list.get(), i++, item.release());
      }
      return list;
    }
  };
  return std::visit(Visitor{}, value);
}

Ref to_exception(const Error& error) {
  if (const auto* failure = std::get_if<Failure>(&error)) {
    Ref message = text(failure->text);
    if (!message) return {};
    return Ref::steal(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, message.get(), nullptr));
  }
  return Ref::borrow(std::get<PythonError>(error).exception.get());
}

// The pending Python error as an exception object, cleared.
Ref take_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
}

// On a blocking-pool thread: hand the outcome to the loop thread.
void hand_over(Binding binding, Ended ended) {
  Gil gil;
  if (!gil) return;  // interpreter shutting down: everything is leaked on purpose
  PyObject* future = binding.future.get();

  Ref cancelled = Ref::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) {
    PyErr_Print();
    return;
  }
  if (cancelled.get() == Py_True) return;

  const char* setter_name = "set_result";
  Ref value;
  if (!ended.outcome) {
    setter_name = "set_exception";
    value = make_internal_error(ended.internal);
  } else if (ended.outcome->has_value()) {
    value = to_python(**ended.outcome);
  } else {
    setter_name = "set_exception";
    value = to_exception(ended.outcome->error());
  }
  if (!value) {
    // Building the Python value failed: the awaiting code gets that error
    // rather than a future that never resolves.
    setter_name = "set_exception";
    value = take_error();
    if (!value) value = make_internal_error("operation failed without an exception");
    if (!value) {
      PyErr_Print();
      return;
    }
  }

  Ref setter = Ref::steal(PyObject_GetAttrString(future, setter_name));
  Ref call_soon =
      Ref::steal(PyObject_GetAttrString(binding.locals.loop.get(), "call_soon_threadsafe"));
  Ref args;
  if (setter && call_soon) {
    args = Ref::steal(PyTuple_Pack(4, g_completer, future, setter.get(), value.get()));
  }
  Ref scheduled;
  if (args) scheduled = Ref::steal(PyObject_Call(call_soon.get(), args.get(), g_handover_kwargs));
  // A closed loop (or any other hand-over fault) is reported and dropped;
  // the operation is over either way.
  if (!scheduled) PyErr_Print();
}

asio::awaitable<void> run(Operation op, std::shared_ptr<CancelChannel> channel,
                          std::unique_ptr<Binding> binding) {
  Ended ended;
  try {
    ended.outcome.emplace(co_await std::move(op));
  } catch (const std::exception& e) {
    ended.internal = e.what();
  } catch (...) {
  }
  end_active(channel.get());
  if (channel->cancelled.load()) {
    // Dropped: nothing reaches the future, only the references go.
    runtime::post_blocking([binding = std::move(binding), ended = std::move(ended)]() mutable {
      Gil gil;
      if (!gil) return;
      Binding dropped = std::move(*binding);
      Ended gone = std::move(ended);
    });
    co_return;
  }
  runtime::post_blocking([binding = std::move(binding), ended = std::move(ended)]() mutable {
    hand_over(std::move(*binding), std::move(ended));
  });
}

}  // namespace

PyObject* start(Operation op) {
  if (!ensure_helpers()) return nullptr;
  Ref loop;
  Ref context;
  if (auto enclosing = enclosing_task_locals()) {
    std::tie(loop, context) = std::move(*enclosing);
  } else {
    loop = Ref::steal(PyObject_CallNoArgs(g_get_running_loop));
    if (!loop) return nullptr;  // asyncio's RuntimeError: nothing was started
    context = Ref::steal(PyObject_CallNoArgs(g_copy_context));
    if (!context) return nullptr;
  }

  auto channel = std::make_shared<CancelChannel>();
  Ref future = Ref::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!future) return nullptr;

  auto* held = new std::shared_ptr<CancelChannel>(channel);
  Ref capsule = Ref::steal(PyCapsule_New(held, kChannelCapsule, drop_channel));
  if (!capsule) {
    delete held;
    return nullptr;
  }
  Ref callback = Ref::steal(PyCFunction_NewEx(&g_on_done_def, capsule.get(), nullptr));
  if (!callback) return nullptr;
  Ref added =
      Ref::steal(PyObject_CallMethod(future.get(), "add_done_callback", "O", callback.get()));
  if (!added) {
    channel->cancelled.store(true);  // closed: nothing will ever wait on it
    return nullptr;
  }

  auto binding = std::make_unique<Binding>();
  binding->locals.loop = HeldRef(std::move(loop));
  binding->locals.context = HeldRef(std::move(context));
  binding->future = HeldRef(future);
  const TaskLocals* locals = &binding->locals;
  channel->task = runtime::spawn(run(std::move(op), channel, std::move(binding)));
  {
    std::lock_guard lock(g_active_mutex);
    if (!channel->ended) g_active->push_back(Active{channel.get(), locals});
  }
  return future.release();
}

}  // namespace solvane::py::bridge
