#include "binding/bridge.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::py::bridge {
namespace {

// One awaitable, shared by the future's done callback (loop thread), its
// task (runtime workers) and its hand-over (blocking pool). `task` is set
// before start() returns, so before the loop can run the callback, and
// never changed afterwards.
// Bumped in a fork child: awaitables made before the fork are the
// parent's, and nothing of their operations is the child's to settle.
std::atomic<unsigned> g_fork_generation{0};

struct Awaitable {
  std::atomic<bool> cancelled{false};
  const unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
  runtime::TaskHandle task;
  std::function<void()> on_cancel;  // set before start() returns, never changed

  // The Python side: strong references, read and released only with the
  // interpreter lock, by whichever comes first of the hand-over and the
  // cancellation. Null once released. Still set when the interpreter went
  // away first: leaked then on purpose.
  PyObject* future = nullptr;
  PyObject* loop = nullptr;
  PyObject* context = nullptr;  // kept with the operation; completion does not run in it

  // With the interpreter lock.
  void release_python() {
    Py_CLEAR(future);
    Py_CLEAR(loop);
    Py_CLEAR(context);
  }
};

// Operations still running, so that Python code they call (a callback on a
// worker, which has no running loop) can start awaitables bound to the
// operation's own loop.
std::mutex g_active_mutex;
// A set: with many thousands in flight, every ending operation removes itself.
auto* g_active =
    new std::unordered_set<const Awaitable*>();  // never destroyed: workers use it until exit

// The loop and context of the operation whose step runs on this thread, if
// any. With the interpreter lock. The references are taken after the
// registry lock is released: the objects cannot go meanwhile, since
// releasing them needs the interpreter lock this thread holds.
std::optional<std::pair<Ref, Ref>> enclosing_task_locals() {
  if (!runtime::on_worker_thread()) return std::nullopt;
  PyObject* loop = nullptr;
  PyObject* context = nullptr;
  {
    std::lock_guard lock(g_active_mutex);
    for (const Awaitable* active : *g_active) {
      if (active->task.running_here()) {
        loop = active->loop;
        context = active->context;
        break;
      }
    }
  }
  // Cancelled meanwhile: its loop is no longer held for it.
  if (!loop || !context) return std::nullopt;
  return std::pair{Ref::borrow(loop), Ref::borrow(context)};
}

// Running operations with a cancel hook, so that one whose future Python
// has cancelled can be settled before the loop gets to its done callback.
// Guarded by g_active_mutex.
auto* g_hooked = new std::unordered_map<const Awaitable*, std::weak_ptr<Awaitable>>();
// g_hooked's size, so that settling (at every start) skips the lock when no
// operation has a hook. Entries are added only with the interpreter lock,
// as settling runs, so a zero read there is never stale.
std::atomic<std::size_t> g_hooked_count{0};

void end_active(Awaitable* awaitable) {
  std::lock_guard lock(g_active_mutex);
  g_active->erase(awaitable);
  g_hooked->erase(awaitable);
  g_hooked_count.store(g_hooked->size(), std::memory_order_relaxed);
}

// How the operation task ended.
struct Ended {
  std::optional<Outcome> outcome;  // none: it threw (a broken invariant)
  std::string internal;            // the exception's text, if it threw

  bool holds_python() const {
    return outcome && !outcome->has_value() &&
           std::holds_alternative<PythonError>(outcome->error());
  }
};

// Ended operations waiting for the blocking pool. One drain takes the
// interpreter lock once for everything queued by then and wakes each loop
// once for all of its futures.
struct HandOver {
  std::shared_ptr<Awaitable> awaitable;
  Ended ended;
};
std::mutex g_queue_mutex;
auto* g_queue = new std::vector<HandOver>();  // never destroyed, like g_active
bool g_drain_posted = false;                  // guarded by g_queue_mutex: a drain is on its way

constexpr const char* kAwaitableCapsule = "solvane_sdk.awaitable";

// Module-independent helpers, created under the interpreter lock at the
// first start() and kept for the life of the process.
PyObject* g_get_running_loop = nullptr;
PyObject* g_copy_context = nullptr;
PyObject* g_completer = nullptr;
PyObject* g_handover_kwargs = nullptr;  // {"context": None}
PyObject* g_cancelled_name = nullptr;
PyObject* g_set_result_name = nullptr;
PyObject* g_set_exception_name = nullptr;
PyObject* g_call_soon_name = nullptr;
PyObject* g_create_future_name = nullptr;
PyObject* g_add_done_callback_name = nullptr;

// future.cancelled(): 1, 0, or -1 with the error set.
int is_cancelled(PyObject* future) {
  Ref answer = Ref::steal(PyObject_CallMethodObjArgs(future, g_cancelled_name, nullptr));
  if (!answer) return -1;
  return answer.get() == Py_True ? 1 : 0;
}

// A cancelled future stops its operation and lets go of its Python objects
// at once, so a burst of cancellations leaves nothing behind that waits for
// the interpreter lock. With the interpreter lock; once per awaitable, and
// never in a fork child for an awaitable of the parent (through its
// future's cancel or its done callback), whose objects it leaves alone.
void settle_cancel(Awaitable& awaitable) {
  if (awaitable.generation != g_fork_generation.load(std::memory_order_relaxed)) return;
  if (awaitable.cancelled.exchange(true)) return;
  if (awaitable.on_cancel) awaitable.on_cancel();
  awaitable.task.cancel();
  awaitable.release_python();
}

// Done callback, on the loop thread.
PyObject* on_done(PyObject* capsule, PyObject* future) {
  const int cancelled = is_cancelled(future);
  if (cancelled < 0) return nullptr;
  if (cancelled) {
    auto* held =
        static_cast<std::shared_ptr<Awaitable>*>(PyCapsule_GetPointer(capsule, kAwaitableCapsule));
    if (!held) return nullptr;
    settle_cancel(**held);
  }
  Py_RETURN_NONE;
}

// Runs on the loop thread with [future, is_error, value, ...]: the future
// may have been cancelled since the hand-over was scheduled, and setting a
// cancelled future raises. A set that fails (the application completed our
// future itself) is raised from here, so the loop reports it as it would
// any callback's error; the rest of the batch goes on in a new callback.
PyObject* complete(PyObject*, PyObject* batch) {
  if (!PyList_Check(batch)) {
    PyErr_SetString(PyExc_TypeError, "expected the hand-over list");
    return nullptr;
  }
  const Py_ssize_t size = PyList_Size(batch);
  for (Py_ssize_t i = 0; i + 2 < size; i += 3) {
    PyObject* future = PyList_GetItem(batch, i);
    PyObject* is_error = PyList_GetItem(batch, i + 1);
    PyObject* value = PyList_GetItem(batch, i + 2);
    const int cancelled = is_cancelled(future);
    if (cancelled == 1) continue;
    if (cancelled == 0) {
      PyObject* setter = is_error == Py_True ? g_set_exception_name : g_set_result_name;
      Ref done = Ref::steal(PyObject_CallMethodObjArgs(future, setter, value, nullptr));
      if (done) continue;
    }
    if (i + 3 < size) {
      PyObject *type = nullptr, *error = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &error, &traceback);
      Ref rest = Ref::steal(PyList_GetSlice(batch, i + 3, size));
      Ref loop = Ref::steal(PyObject_CallMethod(future, "get_loop", nullptr));
      Ref call_soon = loop ? Ref::steal(PyObject_GetAttrString(loop.get(), "call_soon")) : Ref();
      Ref args = rest ? Ref::steal(PyTuple_Pack(2, g_completer, rest.get())) : Ref();
      Ref scheduled;
      if (call_soon && args) {
        scheduled = Ref::steal(PyObject_Call(call_soon.get(), args.get(), g_handover_kwargs));
      }
      if (!scheduled) PyErr_WriteUnraisable(batch);
      PyErr_Restore(type, error, traceback);
    }
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The subclass's cancel() hook, on the loop thread, while the future is
// still pending: the same settling as the done callback's, only earlier.
PyObject* on_stop(PyObject* capsule, PyObject*) {
  auto* held =
      static_cast<std::shared_ptr<Awaitable>*>(PyCapsule_GetPointer(capsule, kAwaitableCapsule));
  if (!held) return nullptr;
  settle_cancel(**held);
  Py_RETURN_NONE;
}

PyMethodDef g_on_done_def = {"_solvane_on_done", on_done, METH_O, nullptr};
PyMethodDef g_complete_def = {"_solvane_complete", complete, METH_O, nullptr};
PyMethodDef g_on_stop_def = {"_solvane_stop", on_stop, METH_NOARGS, nullptr};

// A subclass of asyncio.Future whose cancel() calls the hook that start
// left on the future before asyncio's own cancel runs. The hook is taken
// off at the first cancel, so that the future no longer keeps the
// operation's state alive once it cannot be stopped any more.
// A future that completed, or was cancelled through asyncio.Future.cancel,
// keeps its hook for as long as the application keeps the future or until
// it calls cancel() on it: the hook holds the awaitable's record, that is
// the ended task's handle and what on_cancel captured (for an upload, its
// device id text and its two stop flags). Nothing more: the operation with
// its data and callbacks went when it ended, and the future's loop and
// context at the hand-over. On a done future cancel() only drops the hook,
// since there is nothing left to stop.
constexpr const char* kStoppedAtCancelSource = R"(
import asyncio

class Future(asyncio.Future):
    def cancel(self, msg=None):
        stop = getattr(self, "_solvane_stop", None)
        if stop is not None:
            del self._solvane_stop
            if not self.done():
                stop()
        return super().cancel(msg)
)";

PyObject* g_stopped_at_cancel_type = nullptr;  // made at first use, kept for the process

// The subclass, made at its first use. With the interpreter lock; null with
// the error set.
PyObject* stopped_at_cancel_type() {
  if (g_stopped_at_cancel_type) return g_stopped_at_cancel_type;
  Ref code = Ref::steal(Py_CompileString(kStoppedAtCancelSource, "<solvane_sdk>", Py_file_input));
  if (!code) return nullptr;
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  Ref globals = Ref::steal(PyDict_New());
  if (!builtins || !globals ||
      PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0 ||
      PyDict_SetItemString(globals.get(), "__name__", text("solvane_sdk").get()) < 0) {
    return nullptr;
  }
  Ref done = Ref::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
  if (!done) return nullptr;
  PyObject* type = PyDict_GetItemString(globals.get(), "Future");  // borrowed
  if (!type) {
    PyErr_SetString(PyExc_RuntimeError, "the future subclass was not made");
    return nullptr;
  }
  g_stopped_at_cancel_type = Ref::borrow(type).release();
  return g_stopped_at_cancel_type;
}

void drop_awaitable(PyObject* capsule) {
  delete static_cast<std::shared_ptr<Awaitable>*>(PyCapsule_GetPointer(capsule, kAwaitableCapsule));
}

// A fork child has no runtime threads: what they held is left as the fork
// caught it, and the child starts with empty registries.
//
// A fork made from Python waits here holding the interpreter lock, so nothing
// done under either lock may need that lock: no Python call, no PyMem_*
// allocation, no Gil, no log record (it reaches Python through the log
// bridge's Gil), no release of a Python reference. Under them the queue's
// entries only move, and moving a reference releases nothing.
void before_fork() {
  g_active_mutex.lock();
  g_queue_mutex.lock();
}
void after_fork_in_parent() {
  g_queue_mutex.unlock();
  g_active_mutex.unlock();
}
void after_fork_in_child() {
  g_active = new std::unordered_set<const Awaitable*>();
  // Not the child's hooks: a future inherited from the parent and cancelled
  // here would run the hook of an operation that never runs here.
  g_hooked = new std::unordered_map<const Awaitable*, std::weak_ptr<Awaitable>>();
  g_hooked_count.store(0, std::memory_order_relaxed);
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
  g_queue = new std::vector<HandOver>();
  g_drain_posted = false;
  g_queue_mutex.unlock();
  g_active_mutex.unlock();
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
  Ref cancelled = Ref::steal(PyUnicode_InternFromString("cancelled"));
  Ref set_result = Ref::steal(PyUnicode_InternFromString("set_result"));
  Ref set_exception = Ref::steal(PyUnicode_InternFromString("set_exception"));
  Ref call_soon = Ref::steal(PyUnicode_InternFromString("call_soon_threadsafe"));
  Ref create_future = Ref::steal(PyUnicode_InternFromString("create_future"));
  Ref add_done_callback = Ref::steal(PyUnicode_InternFromString("add_done_callback"));
  if (!get_running_loop || !copy_context || !completer || !kwargs || !cancelled || !set_result ||
      !set_exception || !call_soon || !create_future || !add_done_callback) {
    return false;
  }
  if (PyDict_SetItemString(kwargs.get(), "context", Py_None) < 0) return false;
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  g_get_running_loop = get_running_loop.release();
  g_copy_context = copy_context.release();
  g_completer = completer.release();
  g_cancelled_name = cancelled.release();
  g_set_result_name = set_result.release();
  g_set_exception_name = set_exception.release();
  g_call_soon_name = call_soon.release();
  g_create_future_name = create_future.release();
  g_add_done_callback_name = add_done_callback.release();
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

// The Python value an ended operation resolves to, or the exception it
// fails with. With the interpreter lock; null with the error set.
Ref outcome_value(const Ended& ended, bool& is_error) {
  Ref value;
  is_error = true;
  if (!ended.outcome) {
    value = make_internal_error(ended.internal);
  } else if (ended.outcome->has_value()) {
    is_error = false;
    value = to_python(**ended.outcome);
  } else {
    value = to_exception(ended.outcome->error());
  }
  if (!value) {
    // Building the Python value failed: the awaiting code gets that error
    // rather than a future that never resolves.
    is_error = true;
    value = take_error();
    if (!value) value = make_internal_error("operation failed without an exception");
  }
  return value;
}

// Futures of one loop, completed together by one wake-up of that loop.
struct LoopBatch {
  Ref loop;
  Ref items;  // [future, is_error, value, ...]
};

// Adds one ended operation to its loop's batch, or drops it when its future
// was cancelled. With the interpreter lock.
void collect(HandOver& handover, std::vector<LoopBatch>& batches) {
  Awaitable& awaitable = *handover.awaitable;
  if (!awaitable.future) return;  // cancelled: released already
  const int cancelled = is_cancelled(awaitable.future);
  if (cancelled != 0) {
    if (cancelled < 0) entering_python([] { PyErr_Print(); });
    awaitable.release_python();
    return;
  }
  bool is_error = false;
  Ref value = outcome_value(handover.ended, is_error);
  if (!value) {
    entering_python([] { PyErr_Print(); });
    awaitable.release_python();
    return;
  }
  auto batch = std::find_if(batches.begin(), batches.end(),
                            [&](const LoopBatch& b) { return b.loop.get() == awaitable.loop; });
  if (batch == batches.end()) {
    batches.push_back(LoopBatch{Ref::borrow(awaitable.loop), Ref::steal(PyList_New(0))});
    batch = std::prev(batches.end());
  }
  if (!batch->items || PyList_Append(batch->items.get(), awaitable.future) < 0 ||
      PyList_Append(batch->items.get(), is_error ? Py_True : Py_False) < 0 ||
      PyList_Append(batch->items.get(), value.get()) < 0) {
    entering_python([] { PyErr_Print(); });
  }
  awaitable.release_python();
}

// Hands a batch of ended operations to their loop threads. With the
// interpreter lock.
void hand_over(std::vector<HandOver>& ended) {
  std::vector<LoopBatch> batches;
  for (HandOver& handover : ended) collect(handover, batches);
  for (LoopBatch& batch : batches) {
    if (!batch.items) continue;
    Ref call_soon = Ref::steal(PyObject_GetAttr(batch.loop.get(), g_call_soon_name));
    Ref args;
    if (call_soon) args = Ref::steal(PyTuple_Pack(2, g_completer, batch.items.get()));
    Ref scheduled;
    if (args) {
      scheduled = Ref::steal(entering_python(
          [&] { return PyObject_Call(call_soon.get(), args.get(), g_handover_kwargs); }));
    }
    // A closed loop (or any other hand-over fault) is reported and dropped;
    // the operations are over either way.
    if (!scheduled) entering_python([] { PyErr_Print(); });
  }
}

// On a blocking-pool thread: hands every queued outcome to its loop thread,
// until the queue is empty. One drain at a time: enqueue() posts one only
// when none is on its way, so outcomes that end while a drain waits for
// the interpreter lock join its next batch instead of waking another pool
// thread that would only wait for the same lock.
void drain() {
  for (;;) {
    {
      std::lock_guard lock(g_queue_mutex);
      if (g_queue->empty()) {
        g_drain_posted = false;
        return;
      }
    }
    Gil gil(Gil::kKeepThreadState);
    if (!gil) return;  // interpreter shutting down: everything is leaked on purpose
    // Taken only now, so that what ended while this waited for the lock
    // joins the batch.
    std::vector<HandOver> ended;
    {
      std::lock_guard lock(g_queue_mutex);
      ended.swap(*g_queue);
    }
    hand_over(ended);
    // `ended` goes here, with the lock: an exception object made by an
    // operation is released with the rest.
  }
}

void enqueue(HandOver handover) {
  bool post = false;
  {
    std::lock_guard lock(g_queue_mutex);
    g_queue->push_back(std::move(handover));
    post = !std::exchange(g_drain_posted, true);
  }
  if (post) runtime::post_blocking(drain);
}

asio::awaitable<void> run(Operation op, std::shared_ptr<Awaitable> awaitable) {
  Ended ended;
  try {
    ended.outcome.emplace(co_await std::move(op));
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended (pthread_exit): never swallowed
  } catch (const std::exception& e) {
    ended.internal = e.what();
  } catch (...) {
  }
  end_active(awaitable.get());
  // Cancelled: the done callback released the Python side already; only an
  // exception object made by the operation is left to release, on the pool.
  if (awaitable->cancelled.load() && !ended.holds_python()) co_return;
  enqueue(HandOver{std::move(awaitable), std::move(ended)});
}

}  // namespace

void settle_cancelled() {
  if (g_hooked_count.load(std::memory_order_relaxed) == 0) return;
  std::vector<std::shared_ptr<Awaitable>> hooked;
  {
    std::lock_guard lock(g_active_mutex);
    for (const auto& [key, weak] : *g_hooked) {
      if (auto awaitable = weak.lock()) hooked.push_back(std::move(awaitable));
    }
  }
  for (const auto& awaitable : hooked) {
    if (awaitable->cancelled.load() || !awaitable->future) continue;
    const int cancelled = is_cancelled(awaitable->future);
    if (cancelled < 0) {
      PyErr_Clear();  // its done callback will see to it
      continue;
    }
    if (cancelled) settle_cancel(*awaitable);
  }
}

namespace {

// A new future of `loop`: the loop's own, or the subclass that runs `stop`
// from its cancel().
Ref new_future(PyObject* loop, PyObject* stop) {
  if (!stop) return Ref::steal(PyObject_CallMethodObjArgs(loop, g_create_future_name, nullptr));
  PyObject* type = stopped_at_cancel_type();
  if (!type) return {};
  Ref args = Ref::steal(PyTuple_New(0));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "loop", loop) < 0) return {};
  Ref future = Ref::steal(PyObject_Call(type, args.get(), kwargs.get()));
  if (!future || PyObject_SetAttrString(future.get(), "_solvane_stop", stop) < 0) return {};
  return future;
}

PyObject* start_with(Operation op, std::function<void()> on_cancel, bool stopped_at_cancel) {
  if (!ensure_helpers()) return nullptr;
  settle_cancelled();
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

  auto awaitable = std::make_shared<Awaitable>();
  awaitable->on_cancel = std::move(on_cancel);
  auto* held = new std::shared_ptr<Awaitable>(awaitable);
  Ref capsule = Ref::steal(PyCapsule_New(held, kAwaitableCapsule, drop_awaitable));
  if (!capsule) {
    delete held;
    return nullptr;
  }
  Ref stop;
  if (stopped_at_cancel) {
    stop = Ref::steal(PyCFunction_NewEx(&g_on_stop_def, capsule.get(), nullptr));
    if (!stop) return nullptr;
  }
  Ref future = new_future(loop.get(), stop.get());
  if (!future) return nullptr;

  Ref callback = Ref::steal(PyCFunction_NewEx(&g_on_done_def, capsule.get(), nullptr));
  if (!callback) return nullptr;
  Ref added = Ref::steal(
      PyObject_CallMethodObjArgs(future.get(), g_add_done_callback_name, callback.get(), nullptr));
  if (!added) return nullptr;

  awaitable->future = Ref(future).release();
  awaitable->loop = loop.release();
  awaitable->context = context.release();
  {
    std::lock_guard lock(g_active_mutex);
    g_active->insert(awaitable.get());
    if (awaitable->on_cancel) {
      g_hooked->emplace(awaitable.get(), awaitable);
      g_hooked_count.store(g_hooked->size(), std::memory_order_relaxed);
    }
  }
  // Registered before the task can run, so its first step already finds
  // its loop; the task removes the entry when it ends.
  awaitable->task = runtime::spawn(run(std::move(op), awaitable));
  return future.release();
}

}  // namespace

PyObject* start(Operation op, std::function<void()> on_cancel) {
  return start_with(std::move(op), std::move(on_cancel), false);
}

PyObject* start_stopped_at_cancel(Operation op, std::function<void()> on_cancel) {
  return start_with(std::move(op), std::move(on_cancel), true);
}

}  // namespace solvane::py::bridge
