// _solvane_testsupport: what the Python tests must reach inside the module,
// and the simulated platform and headband for tests and examples. Built only
// for them; it shares the core library (runtime, log sink, interpreter gate)
// with solvane_sdk. Each function binds by its declaration
// (testsupport/declarations.hpp).
#include "testsupport/testsupport.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "binding/args.hpp"
#include "binding/bridge.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "binding/ref.hpp"
#include "module/catalogue.hpp"
#include "module/data_classes.hpp"
#include "solvane/gattway/platform.hpp"
#include "solvane/log/log.hpp"
#include "solvane/proto/json/reader.hpp"
#include "solvane/proto/json/writer.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/sim_headband/headband.hpp"
#include "solvane/sim_platform/control.hpp"
#include "testsupport/declarations.hpp"

// CPython's allocator hooks, not in the limited API; their shape has not
// changed since 3.5.
extern "C" {
// Mirrors CPython's allocator hook record: a context pointer and the four raw memory functions, in
// the order the two declared functions below read and fill by position, so the fields must keep
// this order and these signatures.
struct RawAllocator {
  void* ctx;
  void* (*malloc)(void* ctx, std::size_t size);
  void* (*calloc)(void* ctx, std::size_t count, std::size_t size);
  void* (*realloc)(void* ctx, void* memory, std::size_t size);
  void (*free)(void* ctx, void* memory);
};
// PyMem_GetAllocator copies the hooks now installed for a domain into the struct;
// PyMem_SetAllocator installs the struct's hooks for that domain. refuse_thread_states calls them
// only for the raw domain.
void PyMem_GetAllocator(int domain, RawAllocator* allocator);
void PyMem_SetAllocator(int domain, RawAllocator* allocator);
}

namespace solvane::py::testsupport {
namespace {

namespace bridge = py::bridge;
namespace ts = decl::testsupport;
using std::chrono::milliseconds;

// Operations that reached their end without being cancelled.
std::atomic<long> g_completed{0};

// ---- argument kinds ----------------------------------------------------

PyObject* g_token_type = nullptr;   // instantiable, for the class-instance kind
// Set once by exec_module and read by make_sample, which wraps SampleRecord values in it.
// TokenClass::type hands out g_token_type for the class-instance argument kind.
PyObject* g_sample_type = nullptr;  // a data class: made only by make_sample

// The C++ state behind each Sample object; the read-only getters below build fresh Python values
// from it on every attribute access.
struct SampleRecord {
  std::uint32_t seq = 0;
  std::string label;
  std::vector<std::string> tags;
};

// Copies the span into a new bytes object, so an empty span gives b''; a failed allocation leaves
// an empty Ref with the Python error set.
Ref bytes_of(std::span<const std::uint8_t> v) {
  return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                              static_cast<Py_ssize_t>(v.size())));
}

// Overloads chosen by the bound value's exact C++ type, so each echo kind converts back through
// the matching Python constructor; every unsigned width goes through PyLong_FromUnsignedLongLong,
// so a u64 such as 18446744073709551615 round-trips without loss.
Ref to_py(const std::string& v) { return text(v); }
Ref to_py(std::uint64_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
Ref to_py(std::uint32_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
Ref to_py(std::uint16_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
Ref to_py(std::uint8_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
Ref to_py(std::int32_t v) { return Ref::steal(PyLong_FromLongLong(v)); }
Ref to_py(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref to_py(const args::ByteString& v) { return bytes_of(v.bytes); }
Ref to_py(const args::ByteSequence& v) { return bytes_of(v.bytes); }
Ref to_py(const args::Callable& v) { return v.object; }
Ref to_py(const args::Instance<TokenClass>& v) { return Ref::borrow(v.object); }
// Builds the list by appending one str per element, so an empty TextList gives []; if the list, an
// item or an append fails, an empty Ref is returned with the Python error left set.
Ref to_py(const args::TextList& v) {
  Ref list = Ref::steal(PyList_New(0));
  for (const auto& s : v) {
    Ref item = text(s);
    if (!list || !item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}
// An empty optional becomes None; otherwise the contained value's own overload runs, so
// optional<uint32_t>{7} gives 7.
template <class T>
Ref to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : Ref::borrow(Py_None);
}

// echo_<kind>(value): converts `value` with one kind and returns it.
template <const auto& F>
PyObject* echo(PyObject*, PyObject* a, PyObject* kw) {
  // bind checks count, keywords and the kind's conversion against the declaration F; on refusal it
  // leaves the Python error set, and the value never reaches to_py.
  auto bound = decl::bind(F, a, kw);
  if (!bound) return nullptr;
  return to_py(std::get<0>(*bound)).release();
}

// A four-parameter signature with a default, for count/keyword rules.
PyObject* probe(PyObject*, PyObject* a, PyObject* kw) {
  // Returns the four bound values as a tuple, the omitted default filled in, so a test sees
  // exactly what binding produced for each way of passing them; PyTuple_Pack takes its own
  // references, and the Refs drop theirs on return.
  auto bound = decl::bind(ts::probe, a, kw);
  if (!bound) return nullptr;
  auto& [device_id, msg_id, frame, timeout] = *bound;
  Ref v0 = to_py(device_id), v1 = to_py(msg_id), v2 = to_py(frame), v3 = to_py(timeout);
  if (!v0 || !v1 || !v2 || !v3) return nullptr;
  return PyTuple_Pack(4, v0.get(), v1.get(), v2.get(), v3.get());
}

// ---- classes -------------------------------------------------------------

PyObject* sample_seq(PyObject* self, void*) {
  // Reads the record stored inside the Python object, so the value reflects what make_sample
  // stored, converted anew on this read.
  return PyLong_FromUnsignedLong(classes::record<SampleRecord>(self).seq);
}
PyObject* sample_label(PyObject* self, void*) {
  return text(classes::record<SampleRecord>(self).label).release();
}
PyObject* sample_tags(PyObject* self, void*) {
  return to_py(classes::record<SampleRecord>(self).tags).release();
}

// CPython stops reading a getset table at the entry whose name is null, so the all-null row must
// stay last.
PyGetSetDef g_sample_getset[] = {
    catalogue::read_only(ts::sample_seq, sample_seq),
    catalogue::read_only(ts::sample_label, sample_label),
    catalogue::read_only(ts::sample_tags, sample_tags),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No getset table and an empty member list: the class only has to be instantiable and recognisable
// by echo_token's instance check.
const catalogue::Class kToken{
    "Token",
    "The module's instantiable class, Token() with no arguments, for the class-instance "
    "argument kind: echo_token takes an instance.",
    {},
    nullptr};
// Its attributes come from g_sample_getset; exec_module creates it as SystemOnly, so make_sample
// is the one way in.
const catalogue::Class kSample{
    "Sample",
    "A data class that only the system makes (make_sample; calling Sample raises TypeError): "
    "its attributes are read-only, and each read converts afresh.",
    {},
    g_sample_getset};

// Builds the record from the bound values and wraps it in g_sample_type, which exec_module must
// already have set.
PyObject* make_sample(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::make_sample, a, kw);
  if (!bound) return nullptr;
  auto& [seq, label, tags] = *bound;
  return classes::wrap(g_sample_type, SampleRecord{seq, label, tags}).release();
}

// ---- awaitables --------------------------------------------------------

// A general error with a chain of causes, like the system's own.
struct ChainedError {
  // Holds a message and its causes; sleep_then_chain passes only the message on.
  std::string message;
  std::vector<std::string> causes;
};

// The counter rises once the sleep has returned and before the outcome is handed back, so a test
// reading completed_count sees the operation counted by the time its awaitable settles.
bridge::Operation sleep_then(milliseconds delay, bridge::Outcome outcome) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  co_return outcome;
}

// The exception leaves the coroutine body instead of being returned as an outcome, so the bridge's
// handling of an escaping C++ exception is the path exercised.
bridge::Operation sleep_then_throw(milliseconds delay, std::string message) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  throw std::logic_error(message);
}

// The causes are carried into the operation but not into the Failure.
bridge::Operation sleep_then_chain(milliseconds delay, ChainedError error) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  // Only the outermost text reaches Python.
  co_return std::unexpected(bridge::Failure{error.message});
}

// The exception object is made on the worker, under the interpreter lock,
// as a parser inside an operation would.
bridge::Operation sleep_then_value_error(milliseconds delay, std::string message) {
  // The sleep comes first so the exception is created on a runtime thread, after the call that
  // started the operation has returned to Python.
  co_await runtime::sleep_for(delay);
  ++g_completed;
  // Without an interpreter to enter, a plain Failure is the only outcome that can be built, since
  // making a ValueError needs Python.
  Gil gil;
  if (!gil) co_return std::unexpected(bridge::Failure{"interpreter gone"});
  Ref text_value = text(message);
  // Calls ValueError(message) as a Python call would, so the exception carries the message as its
  // single argument.
  Ref exception =
      Ref::steal(PyObject_CallFunctionObjArgs(PyExc_ValueError, text_value.get(), nullptr));
  co_return std::unexpected(bridge::PythonError{HeldRef(std::move(exception))});
}

// Calls `fn` from inside the operation, on a worker thread, as a callback
// delivery would; resolves to str(fn()).
bridge::Operation call_then(HeldRef fn) {
  // The short sleep moves the call onto the runtime, so fn runs on a worker that has to take the
  // interpreter lock itself rather than on the thread that started the operation.
  co_await runtime::sleep_for(milliseconds(1));
  Gil gil;
  if (!gil) co_return std::unexpected(bridge::Failure{"interpreter gone"});
  // entering_python wraps the call, as a callback delivery from the runtime would.
  Ref result = Ref::steal(entering_python([&] { return PyObject_CallNoArgs(fn.get()); }));
  if (!result) {
    // PyErr_Fetch takes the pending error off the thread; normalising turns a bare type or
    // argument into an exception instance, so the PythonError holds an instance, with its type and
    // traceback references dropped here.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    co_return std::unexpected(bridge::PythonError{HeldRef(Ref::steal(value))});
  }
  // On success the operation resolves to str(fn()); for example, fn returning 42 gives "42".
  co_return bridge::Value{str_of(result.get())};
}

PyObject* call_in_operation(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::call_in_operation, a, kw);
  if (!bound) return nullptr;
  // The callable moves into a HeldRef owned by the coroutine, so it stays alive until the
  // operation has called it.
  return bridge::start(call_then(HeldRef(std::move(std::get<0>(*bound).object))));
}

PyObject* sleep_return(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::sleep_return, a, kw);
  if (!bound) return nullptr;
  auto& [ms, value] = *bound;
  // The value bound by the declaration is wrapped as the operation's success outcome, delivered
  // after ms milliseconds.
  return bridge::start(sleep_then(milliseconds(ms), bridge::Value{value}));
}

PyObject* sleep_unit(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::sleep_unit, a, kw);
  if (!bound) return nullptr;
  // Unit is the outcome of an operation that succeeds with nothing to return.
  return bridge::start(
      sleep_then(milliseconds(std::get<0>(*bound)), bridge::Value{bridge::Unit{}}));
}

PyObject* sleep_list(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::sleep_list, a, kw);
  if (!bound) return nullptr;
  // Two fixed entries: an ordinary one and one with the largest 64-bit size, 18446744073709551615,
  // and an empty time string, so the conversion of extreme values is exercised.
  std::vector<bridge::ObjectEntry> entries = {
      {"records/a.bin", 12, "2026-01-02T03:04:05.000Z"},
      {"records/b.zip", 18446744073709551615ull, ""},
  };
  return bridge::start(sleep_then(milliseconds(std::get<0>(*bound)), bridge::Value{entries}));
}

PyObject* sleep_fail(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::sleep_fail, a, kw);
  if (!bound) return nullptr;
  auto& [ms, message, causes] = *bound;
  // The causes are bound and passed in, though only the message reaches the caller's failure.
  return bridge::start(sleep_then_chain(milliseconds(ms), ChainedError{message, causes}));
}

PyObject* sleep_invariant(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::sleep_invariant, a, kw);
  if (!bound) return nullptr;
  auto& [ms, message] = *bound;
  // Resolves by throwing after the delay; the message is the exception text.
  return bridge::start(sleep_then_throw(milliseconds(ms), message));
}

PyObject* sleep_value_error(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::sleep_value_error, a, kw);
  if (!bound) return nullptr;
  auto& [ms, message] = *bound;
  // The ValueError is made on the worker thread after the delay, not here.
  return bridge::start(sleep_then_value_error(milliseconds(ms), message));
}

// Counts every operation started by the sleep_* and sleep_then_* coroutines that got past its
// sleep, from process start; nothing resets it, so tests compare before and after.
PyObject* completed_count(PyObject*, PyObject*) { return PyLong_FromLong(g_completed.load()); }

// Reports whether the shared runtime is running yet, as seen by runtime::started.
PyObject* runtime_started(PyObject*, PyObject*) { return PyBool_FromLong(runtime::started()); }

// Every thread of the runtime's blocking pool waits here while the pool is
// held, so that blocking work posted meanwhile (an upload's digests) stays
// queued until the test releases it: the test holds an operation at such a
// step without racing it.
struct PoolHold {
  // Guards every field here and is the mutex that changed waits on, both for pool threads and for
  // hold_blocking_pool.
  std::mutex mutex;
  std::condition_variable changed;
  // A waiter leaves when the hold ends or when a newer hold has a different generation, so with
  // hold 1 released and hold 2 begun before a hold-1 waiter wakes, that waiter sees 2 != 1 and
  // leaves instead of waiting on hold 2.
  std::uint64_t generation = 0;  // of the hold in force, when `held`
  bool held = false;
  // The number of pool threads now parked in a hold task; hold_blocking_pool returns when it
  // equals the pool's thread count.
  std::size_t waiting = 0;
};

PoolHold& pool_hold() {
  // Never deleted, so a pool thread still parked when the process exits keeps a valid mutex and
  // condition variable.
  static auto* hold = new PoolHold();  // pool threads may wait in it at exit
  return *hold;
}

// Returns once every pool thread waits.
PyObject* hold_blocking_pool(PyObject*, PyObject*) {
  PoolHold& hold = pool_hold();
  // One task is posted per pool thread; each parks the thread that runs it, so no thread can take
  // a second one and waiting reaches threads only when every thread is parked.
  const std::size_t threads = runtime::blocking_thread_count();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(hold.mutex);
    // A second hold while one is in force raises RuntimeError and posts nothing.
    if (hold.held) {
      PyErr_SetString(PyExc_RuntimeError, "the blocking pool is held already");
      return nullptr;
    }
    // held and the new generation are set before any task is posted, so a task that runs at once
    // already sees the hold it belongs to.
    hold.held = true;
    generation = ++hold.generation;
  }
  for (std::size_t i = 0; i < threads; ++i) {
    // Captures the generation by value: the task compares it with the current one to tell its own
    // hold from a later one.
    runtime::post_blocking([&hold, generation] {
      std::unique_lock lock(hold.mutex);
      ++hold.waiting;
      hold.changed.notify_all();
      hold.changed.wait(lock, [&] { return !hold.held || hold.generation != generation; });
      --hold.waiting;
    });
  }
  {
    // A pool thread may be handing an outcome over, which needs the lock.
    ReleasedGil released;
    std::unique_lock lock(hold.mutex);
    // With a pool of zero threads the predicate is true at once and the call returns without
    // waiting.
    hold.changed.wait(lock, [&] { return hold.waiting == threads; });
  }
  Py_RETURN_NONE;
}

// Clears the hold and wakes every parked task; it returns without waiting for them to leave, and
// calling it with no hold in force changes nothing.
PyObject* release_blocking_pool(PyObject*, PyObject*) {
  PoolHold& hold = pool_hold();
  {
    std::lock_guard lock(hold.mutex);
    hold.held = false;
  }
  hold.changed.notify_all();
  Py_RETURN_NONE;
}

// ---- log records -------------------------------------------------------

template <const auto& F>
bool log_args(PyObject* a, PyObject* kw, log::Level& level, std::string& target,
              std::string& message) {
  // Shared by both log entry points: binds level, target and message, rejects a level above Trace
  // with ValueError, and copies the strings into the caller's variables.
  auto bound = decl::bind(F, a, kw);
  if (!bound) return false;
  auto& [lvl, t, m] = *bound;
  // Level values run from 0 up to Trace, which is the largest accepted; 6 is refused before the
  // cast, so no Level outside the enum is ever made.
  if (lvl > static_cast<std::uint8_t>(log::Level::Trace)) {
    PyErr_SetString(PyExc_ValueError, "level must be from 0 to 5");
    return false;
  }
  level = static_cast<log::Level>(lvl);
  target = t;
  message = m;
  return true;
}

PyObject* emit_log(PyObject*, PyObject* a, PyObject* kw) {
  log::Level level{};
  std::string target, message;
  if (!log_args<ts::emit_log>(a, kw, level, target, message)) return nullptr;
  std::promise<void> done;
  // The record is written from the runtime's io context, so it comes from a runtime thread as the
  // library's own records do, with this file and line as its source.
  asio::post(runtime::io(), [&] {
    log::write(level, target, __FILE__, __LINE__, message);
    done.set_value();
  });
  {
    // The lambda captures locals by reference, which holds only because the function waits for
    // done before returning; the interpreter lock is released for that wait so the io thread is
    // not held up by this one.
    ReleasedGil released;
    done.get_future().wait();
  }
  Py_RETURN_NONE;
}

PyObject* emit_log_here(PyObject*, PyObject* a, PyObject* kw) {
  log::Level level{};
  std::string target, message;
  if (!log_args<ts::emit_log_here>(a, kw, level, target, message)) return nullptr;
  log::write(level, target, "", 0, message);
  Py_RETURN_NONE;
}

// A storm runs while this still has the value it started with.
std::atomic<std::uint64_t> g_storm_generation{0};

asio::awaitable<void> storm(std::string target, std::uint64_t generation) {
  // Each task compares the generation it started with on every record; stop_log_storms moves the
  // global on, so storms begun at generation 3 all end at their next check once it reads 4.
  for (long i = 0; g_storm_generation.load() == generation; ++i) {
    SOLVANE_LOG(log::Level::Info, target.c_str(), "storm record {}", i);
    // Roughly 5,000 records a second per task, counting i from 0, until the stop.
    co_await runtime::sleep_for(std::chrono::microseconds(200));
  }
}

PyObject* start_log_storm(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::start_log_storm, a, kw);
  if (!bound) return nullptr;
  auto& [target, tasks] = *bound;
  // Storms take the generation in force when started, so storms started after a stop run until the
  // next stop; tasks of 0 starts none.
  const std::uint64_t generation = g_storm_generation.load();
  for (std::uint32_t i = 0; i < tasks; ++i) runtime::spawn(storm(target, generation));
  Py_RETURN_NONE;
}

PyObject* stop_log_storms(PyObject*, PyObject*) {
  // Only moves the generation on and returns; the storm tasks end at their own next check, not
  // before this returns.
  ++g_storm_generation;
  Py_RETURN_NONE;
}

struct ThreadStateChurn {
  // Guards running, and is the mutex ended waits on.
  std::mutex mutex;
  std::condition_variable ended;
  // The number of churn threads not yet finished; stop_thread_state_churn waits for it to reach 0.
  int running = 0;
  std::atomic<bool> stop{false};
};

ThreadStateChurn& thread_state_churn() {
  // Never deleted: detached threads refer to it and may still run while the process exits.
  static auto* churn = new ThreadStateChurn();  // its threads may outlive statics at exit
  return *churn;
}

PyObject* start_thread_state_churn(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::start_thread_state_churn, a, kw);
  if (!bound) return nullptr;
  auto& [threads] = *bound;
  ThreadStateChurn& churn = thread_state_churn();
  // Cleared before launching, so threads from this call run until the next stop.
  churn.stop.store(false);
  for (std::uint32_t i = 0; i < threads; ++i) {
    {
      std::lock_guard lock(churn.mutex);
      // Counted before the thread exists, so a stop that follows cannot see zero while a thread is
      // still about to start.
      ++churn.running;
    }
    std::thread([&churn] {
      while (!churn.stop.load()) {
        // Each loop takes and drops the interpreter lock from a thread outside Python, making and
        // dropping a thread state over and over.
        Gil gil;
        if (!gil) break;  // the interpreter is exiting
      }
      {
        std::lock_guard lock(churn.mutex);
        --churn.running;
      }
      churn.ended.notify_all();
    }).detach();
  }
  Py_RETURN_NONE;
}

PyObject* stop_thread_state_churn(PyObject*, PyObject*) {
  ThreadStateChurn& churn = thread_state_churn();
  // The threads read stop once per loop, after dropping the Gil they took.
  churn.stop.store(true);
  {
    ReleasedGil released;  // the threads enter Python to the end
    std::unique_lock lock(churn.mutex);
    churn.ended.wait(lock, [&] { return churn.running == 0; });
  }
  Py_RETURN_NONE;
}

PyObject* thread_state_gate_closed(PyObject*, PyObject*) {
  // Reports the state of the library's thread-state gate, which tests read around exit and refused
  // thread states.
  return PyBool_FromLong(py::thread_state_gate_closed());
}

// Must equal CPython's number for the raw domain, since it is passed straight to the allocator
// functions.
constexpr int kRawDomain = 0;  // PYMEM_DOMAIN_RAW

// Filled once by refuse_thread_states; every replacement hook forwards through it.
RawAllocator g_raw;  // the allocator in place before refuse_thread_states

// A thread with no thread state allocates raw memory only to make one.
void* refusing_malloc(void*, std::size_t size) {
  // A thread with no thread state gets null here, so creating its first thread state fails, while
  // threads that already have one allocate as before.
  return PyGILState_GetThisThreadState() ? g_raw.malloc(g_raw.ctx, size) : nullptr;
}
void* refusing_calloc(void*, std::size_t count, std::size_t size) {
  return PyGILState_GetThisThreadState() ? g_raw.calloc(g_raw.ctx, count, size) : nullptr;
}
// Resizing and freeing always pass through, since memory given out earlier must still be resizable
// and releasable whichever thread holds it.
void* passing_realloc(void*, void* memory, std::size_t size) {
  return g_raw.realloc(g_raw.ctx, memory, size);
}
void passing_free(void*, void* memory) { g_raw.free(g_raw.ctx, memory); }

PyObject* refuse_thread_states(PyObject*, PyObject*) {
  // The static initialiser runs once per process, so a second call cannot save the refusing hooks
  // into g_raw, which would make them call themselves; the previous hooks are never put back.
  static const bool refused = [] {
    PyMem_GetAllocator(kRawDomain, &g_raw);
    RawAllocator refusing{nullptr, refusing_malloc, refusing_calloc, passing_realloc, passing_free};
    PyMem_SetAllocator(kRawDomain, &refusing);
    return true;
  }();
  (void)refused;
  Py_RETURN_NONE;
}

// ---- internal errors and the catalogue -----------------------------------

PyObject* internal_error_types(PyObject*, PyObject*) {
  // Both types come into being when solvane_sdk initialises; until then RuntimeError is raised
  // instead of packing nulls.
  if (!internal_error_type() || !internal_fault_type()) {
    PyErr_SetString(PyExc_RuntimeError, "solvane_sdk is not initialised");
    return nullptr;
  }
  // A tuple of the internal error type and the internal fault type, in that order.
  return PyTuple_Pack(2, internal_error_type(), internal_fault_type());
}

// Throws like a broken invariant would; the catalogue's guard turns it into
// the synchronous internal fault.
PyObject* raise_fault(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = decl::bind(ts::raise_fault, a, kw);
  if (!bound) return nullptr;
  // Binding errors return normally; only a successful bind reaches the throw, carrying the bound
  // message.
  throw std::logic_error(std::get<0>(*bound));
}

PyObject* catalogue_rows(PyObject*, PyObject*) {
  // One (name, signature, kind, built) tuple per catalogue row, in the catalogue's order.
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& row : catalogue::rows()) {
    Ref name = text(row.name);
    // A class row has no signature, so None stands in that column; kind is "class", "awaitable" or
    // "sync".
    Ref signature = row.is_class() ? Ref::borrow(Py_None) : text(row.signature());
    Ref kind = text(row.is_class()                             ? "class"
                    : row.call() == catalogue::Call::Awaitable ? "awaitable"
                                                               : "sync");
    Ref built = Ref::borrow(row.built() ? Py_True : Py_False);
    // built is a borrowed True or False and cannot fail, so only the three made strings are
    // checked.
    if (!name || !signature || !kind) return nullptr;
    Ref item = Ref::steal(PyTuple_Pack(4, name.get(), signature.get(), kind.get(), built.get()));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// ---- device frames -------------------------------------------------------

// A device-to-app frame around the message written as JSON: the bytes the
// headband would notify. ValueError with the reader's text.
template <const auto& F, class Message, sim_headband::Bytes (*Frame)(const Message&)>
PyObject* device_frame(PyObject* args, PyObject* kwargs) {
  // The bound text is read as the message type's JSON form; a refusal becomes ValueError with the
  // reader's error text, and a success is framed by Frame into the bytes returned.
  auto bound = decl::bind(F, args, kwargs);
  if (!bound) return nullptr;
  auto message = proto::json::from_json<Message>(std::get<0>(*bound));
  if (!message) {
    PyErr_SetString(PyExc_ValueError, message.error().to_string().c_str());
    return nullptr;
  }
  const sim_headband::Bytes frame = Frame(*message);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(frame.data()),
                                   static_cast<Py_ssize_t>(frame.size()));
}

PyObject* mcu_frame(PyObject*, PyObject* args, PyObject* kwargs) {
  // An MCU-to-app message in JSON, framed as the MCU chip would notify it.
  return device_frame<ts::mcu_frame, proto::McuApp, sim_headband::Headband::mcu_frame>(args,
                                                                                       kwargs);
}

PyObject* bt_frame(PyObject*, PyObject* args, PyObject* kwargs) {
  // A BT-to-app message in JSON, framed as the BT chip would notify it.
  return device_frame<ts::bt_frame, proto::BtApp, sim_headband::Headband::bt_frame>(args, kwargs);
}

PyObject* make_band_power(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::make_band_power, args, kwargs);
  if (!bound) return nullptr;
  // The five bound powers fill the fields in tuple order, delta first and gamma last, before
  // classes::instance makes the Python object.
  engine::EEGBandPower power;
  std::tie(power.delta_power, power.theta_power, power.alpha_power, power.beta_power,
           power.gamma_power) = *bound;
  return classes::instance(power).release();
}

// ---- the simulated platform and headbands ----------------------------------

// A headband that streams on a thread of its own, as a device does whatever
// the application is doing (exiting included).
struct Streaming {
  // Set by remove_headband; the streaming thread checks it between bursts, so a stop takes effect
  // after the current burst and pause.
  std::atomic<bool> stop{false};
  // Joined by remove_headband before the headband it streams from is destroyed.
  std::thread thread;
};

// One simulated platform for the process, made on first use and never
// destroyed: it owns the platform threads that deliver into Python. The
// headbands on it are addressed by a handle.
struct Sim {
  // Guards bands, streaming and next; the platform itself is not touched under it here.
  std::mutex mutex;
  sim_platform::Platform platform;
  // Owns every registered headband; removal moves the owner out before destroying it.
  std::map<long, std::unique_ptr<sim_headband::Headband>> bands;
  std::map<long, std::unique_ptr<Streaming>> streaming;
  // Handles start at 1 and only go up, so a removed handle is never given to a new headband.
  long next = 1;
};

Sim& sim() {
  // Never deleted, so platform threads still running at exit find it intact.
  static Sim* s = new Sim();
  return *s;
}

// The headband of `handle`, or KeyError. The headband stays alive while
// the caller uses it: removal happens only on a Python thread, under the
// interpreter lock, which the callers here keep until they are done with
// the pointer, or release only around calls on the headband that do not
// reach removal.
sim_headband::Headband* band(long handle) {
  // The mutex covers the lookup only; the returned pointer is used after it is released.
  std::lock_guard lock(sim().mutex);
  auto it = sim().bands.find(handle);
  if (it == sim().bands.end()) {
    PyErr_Format(PyExc_KeyError, "no headband %ld", handle);
    return nullptr;
  }
  return it->second.get();
}

PyObject* install_platform(PyObject*, PyObject*) {
  static std::once_flag once;
  // The radio and platform are installed once; later calls do nothing. This is the only radio
  // added here, so set_radio_on addresses it as radio 0.
  std::call_once(once, [] {
    sim().platform.add_radio(sim_platform::RadioKind::Bluetooth, sim_platform::RadioState::On);
    gattway::use_bluetooth_platform(sim().platform.statics(),
                                    {.uncached_discovery_timeout = std::chrono::seconds(5),
                                     .pairing_settle_delay = std::chrono::milliseconds(1)});
  });
  Py_RETURN_NONE;
}

PyObject* set_radio_on(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::set_radio_on, args, kwargs);
  if (!bound) return nullptr;
  {
    // The interpreter lock is released around the platform call, as with the other calls into the
    // platform, so its threads are not blocked behind this one if they need it.
    ReleasedGil released;
    sim().platform.set_radio_state(
        0, std::get<0>(*bound) ? sim_platform::RadioState::On : sim_platform::RadioState::Off);
  }
  Py_RETURN_NONE;
}

// Runs a headband control; its std::invalid_argument becomes ValueError.
template <class Fn>
bool refusing(Fn fn) {
  // Only std::invalid_argument becomes ValueError; any other exception escapes to the catalogue's
  // guard.
  try {
    fn();
    return true;
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return false;
  }
}

PyObject* add_headband(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::add_headband, args, kwargs);
  if (!bound) return nullptr;
  auto& [address, name, battery, nights] = *bound;
  // nights above 366 is refused before anything is built; 0 stores no records.
  if (nights > 366) {
    PyErr_SetString(PyExc_ValueError, "nights must be from 0 to 366");
    return nullptr;
  }
  sim_headband::HeadbandSpec spec;
  spec.address = address;
  spec.name = name;
  spec.battery_value.assign(battery.bytes.begin(), battery.bytes.end());
  // The headband is built and filled before it is registered, so a refused record leaves no handle
  // behind and the unique_ptr destroys it.
  auto made = std::make_unique<sim_headband::Headband>(sim().platform, std::move(spec));
  constexpr std::uint64_t kFirstNightMs = 1'796'164'200'000;  // 2026-12-01T22:30:00Z
  constexpr std::uint64_t kDayMs = 86'400'000;
  const bool stored = refusing([&] {
    // Night n gets record id n and starts n - 1 days after the first night, so night 3 starts 2 ×
    // 86,400,000 ms after kFirstNightMs.
    for (std::uint32_t night = 1; night <= nights; ++night) {
      made->store_record(
          sim_headband::plausible_record({.record_id = night,
                                          .start_time_ms = kFirstNightMs + (night - 1) * kDayMs,
                                          .serial = made->spec().serial,
                                          .firmware = made->spec().firmware}));
    }
  });
  if (!stored) return nullptr;
  std::lock_guard lock(sim().mutex);
  // The handle is taken and the headband registered under one lock, so two callers never share a
  // handle.
  const long handle = sim().next++;
  sim().bands.emplace(handle, std::move(made));
  return PyLong_FromLong(handle);
}

PyObject* remove_headband(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::remove_headband, args, kwargs);
  if (!bound) return nullptr;
  std::unique_ptr<sim_headband::Headband> gone;
  std::unique_ptr<Streaming> streaming;
  {
    // An unknown handle is not an error: the call returns None and changes nothing.
    const long handle = static_cast<long>(std::get<0>(*bound));
    std::lock_guard lock(sim().mutex);
    auto it = sim().bands.find(handle);
    if (it == sim().bands.end()) Py_RETURN_NONE;
    // Both owners are moved out of the maps under the mutex, so no lookup can find the headband
    // once destruction begins.
    gone = std::move(it->second);
    sim().bands.erase(it);
    if (auto s = sim().streaming.find(handle); s != sim().streaming.end()) {
      streaming = std::move(s->second);
      sim().streaming.erase(s);
    }
  }
  {
    ReleasedGil released;  // a written value in progress may deliver into Python
    if (streaming) {
      // The streaming thread uses the headband through a raw pointer, so it is stopped and joined
      // before the headband is destroyed; reversing these steps would leave it streaming from
      // freed memory.
      streaming->stop = true;
      streaming->thread.join();
    }
    gone.reset();
  }
  // None's count is touched only with the interpreter lock held again.
  Py_RETURN_NONE;
}

// The controls that take the handle alone.
template <const auto& F, class Fn>
PyObject* with_band(PyObject* args, PyObject* kwargs, Fn fn) {
  // Binds the handle, looks the headband up (KeyError when unknown) and passes it to fn, whose
  // result is returned as is.
  auto bound = decl::bind(F, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  return fn(*b);
}

PyObject* headband_device_id(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_device_id>(
      args, kwargs, [](sim_headband::Headband& b) { return text(b.device_id()).release(); });
}

PyObject* headband_advertise(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_advertise, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  // The bound RSSI is narrowed to int16 for advertise.
  const auto rssi = static_cast<std::int16_t>(std::get<1>(*bound));
  {
    ReleasedGil released;
    // Advertising runs with the interpreter lock released, like the other platform calls here.
    b->advertise(rssi);
  }
  Py_RETURN_NONE;
}

PyObject* headband_drop_link(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_drop_link>(args, kwargs, [](sim_headband::Headband& b) {
    {
      ReleasedGil released;
      // Dropping the link may make platform threads deliver into Python, so the lock is released
      // around it.
      b.device().drop_link();
    }
    Py_RETURN_NONE;
  });
}

PyObject* headband_release_held(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_release_held>(args, kwargs, [](sim_headband::Headband& b) {
    {
      ReleasedGil released;
      // Releases the headband's held replies and then the device's held writes.
      b.release_held();
      b.device().release_held();
    }
    Py_RETURN_NONE;
  });
}

PyObject* headband_hold_writes(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_hold_writes, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, after] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // A Fault that holds instead of failing, limited to one time, passed to fail_writes_after with
  // the bound count after.
  sim_platform::Fault fault;
  fault.hold = true;
  fault.times = 1;
  b->fail_writes_after(after, fault);
  Py_RETURN_NONE;
}

PyObject* headband_held_writes(PyObject*, PyObject* args, PyObject* kwargs) {
  // The number of writes the device now holds.
  return with_band<ts::headband_held_writes>(
      args, kwargs, [](sim_headband::Headband& b) { return PyLong_FromSize_t(b.device().held()); });
}

PyObject* headband_held_replies(PyObject*, PyObject* args, PyObject* kwargs) {
  // The number of replies the headband now holds.
  return with_band<ts::headband_held_replies>(
      args, kwargs, [](sim_headband::Headband& b) { return PyLong_FromSize_t(b.held_replies()); });
}

PyObject* headband_clear_scripts(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_clear_scripts>(args, kwargs, [](sim_headband::Headband& b) {
    // Runs with the interpreter lock held, since clearing scripts is not among the calls that
    // deliver into Python.
    b.clear_scripts();
    Py_RETURN_NONE;
  });
}

PyObject* headband_stream_for(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_stream_for, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  std::size_t frames = 0;
  {
    ReleasedGil released;
    // Streams for the bound time with the interpreter lock released and returns how many frames
    // were sent.
    frames = b->stream_for(std::get<1>(*bound));
  }
  return PyLong_FromSize_t(frames);
}

PyObject* headband_keep_streaming(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_keep_streaming, args, kwargs);
  if (!bound) return nullptr;
  const auto& [handle, ms, pause_ms] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // Taken after band() has dropped its own hold on the mutex, so the two never nest.
  std::lock_guard lock(sim().mutex);
  // operator[] makes an empty slot for a new handle, and a filled slot means a stream is already
  // running, so a second call returns None without starting another.
  auto& streaming = sim().streaming[static_cast<long>(handle)];
  if (streaming) Py_RETURN_NONE;
  streaming = std::make_unique<Streaming>();
  streaming->thread =
      std::thread([b, ms, pause = std::chrono::milliseconds(pause_ms), stop = &streaming->stop] {
        // Alternates a burst of ms with a pause of pause_ms until stopped.
        while (!*stop) {
          b->stream_for(ms);
          std::this_thread::sleep_for(pause);
        }
      });
  Py_RETURN_NONE;
}

// A message's JSON text, or ValueError(`refused`) when it has none.
template <class Message>
PyObject* json_text(const Message& message, const char* refused) {
  std::string json;
  // to_json reports failure by returning false; that becomes ValueError with the caller's own
  // text.
  if (!proto::json::to_json(message, json)) {
    PyErr_SetString(PyExc_ValueError, refused);
    return nullptr;
  }
  return text(json).release();
}

PyObject* headband_requests(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_requests>(args, kwargs, [](sim_headband::Headband& b) -> PyObject* {
    // The request kinds the headband recorded, as a list of str in its order; a failed allocation
    // or append returns null with the error set.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& kind : b.requests()) {
      Ref item = text(kind);
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* headband_written(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_written>(args, kwargs, [](sim_headband::Headband& b) -> PyObject* {
    // One bytes object per value written to the headband, in the order the headband returns them.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& value : b.written_values()) {
      Ref item = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.data()),
                                                      static_cast<Py_ssize_t>(value.size())));
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* headband_sensor_config(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_sensor_config>(args, kwargs, [](sim_headband::Headband& b) {
    // The headband's sensor configuration in its JSON form.
    return json_text(b.sensor_config(), "sensor config has no JSON form");
  });
}

PyObject* headband_script(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_script, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, chip, kind, error_code, hold, none, duplicate, undecodable] = *bound;
  // The chip is checked before the handle, so a bad chip raises ValueError even for an unknown
  // handle.
  if (chip != "mcu" && chip != "bt") {
    PyErr_SetString(PyExc_ValueError, "chip must be 'mcu' or 'bt'");
    return nullptr;
  }
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // The reply switches are copied from the bound flags, and the reply is scripted for the given
  // chip and request kind.
  sim_headband::Reply reply;
  reply.error_code = error_code;
  reply.hold = hold;
  reply.none = none;
  reply.duplicate = duplicate;
  reply.undecodable = undecodable;
  b->script(chip == "mcu" ? sim_headband::Chip::MCU : sim_headband::Chip::BT, kind,
            std::move(reply));
  Py_RETURN_NONE;
}

PyObject* headband_fail_writes(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_fail_writes, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  sim_platform::Fault fault;
  // Unlike headband_hold_writes, this fault carries an error, with a fixed code and the text
  // "simulated failure", for the writes fail_writes_after selects.
  fault.error =
      sim_platform::PlatformError{static_cast<std::int32_t>(0x80004005), "simulated failure"};
  b->fail_writes_after(std::get<1>(*bound), fault);
  Py_RETURN_NONE;
}

// ---- the BT chip's resources and the paced link ---------------------------

// The `resources` of a JSON array read as the body of List (the protocol's
// JSON form of each entry); ValueError with the reader's text.
template <class List>
std::optional<List> catalog_from_json(const std::string& json) {
  // Only the first non-blank character is checked; anything but '[' there, including an all-blank
  // string, is refused before parsing.
  const auto first = json.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || json[first] != '[') {
    PyErr_SetString(PyExc_ValueError, "resources_json must hold a JSON array");
    return std::nullopt;
  }
  // The array on lines of its own, so the reader's columns stay the caller's.
  auto list = proto::json::from_json<List>("{\"resources\":\n" + json + "\n}");
  if (!list) {
    auto error = list.error();
    if (error.line > 1) --error.line;
    PyErr_SetString(PyExc_ValueError, error.to_string().c_str());
    return std::nullopt;
  }
  return std::move(*list);
}

// Replaces a catalog of the headband with a JSON array of its entries;
// version None moves the catalog version on by one.
template <const auto& F, class List, auto Set>
PyObject* set_catalog(PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(F, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, json, version] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  auto list = catalog_from_json<List>(json);
  if (!list) return nullptr;
  // Set is a member pointer on Headband; the resources move into it together with the optional
  // version, and an invalid_argument from the headband becomes ValueError.
  if (!refusing([&] { (b->*Set)(std::move(list->resources), version); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_audio_catalog(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_catalog<ts::headband_audio_catalog, proto::AudioResourceList,
                     &sim_headband::Headband::set_audio_catalog>(args, kwargs);
}

PyObject* headband_ui_catalog(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_catalog<ts::headband_ui_catalog, proto::UiResourceList,
                     &sim_headband::Headband::set_ui_catalog>(args, kwargs);
}

PyObject* headband_audio_list(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_audio_list>(args, kwargs, [](sim_headband::Headband& b) {
    // The current audio catalog as JSON, refused when an enum value has no name.
    return json_text(b.audio_catalog(), "the audio catalog holds an enum value without a name");
  });
}

PyObject* headband_audio_switches(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_audio_switches, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::AudioSwitches switches;
  long long handle = 0;
  // The bound values fill the switches in declaration order, the handle first.
  std::tie(handle, switches.paging, switches.session, switches.max_packet_data_len,
           switches.max_window_packets, switches.ack_threshold, switches.max_window_length,
           switches.bump_version_after_pages) = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  if (!refusing([&] { b->set_audio_switches(switches); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_lose_packets(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_lose_packets, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, indexes, every_attempt] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // The packet indexes move into the headband with the every_attempt flag.
  b->lose_packets(std::move(indexes), every_attempt);
  Py_RETURN_NONE;
}

PyObject* headband_queue_bt_answer(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_queue_bt_answer, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, json, raw, none] = *bound;
  // Exactly one way of answering must be given: json and none=True together count 2, and giving
  // nothing counts 0, both refused.
  if (int{json.has_value()} + int{raw.has_value()} + int{none} != 1) {
    PyErr_SetString(PyExc_ValueError, "give exactly one of json, raw or none=True");
    return nullptr;
  }
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // Starts as NoAnswer, which is what none=True leaves in place; json or raw overwrites it.
  sim_headband::BtAnswer answer = sim_headband::NoAnswer{};
  if (json) {
    // The JSON is read as a BT-to-app message; a read failure raises ValueError with the reader's
    // text.
    auto message = proto::json::from_json<proto::BtApp>(*json);
    if (!message) {
      PyErr_SetString(PyExc_ValueError, message.error().to_string().c_str());
      return nullptr;
    }
    answer = std::move(*message);
  } else if (raw) {
    answer = sim_headband::Bytes(raw->bytes.begin(), raw->bytes.end());
  }
  if (!refusing([&] { b->queue_bt_answer(std::move(answer)); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_received(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_received>(args, kwargs, [](sim_headband::Headband& b) -> PyObject* {
    // The frames are copied out with the lock released and converted to str only once it is held
    // again.
    std::vector<std::string> frames;
    {
      ReleasedGil released;  // decoding a long upload takes a while
      frames = b.received();
    }
    return to_py(frames).release();
  });
}

PyObject* headband_stored_audio(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_stored_audio, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  // None when the headband holds no audio file for the bound value; otherwise its bytes.
  const auto file = b->stored_audio(std::get<1>(*bound));
  if (!file) Py_RETURN_NONE;
  return bytes_of(*file).release();
}

PyObject* headband_pace_link(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_pace_link, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, rate, interval_ms] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // NaN and infinities fail isfinite, and values outside 0 to 4000 are refused before any
  // conversion.
  if (!std::isfinite(interval_ms) || interval_ms < 0 || interval_ms > 4000) {
    PyErr_SetString(PyExc_ValueError, "interval_ms must be between 0 and 4000");
    return nullptr;
  }
  // Milliseconds become whole nanoseconds by rounding, so 2.5 becomes 2,500,000 ns and 0.0000004
  // becomes 0.
  const sim_platform::LinkPacing pacing{rate,
                                        std::chrono::nanoseconds(std::llround(interval_ms * 1e6))};
  if (!refusing([&] { b->device().set_link_pacing(pacing); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_link_trace_reset(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_link_trace_reset>(args, kwargs, [](sim_headband::Headband& b) {
    // Clears the device's link trace so a later headband_link_trace or headband_link_floor covers
    // only traffic from here on.
    b.device().clear_link_trace();
    Py_RETURN_NONE;
  });
}

PyObject* headband_link_trace(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_link_trace>(
      args, kwargs, [](sim_headband::Headband& b) -> PyObject* {
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& item : b.device().link_trace()) {
          // Each trace item becomes ("write" or "notification", byte count); the "n" format takes
          // a Py_ssize_t.
          Ref entry = Ref::steal(Py_BuildValue(
              "(sn)", item.kind == sim_platform::LinkItemKind::Write ? "write" : "notification",
              static_cast<Py_ssize_t>(item.bytes)));
          if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
        }
        return list.release();
      });
}

PyObject* headband_link_floor(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_link_floor>(
      args, kwargs, [](sim_headband::Headband& b) -> PyObject* {
        const sim_platform::LinkPacing pacing = b.device().link_pacing();
        // The floor is computed only for a paced link; a rate of 0 or less raises ValueError.
        if (pacing.bytes_per_second <= 0) {
          PyErr_SetString(PyExc_ValueError, "the link is not paced");
          return nullptr;
        }
        const auto floor = sim_platform::link_floor(b.device().link_trace(), pacing);
        // The floor for the recorded trace under the current pacing, returned in seconds as a
        // float.
        return PyFloat_FromDouble(std::chrono::duration<double>(floor).count());
      });
}

// ---- the MCU's sleep records ----------------------------------------------

Ref id_list(const std::vector<std::uint32_t>& ids) {
  // A list of ints for record ids in the given order; any failure returns an empty Ref with the
  // error set.
  Ref list = Ref::steal(PyList_New(0));
  for (std::uint32_t id : ids) {
    Ref item = to_py(id);
    if (!list || !item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

PyObject* headband_store_record(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_store_record, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, record_id, start_time_ms, minutes, period_s] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  const bool stored = refusing([&] {
    // A plausible record built from the bound id, start, length and period, carrying this
    // headband's serial and firmware.
    b->store_record(sim_headband::plausible_record({.record_id = record_id,
                                                    .start_time_ms = start_time_ms,
                                                    .minutes = minutes,
                                                    .period_s = period_s,
                                                    .serial = b->spec().serial,
                                                    .firmware = b->spec().firmware}));
  });
  if (!stored) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_store_record_file(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_store_record_file, args, kwargs);
  if (!bound) return nullptr;
  auto& [handle, record_id, start_time_ms, file] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  // Record sizes must fit 32 bits, so a file of 4294967296 bytes or more is refused before
  // storing.
  if (file.bytes.size() > 0xFFFFFFFFu) {
    PyErr_SetString(PyExc_ValueError, "a record file holds at most 4294967295 bytes");
    return nullptr;
  }
  const bool stored = refusing([&] {
    // The bytes are copied into the headband's own buffer as the record's file.
    b->store_record(sim_headband::record_of(
        record_id, start_time_ms, sim_headband::Bytes(file.bytes.begin(), file.bytes.end())));
  });
  if (!stored) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_record_file(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(ts::headband_record_file, args, kwargs);
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  // None when no file exists for the bound record id.
  const auto file = b->record_file(std::get<1>(*bound));
  if (!file) Py_RETURN_NONE;
  return bytes_of(*file).release();
}

PyObject* headband_deleted_records(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_deleted_records>(args, kwargs, [](sim_headband::Headband& b) {
    // The ids of records deleted from the headband, in its order.
    return id_list(b.deleted_records()).release();
  });
}

PyObject* headband_confirmed_records(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band<ts::headband_confirmed_records>(args, kwargs, [](sim_headband::Headband& b) {
    // The ids of records confirmed on the headband, in its order.
    return id_list(b.confirmed_records()).release();
  });
}

// Every function goes through the catalogue's guard, as the module's do.
#define SOLVANE_ROW(id) catalogue::function<ts::id>(catalogue::guarded<id>, #id)
// The echo kinds share one template, so the C++ function is echo<ts::id>, while the Python name is
// still the declaration's id.
#define SOLVANE_ECHO_ROW(id) catalogue::function<ts::id>(catalogue::guarded<echo<ts::id>>, #id)
// One row per Python function; the rows' table becomes m_methods in module_definition, and
// catalogue_rows reports rows in the catalogue's order.
constexpr catalogue::Row kRows[] = {
    SOLVANE_ECHO_ROW(echo_text),
    SOLVANE_ECHO_ROW(echo_u8),
    SOLVANE_ECHO_ROW(echo_u16),
    SOLVANE_ECHO_ROW(echo_u32),
    SOLVANE_ECHO_ROW(echo_u64),
    SOLVANE_ECHO_ROW(echo_i32),
    SOLVANE_ECHO_ROW(echo_float),
    SOLVANE_ECHO_ROW(echo_bool),
    SOLVANE_ECHO_ROW(echo_bytes),
    SOLVANE_ECHO_ROW(echo_byte_seq),
    SOLVANE_ECHO_ROW(echo_text_list),
    SOLVANE_ECHO_ROW(echo_optional_u32),
    SOLVANE_ECHO_ROW(echo_token),
    SOLVANE_ECHO_ROW(echo_callable),
    SOLVANE_ROW(probe),
    SOLVANE_ROW(make_sample),
    SOLVANE_ROW(sleep_return),
    SOLVANE_ROW(call_in_operation),
    SOLVANE_ROW(sleep_unit),
    SOLVANE_ROW(sleep_list),
    SOLVANE_ROW(sleep_fail),
    SOLVANE_ROW(sleep_invariant),
    SOLVANE_ROW(sleep_value_error),
    SOLVANE_ROW(completed_count),
    SOLVANE_ROW(runtime_started),
    SOLVANE_ROW(hold_blocking_pool),
    SOLVANE_ROW(release_blocking_pool),
    SOLVANE_ROW(emit_log),
    SOLVANE_ROW(emit_log_here),
    SOLVANE_ROW(start_log_storm),
    SOLVANE_ROW(stop_log_storms),
    SOLVANE_ROW(start_thread_state_churn),
    SOLVANE_ROW(stop_thread_state_churn),
    SOLVANE_ROW(thread_state_gate_closed),
    SOLVANE_ROW(refuse_thread_states),
    SOLVANE_ROW(internal_error_types),
    SOLVANE_ROW(raise_fault),
    catalogue::function<ts::catalogue>(catalogue::guarded<catalogue_rows>, "catalogue"),
    SOLVANE_ROW(install_platform),
    SOLVANE_ROW(set_radio_on),
    SOLVANE_ROW(add_headband),
    SOLVANE_ROW(remove_headband),
    SOLVANE_ROW(headband_device_id),
    SOLVANE_ROW(headband_advertise),
    SOLVANE_ROW(headband_drop_link),
    SOLVANE_ROW(headband_release_held),
    SOLVANE_ROW(headband_hold_writes),
    SOLVANE_ROW(headband_held_writes),
    SOLVANE_ROW(headband_held_replies),
    SOLVANE_ROW(headband_clear_scripts),
    SOLVANE_ROW(headband_stream_for),
    SOLVANE_ROW(headband_keep_streaming),
    SOLVANE_ROW(headband_requests),
    SOLVANE_ROW(headband_written),
    SOLVANE_ROW(headband_sensor_config),
    SOLVANE_ROW(headband_script),
    SOLVANE_ROW(headband_fail_writes),
    SOLVANE_ROW(headband_audio_catalog),
    SOLVANE_ROW(headband_ui_catalog),
    SOLVANE_ROW(headband_audio_list),
    SOLVANE_ROW(headband_audio_switches),
    SOLVANE_ROW(headband_lose_packets),
    SOLVANE_ROW(headband_queue_bt_answer),
    SOLVANE_ROW(headband_received),
    SOLVANE_ROW(headband_stored_audio),
    SOLVANE_ROW(headband_pace_link),
    SOLVANE_ROW(headband_link_trace_reset),
    SOLVANE_ROW(headband_link_trace),
    SOLVANE_ROW(headband_link_floor),
    SOLVANE_ROW(headband_store_record),
    SOLVANE_ROW(headband_store_record_file),
    SOLVANE_ROW(headband_record_file),
    SOLVANE_ROW(headband_deleted_records),
    SOLVANE_ROW(headband_confirmed_records),
    SOLVANE_ROW(make_band_power),
    SOLVANE_ROW(mcu_frame),
    SOLVANE_ROW(bt_frame),
};
#undef SOLVANE_ECHO_ROW
#undef SOLVANE_ROW

// Runs once per module object; solvane_sdk is imported first so the internal error types, exit
// hook and log bridge exist before any helper runs, and import failure aborts with its error.
int exec_module(PyObject* module) {
  // The module's own initialisation creates the shared state (internal
  // error types, exit hook, log bridge) that these helpers rely on.
  Ref sdk = Ref::steal(PyImport_ImportModule("solvane_sdk"));
  if (!sdk) return -1;
  // The types are created once per process and kept in the globals, so a second module object
  // reuses them.
  if (!g_token_type) {
    g_token_type =
        catalogue::create(module, "builtins.Token", 0, kToken, {}, classes::Construct::FromPython)
            .release();
    if (!g_token_type) return -1;
  }
  if (!g_sample_type) {
    // The dealloc slot destroys the SampleRecord stored in each Sample when the object is freed.
    const PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(classes::dealloc_record<SampleRecord>)},
    };
    g_sample_type =
        catalogue::create(module, "builtins.Sample", classes::record_size<SampleRecord>(), kSample,
                          slots, classes::Construct::SystemOnly)
            .release();
    if (!g_sample_type) return -1;
  }
  // PyModule_AddObjectRef adds its own reference, so the globals keep theirs.
  if (PyModule_AddObjectRef(module, "Token", g_token_type) < 0) return -1;
  return PyModule_AddObjectRef(module, "Sample", g_sample_type);
}

// Multi-phase initialisation: exec_module runs on each module object made from this definition.
PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)}, {0, nullptr}};

// m_size is 0, so the module keeps no per-module state; everything shared lives in the globals
// above.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "_solvane_testsupport",
    "Test hooks into solvane_sdk.",
    0,
    nullptr,  // m_methods: the rows' table, made at the first definition
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Null until exec_module has created Token.
PyObject* TokenClass::type() { return g_token_type; }

// A battery value accepts exactly what the byte-string kind accepts, and takes over its bytes.
bool convert(PyObject* o, BatteryValue& out) {
  args::ByteString bytes;
  if (!args::convert(o, bytes)) return false;
  out.bytes = std::move(bytes.bytes);
  return true;
}

// The same rows the module's method table is made from.
std::span<const catalogue::Row> rows() { return kRows; }

// Both classes, in the order exec_module creates them.
std::vector<catalogue::Class> classes() { return {kToken, kSample}; }

PyObject* module_definition() {
  // The method table is set from kRows before the definition is handed to CPython, on every call,
  // so CPython never sees the null left in the definition's initialiser.
  g_definition.m_methods = catalogue::method_table(kRows);
  return PyModuleDef_Init(&g_definition);
}

}  // namespace solvane::py::testsupport
