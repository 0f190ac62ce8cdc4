// _solvane_testsupport: what the Python tests must reach inside the module.
// Built only for tests; it shares the core library (runtime, log sink,
// interpreter gate) with solvane_sdk.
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

namespace solvane::py::testsupport {
namespace {

namespace bridge = py::bridge;
using std::chrono::milliseconds;

// Operations that reached their end without being cancelled.
std::atomic<long> g_completed{0};

// ---- argument kinds ----------------------------------------------------

PyObject* g_token_type = nullptr;   // instantiable, for the class-instance kind
PyObject* g_sample_type = nullptr;  // a data class: made only by make_sample

struct SampleRecord {
  std::uint32_t seq = 0;
  std::string label;
  std::vector<std::string> tags;
};

struct TokenClass {
  static PyObject* type() { return g_token_type; }
  static constexpr const char* name = "Token";
};

Ref bytes_of(std::span<const std::uint8_t> v) {
  return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                              static_cast<Py_ssize_t>(v.size())));
}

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
Ref to_py(const args::TextList& v) {
  Ref list = Ref::steal(PyList_New(0));
  for (const auto& s : v) {
    Ref item = text(s);
    if (!list || !item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}
template <class T>
Ref to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : Ref::borrow(Py_None);
}

// echo_<kind>(value): converts `value` with one kind and returns it.
template <class T>
PyObject* echo(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("echo", a, kw, args::required<T>("value"));
  if (!bound) return nullptr;
  return to_py(std::get<0>(*bound)).release();
}

// A four-parameter signature with a default, for count/keyword rules.
PyObject* probe(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("probe", a, kw, args::required<std::string>("device_id"),
                          args::required<std::uint32_t>("msg_id"),
                          args::required<args::ByteSequence>("frame"),
                          args::optional<double>("timeout_seconds", 15.0));
  if (!bound) return nullptr;
  auto& [device_id, msg_id, frame, timeout] = *bound;
  Ref v0 = to_py(device_id), v1 = to_py(msg_id), v2 = to_py(frame), v3 = to_py(timeout);
  if (!v0 || !v1 || !v2 || !v3) return nullptr;
  return PyTuple_Pack(4, v0.get(), v1.get(), v2.get(), v3.get());
}

// ---- classes -------------------------------------------------------------

PyObject* sample_seq(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(classes::record<SampleRecord>(self).seq);
}
PyObject* sample_label(PyObject* self, void*) {
  return text(classes::record<SampleRecord>(self).label).release();
}
PyObject* sample_tags(PyObject* self, void*) {
  return to_py(classes::record<SampleRecord>(self).tags).release();
}

PyGetSetDef g_sample_getset[] = {
    {"seq", sample_seq, nullptr, "Sequence number", nullptr},
    {"label", sample_label, nullptr, nullptr, nullptr},
    {"tags", sample_tags, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot g_sample_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(classes::dealloc_record<SampleRecord>)},
    {Py_tp_getset, g_sample_getset},
};

PyObject* make_sample(PyObject*, PyObject* a, PyObject* kw) {
  auto bound =
      args::bind("make_sample", a, kw, args::required<std::uint32_t>("seq"),
                 args::required<std::string>("label"), args::optional<args::TextList>("tags", {}));
  if (!bound) return nullptr;
  auto& [seq, label, tags] = *bound;
  return classes::wrap(g_sample_type, SampleRecord{seq, label, tags}).release();
}

// ---- awaitables --------------------------------------------------------

// A general error with a chain of causes, like the system's own.
struct ChainedError {
  std::string message;
  std::vector<std::string> causes;
};

bridge::Operation sleep_then(milliseconds delay, bridge::Outcome outcome) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  co_return outcome;
}

bridge::Operation sleep_then_throw(milliseconds delay, std::string message) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  throw std::logic_error(message);
}

bridge::Operation sleep_then_chain(milliseconds delay, ChainedError error) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  // Only the outermost text reaches Python.
  co_return std::unexpected(bridge::Failure{error.message});
}

// The exception object is made on the worker, under the interpreter lock,
// as a parser inside an operation would.
bridge::Operation sleep_then_value_error(milliseconds delay, std::string message) {
  co_await runtime::sleep_for(delay);
  ++g_completed;
  Gil gil;
  if (!gil) co_return std::unexpected(bridge::Failure{"interpreter gone"});
  Ref text_value = text(message);
  Ref exception =
      Ref::steal(PyObject_CallFunctionObjArgs(PyExc_ValueError, text_value.get(), nullptr));
  co_return std::unexpected(bridge::PythonError{HeldRef(std::move(exception))});
}

// Calls `fn` from inside the operation, on a worker thread, as a callback
// delivery would; resolves to str(fn()).
bridge::Operation call_then(HeldRef fn) {
  co_await runtime::sleep_for(milliseconds(1));
  Gil gil;
  if (!gil) co_return std::unexpected(bridge::Failure{"interpreter gone"});
  Ref result = Ref::steal(entering_python([&] { return PyObject_CallNoArgs(fn.get()); }));
  if (!result) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    co_return std::unexpected(bridge::PythonError{HeldRef(Ref::steal(value))});
  }
  co_return bridge::Value{str_of(result.get())};
}

PyObject* call_in_operation(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("call_in_operation", a, kw, args::required<args::Callable>("fn"));
  if (!bound) return nullptr;
  return bridge::start(call_then(HeldRef(std::move(std::get<0>(*bound).object))));
}

PyObject* sleep_return(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("sleep_return", a, kw, args::required<std::uint32_t>("ms"),
                          args::required<std::string>("value"));
  if (!bound) return nullptr;
  auto& [ms, value] = *bound;
  return bridge::start(sleep_then(milliseconds(ms), bridge::Value{value}));
}

PyObject* sleep_unit(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("sleep_unit", a, kw, args::required<std::uint32_t>("ms"));
  if (!bound) return nullptr;
  return bridge::start(
      sleep_then(milliseconds(std::get<0>(*bound)), bridge::Value{bridge::Unit{}}));
}

PyObject* sleep_list(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("sleep_list", a, kw, args::required<std::uint32_t>("ms"));
  if (!bound) return nullptr;
  std::vector<bridge::ObjectEntry> entries = {
      {"records/a.bin", 12, "2026-01-02T03:04:05.000Z"},
      {"records/b.zip", 18446744073709551615ull, ""},
  };
  return bridge::start(sleep_then(milliseconds(std::get<0>(*bound)), bridge::Value{entries}));
}

PyObject* sleep_fail(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("sleep_fail", a, kw, args::required<std::uint32_t>("ms"),
                          args::required<std::string>("message"),
                          args::optional<args::TextList>("causes", {}));
  if (!bound) return nullptr;
  auto& [ms, message, causes] = *bound;
  return bridge::start(sleep_then_chain(milliseconds(ms), ChainedError{message, causes}));
}

PyObject* sleep_invariant(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("sleep_invariant", a, kw, args::required<std::uint32_t>("ms"),
                          args::required<std::string>("message"));
  if (!bound) return nullptr;
  auto& [ms, message] = *bound;
  return bridge::start(sleep_then_throw(milliseconds(ms), message));
}

PyObject* sleep_value_error(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("sleep_value_error", a, kw, args::required<std::uint32_t>("ms"),
                          args::required<std::string>("message"));
  if (!bound) return nullptr;
  auto& [ms, message] = *bound;
  return bridge::start(sleep_then_value_error(milliseconds(ms), message));
}

PyObject* completed_count(PyObject*, PyObject*) { return PyLong_FromLong(g_completed.load()); }

PyObject* runtime_started(PyObject*, PyObject*) { return PyBool_FromLong(runtime::started()); }

// Every thread of the runtime's blocking pool waits here while the pool is
// held, so that blocking work posted meanwhile (an upload's digests) stays
// queued until the test releases it: the test holds an operation at such a
// step without racing it.
struct PoolHold {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;  // of the hold in force, when `held`
  bool held = false;
  std::size_t waiting = 0;
};

PoolHold& pool_hold() {
  static auto* hold = new PoolHold();  // pool threads may wait in it at exit
  return *hold;
}

// Returns once every pool thread waits.
PyObject* hold_blocking_pool(PyObject*, PyObject*) {
  PoolHold& hold = pool_hold();
  const std::size_t threads = runtime::blocking_thread_count();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(hold.mutex);
    if (hold.held) {
      PyErr_SetString(PyExc_RuntimeError, "the blocking pool is held already");
      return nullptr;
    }
    hold.held = true;
    generation = ++hold.generation;
  }
  for (std::size_t i = 0; i < threads; ++i) {
    runtime::post_blocking([&hold, generation] {
      std::unique_lock lock(hold.mutex);
      ++hold.waiting;
      hold.changed.notify_all();
      hold.changed.wait(lock, [&] { return !hold.held || hold.generation != generation; });
      --hold.waiting;
    });
  }
  // A pool thread may be handing an outcome over, which needs the lock.
  ReleasedGil released;
  std::unique_lock lock(hold.mutex);
  hold.changed.wait(lock, [&] { return hold.waiting == threads; });
  Py_RETURN_NONE;
}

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

bool log_args(PyObject* a, PyObject* kw, const char* fn, log::Level& level, std::string& target,
              std::string& message) {
  auto bound =
      args::bind(fn, a, kw, args::required<std::uint8_t>("level"),
                 args::required<std::string>("target"), args::required<std::string>("message"));
  if (!bound) return false;
  auto& [lvl, t, m] = *bound;
  if (lvl > static_cast<std::uint8_t>(log::Level::Trace)) {
    PyErr_SetString(PyExc_ValueError, "level must be from 0 to 5");
    return false;
  }
  level = static_cast<log::Level>(lvl);
  target = t;
  message = m;
  return true;
}

// Emits one record from a runtime worker and waits for it, with the
// interpreter lock released so the bridge can take it.
PyObject* emit_log(PyObject*, PyObject* a, PyObject* kw) {
  log::Level level{};
  std::string target, message;
  if (!log_args(a, kw, "emit_log", level, target, message)) return nullptr;
  std::promise<void> done;
  asio::post(runtime::io(), [&] {
    log::write(level, target, __FILE__, __LINE__, message);
    done.set_value();
  });
  {
    ReleasedGil released;
    done.get_future().wait();
  }
  Py_RETURN_NONE;
}

// Emits one record on the calling thread, which holds the interpreter lock.
PyObject* emit_log_here(PyObject*, PyObject* a, PyObject* kw) {
  log::Level level{};
  std::string target, message;
  if (!log_args(a, kw, "emit_log_here", level, target, message)) return nullptr;
  log::write(level, target, "", 0, message);
  Py_RETURN_NONE;
}

asio::awaitable<void> storm(std::string target) {
  for (long i = 0;; ++i) {
    SOLVANE_LOG(log::Level::Info, target.c_str(), "storm record {}", i);
    co_await runtime::sleep_for(std::chrono::microseconds(200));
  }
}

// Starts `tasks` runtime tasks that log without end (the exit test).
PyObject* start_log_storm(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("start_log_storm", a, kw, args::required<std::string>("target"),
                          args::required<std::uint32_t>("tasks"));
  if (!bound) return nullptr;
  auto& [target, tasks] = *bound;
  for (std::uint32_t i = 0; i < tasks; ++i) runtime::spawn(storm(target));
  Py_RETURN_NONE;
}

// ---- internal errors and the catalogue -----------------------------------

PyObject* internal_error_types(PyObject*, PyObject*) {
  if (!internal_error_type() || !internal_fault_type()) {
    PyErr_SetString(PyExc_RuntimeError, "solvane_sdk is not initialised");
    return nullptr;
  }
  return PyTuple_Pack(2, internal_error_type(), internal_fault_type());
}

// Throws like a broken invariant would; the catalogue's guard turns it into
// the synchronous internal fault.
PyObject* raise_fault(PyObject*, PyObject* a, PyObject* kw) {
  auto bound = args::bind("raise_fault", a, kw, args::required<std::string>("message"));
  if (!bound) return nullptr;
  throw std::logic_error(std::get<0>(*bound));
}

// [(name, signature or None, "class" | "sync" | "awaitable", built)]
PyObject* catalogue_rows(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& row : catalogue::rows()) {
    Ref name = text(row.name);
    Ref signature = row.is_class() ? Ref::borrow(Py_None) : text(row.signature());
    Ref kind = text(row.is_class()                             ? "class"
                    : row.call() == catalogue::Call::Awaitable ? "awaitable"
                                                               : "sync");
    Ref built = Ref::borrow(row.built() ? Py_True : Py_False);
    if (!name || !signature || !kind) return nullptr;
    Ref item = Ref::steal(PyTuple_Pack(4, name.get(), signature.get(), kind.get(), built.get()));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// ---- device frames -------------------------------------------------------

// A device-to-app frame around the message written as JSON: the bytes the
// headband would notify. ValueError with the reader's text.
template <class Message, sim_headband::Bytes (*Frame)(const Message&)>
PyObject* device_frame(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("device_frame", args, kwargs, args::required<std::string>("json"));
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

// An EEGBandPower instance with the given powers, for its text form.
PyObject* make_band_power(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("make_band_power", args, kwargs, args::optional<double>("delta", 0),
                          args::optional<double>("theta", 0), args::optional<double>("alpha", 0),
                          args::optional<double>("beta", 0), args::optional<double>("gamma", 0));
  if (!bound) return nullptr;
  engine::EEGBandPower power;
  std::tie(power.delta_power, power.theta_power, power.alpha_power, power.beta_power,
           power.gamma_power) = *bound;
  return classes::instance(power).release();
}

// ---- the simulated platform and headbands ----------------------------------

// A headband that streams on a thread of its own, as a device does whatever
// the application is doing (exiting included).
struct Streaming {
  std::atomic<bool> stop{false};
  std::thread thread;
};

// One simulated platform for the process, made on first use and never
// destroyed: it owns the platform threads that deliver into Python. The
// headbands on it are addressed by a handle.
struct Sim {
  std::mutex mutex;
  sim_platform::Platform platform;
  std::map<long, std::unique_ptr<sim_headband::Headband>> bands;
  std::map<long, std::unique_ptr<Streaming>> streaming;
  long next = 1;
};

Sim& sim() {
  static Sim* s = new Sim();
  return *s;
}

// The headband of `handle`, or KeyError. The headband stays alive while
// the caller uses it: removal happens only on a Python thread, under the
// interpreter lock, which the callers here keep until they are done with
// the pointer, or release only around calls on the headband that do not
// reach removal.
sim_headband::Headband* band(long handle) {
  std::lock_guard lock(sim().mutex);
  auto it = sim().bands.find(handle);
  if (it == sim().bands.end()) {
    PyErr_Format(PyExc_KeyError, "no headband %ld", handle);
    return nullptr;
  }
  return it->second.get();
}

// Makes the simulated platform the one the BLE core uses, with one radio
// that is on. Idempotent.
PyObject* install_platform(PyObject*, PyObject*) {
  static std::once_flag once;
  std::call_once(once, [] {
    sim().platform.add_radio(sim_platform::RadioKind::Bluetooth, sim_platform::RadioState::On);
    gattway::use_bluetooth_platform(sim().platform.statics(),
                                    {.uncached_discovery_timeout = std::chrono::seconds(5),
                                     .pairing_settle_delay = std::chrono::milliseconds(1)});
  });
  Py_RETURN_NONE;
}

// Turns the radio on or off (its StateChanged event reaches the adapter).
PyObject* set_radio_on(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("set_radio_on", args, kwargs, args::required<bool>("on"));
  if (!bound) return nullptr;
  {
    ReleasedGil released;
    sim().platform.set_radio_state(
        0, std::get<0>(*bound) ? sim_platform::RadioState::On : sim_platform::RadioState::Off);
  }
  Py_RETURN_NONE;
}

// Runs a headband control; its std::invalid_argument becomes ValueError.
template <class Fn>
bool refusing(Fn fn) {
  try {
    fn();
    return true;
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return false;
  }
}

// add_headband(address=..., name=..., battery_value=..., nights=0) ->
// handle; the headband does not advertise until told. `nights` plausible
// nights are stored as ready records 1 to n, a night apart from 1 December
// 2026, 22:30 UTC, as a headband that has been worn would hold them.
PyObject* add_headband(PyObject*, PyObject* args, PyObject* kwargs) {
  sim_headband::HeadbandSpec defaults;
  auto bound = args::bind(
      "add_headband", args, kwargs, args::optional<std::uint64_t>("address", defaults.address),
      args::optional<std::string>("name", defaults.name),
      args::optional<args::ByteString>(
          "battery_value", args::ByteString{proto::Bytes(defaults.battery_value.begin(),
                                                         defaults.battery_value.end())}),
      args::optional<std::uint32_t>("nights", 0));
  if (!bound) return nullptr;
  auto& [address, name, battery, nights] = *bound;
  if (nights > 366) {
    PyErr_SetString(PyExc_ValueError, "nights must be from 0 to 366");
    return nullptr;
  }
  sim_headband::HeadbandSpec spec;
  spec.address = address;
  spec.name = name;
  spec.battery_value.assign(battery.bytes.begin(), battery.bytes.end());
  auto made = std::make_unique<sim_headband::Headband>(sim().platform, std::move(spec));
  constexpr std::uint64_t kFirstNightMs = 1'796'164'200'000;  // 2026-12-01T22:30:00Z
  constexpr std::uint64_t kDayMs = 86'400'000;
  const bool stored = refusing([&] {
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
  const long handle = sim().next++;
  sim().bands.emplace(handle, std::move(made));
  return PyLong_FromLong(handle);
}

PyObject* remove_headband(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("remove_headband", args, kwargs, args::required<long long>("handle"));
  if (!bound) return nullptr;
  std::unique_ptr<sim_headband::Headband> gone;
  std::unique_ptr<Streaming> streaming;
  {
    const long handle = static_cast<long>(std::get<0>(*bound));
    std::lock_guard lock(sim().mutex);
    auto it = sim().bands.find(handle);
    if (it == sim().bands.end()) Py_RETURN_NONE;
    gone = std::move(it->second);
    sim().bands.erase(it);
    if (auto s = sim().streaming.find(handle); s != sim().streaming.end()) {
      streaming = std::move(s->second);
      sim().streaming.erase(s);
    }
  }
  ReleasedGil released;  // a written value in progress may deliver into Python
  if (streaming) {
    streaming->stop = true;
    streaming->thread.join();
  }
  gone.reset();
  Py_RETURN_NONE;
}

// headband(handle, action, ...): the headband's controls.
template <class Fn>
PyObject* with_band(PyObject* args, PyObject* kwargs, const char* name, Fn fn) {
  auto bound = args::bind(name, args, kwargs, args::required<long long>("handle"));
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  return fn(*b);
}

PyObject* headband_device_id(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_device_id",
                   [](sim_headband::Headband& b) { return text(b.device_id()).release(); });
}

PyObject* headband_advertise(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("headband_advertise", args, kwargs, args::required<long long>("handle"),
                          args::optional<std::int32_t>("rssi", -50));
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  const auto rssi = static_cast<std::int16_t>(std::get<1>(*bound));
  {
    ReleasedGil released;
    b->advertise(rssi);
  }
  Py_RETURN_NONE;
}

PyObject* headband_drop_link(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_drop_link", [](sim_headband::Headband& b) {
    {
      ReleasedGil released;
      b.device().drop_link();
    }
    Py_RETURN_NONE;
  });
}

// Sends every held reply and completes every held write now.
PyObject* headband_release_held(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_release_held", [](sim_headband::Headband& b) {
    {
      ReleasedGil released;
      b.release_held();
      b.device().release_held();
    }
    Py_RETURN_NONE;
  });
}

// headband_hold_writes(handle, after=0): once `after` more values have
// been written, the next write to the headband stays under way, undelivered,
// until headband_release_held.
PyObject* headband_hold_writes(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("headband_hold_writes", args, kwargs, args::required<long long>("handle"),
                          args::optional<std::uint32_t>("after", 0));
  if (!bound) return nullptr;
  auto& [handle, after] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  sim_platform::Fault fault;
  fault.hold = true;
  fault.times = 1;
  b->fail_writes_after(after, fault);
  Py_RETURN_NONE;
}

// The headband's operations held now (writes held by headband_hold_writes).
PyObject* headband_held_writes(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_held_writes",
                   [](sim_headband::Headband& b) { return PyLong_FromSize_t(b.device().held()); });
}

// The headband's replies held now (by a script with hold=True), so that a
// test releases them once they are there.
PyObject* headband_held_replies(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_held_replies",
                   [](sim_headband::Headband& b) { return PyLong_FromSize_t(b.held_replies()); });
}

PyObject* headband_clear_scripts(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_clear_scripts", [](sim_headband::Headband& b) {
    b.clear_scripts();
    Py_RETURN_NONE;
  });
}

// Frames notified for `ms` of device time of the streams switched on, in
// one burst: beyond the notification channel's 16 slots the module loses
// those it has not taken yet.
PyObject* headband_stream_for(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("headband_stream_for", args, kwargs, args::required<long long>("handle"),
                          args::required<std::uint32_t>("ms"));
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  std::size_t frames = 0;
  {
    ReleasedGil released;
    frames = b->stream_for(std::get<1>(*bound));
  }
  return PyLong_FromSize_t(frames);
}

// headband_keep_streaming(handle, ms=100, pause_ms=10): streams `ms` of
// device time, pauses `pause_ms`, and so on, on a thread of its own until
// the headband is removed or the process ends.
PyObject* headband_keep_streaming(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(
      "headband_keep_streaming", args, kwargs, args::required<long long>("handle"),
      args::optional<std::uint32_t>("ms", 100), args::optional<std::uint32_t>("pause_ms", 10));
  if (!bound) return nullptr;
  const auto& [handle, ms, pause_ms] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  std::lock_guard lock(sim().mutex);
  auto& streaming = sim().streaming[static_cast<long>(handle)];
  if (streaming) Py_RETURN_NONE;
  streaming = std::make_unique<Streaming>();
  streaming->thread =
      std::thread([b, ms, pause = std::chrono::milliseconds(pause_ms), stop = &streaming->stop] {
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
  if (!proto::json::to_json(message, json)) {
    PyErr_SetString(PyExc_ValueError, refused);
    return nullptr;
  }
  return text(json).release();
}

PyObject* headband_requests(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_requests", [](sim_headband::Headband& b) -> PyObject* {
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
  return with_band(args, kwargs, "headband_written", [](sim_headband::Headband& b) -> PyObject* {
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

// The sensor configuration last written to the headband, as JSON.
PyObject* headband_sensor_config(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_sensor_config", [](sim_headband::Headband& b) {
    return json_text(b.sensor_config(), "sensor config has no JSON form");
  });
}

// script(handle, chip, kind, error_code=None, hold=False, none=False,
// duplicate=False, undecodable=False): how the reply to `kind` misbehaves.
PyObject* headband_script(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("headband_script", args, kwargs, args::required<long long>("handle"),
                          args::required<std::string>("chip"), args::required<std::string>("kind"),
                          args::optional<std::optional<std::int32_t>>("error_code", std::nullopt),
                          args::optional<bool>("hold", false), args::optional<bool>("none", false),
                          args::optional<bool>("duplicate", false),
                          args::optional<bool>("undecodable", false));
  if (!bound) return nullptr;
  auto& [handle, chip, kind, error_code, hold, none, duplicate, undecodable] = *bound;
  if (chip != "mcu" && chip != "bt") {
    PyErr_SetString(PyExc_ValueError, "chip must be 'mcu' or 'bt'");
    return nullptr;
  }
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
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

// Makes the headband's writes fail from now on (after `pieces` more).
PyObject* headband_fail_writes(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("headband_fail_writes", args, kwargs, args::required<long long>("handle"),
                          args::optional<std::uint32_t>("pieces", 0));
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  sim_platform::Fault fault;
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
template <class List, auto Set>
PyObject* set_catalog(const char* function, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(function, args, kwargs, args::required<long long>("handle"),
                          args::required<std::string>("resources_json"),
                          args::optional<std::optional<std::uint32_t>>("version", std::nullopt));
  if (!bound) return nullptr;
  auto& [handle, json, version] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  auto list = catalog_from_json<List>(json);
  if (!list) return nullptr;
  if (!refusing([&] { (b->*Set)(std::move(list->resources), version); })) return nullptr;
  Py_RETURN_NONE;
}

// headband_audio_catalog(handle, resources_json, version=None), of
// AudioResourceInfo.
PyObject* headband_audio_catalog(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_catalog<proto::AudioResourceList, &sim_headband::Headband::set_audio_catalog>(
      "headband_audio_catalog", args, kwargs);
}

// headband_ui_catalog(handle, resources_json, version=None), of
// UiResourceInfo.
PyObject* headband_ui_catalog(PyObject*, PyObject* args, PyObject* kwargs) {
  return set_catalog<proto::UiResourceList, &sim_headband::Headband::set_ui_catalog>(
      "headband_ui_catalog", args, kwargs);
}

// The audio catalog now, as AudioResourceList JSON ({"resources":[...],
// "version":n}).
PyObject* headband_audio_list(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_audio_list", [](sim_headband::Headband& b) {
    return json_text(b.audio_catalog(), "the audio catalog holds an enum value without a name");
  });
}

PyObject* headband_audio_switches(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(
      "headband_audio_switches", args, kwargs, args::required<long long>("handle"),
      args::optional<bool>("paging", true), args::optional<bool>("session", true),
      args::optional<std::uint32_t>("max_packet_data_len", 0),
      args::optional<std::uint32_t>("max_window_packets", 0),
      args::optional<std::uint32_t>("ack_threshold", 0),
      args::optional<std::uint32_t>("max_window_length", 0),
      args::optional<std::optional<std::uint32_t>>("bump_version_after_pages", std::nullopt));
  if (!bound) return nullptr;
  sim_headband::AudioSwitches switches;
  long long handle = 0;
  std::tie(handle, switches.paging, switches.session, switches.max_packet_data_len,
           switches.max_window_packets, switches.ack_threshold, switches.max_window_length,
           switches.bump_version_after_pages) = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  if (!refusing([&] { b->set_audio_switches(switches); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_lose_packets(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(
      "headband_lose_packets", args, kwargs, args::required<long long>("handle"),
      args::required<args::U32List>("indexes"), args::optional<bool>("every_attempt", false));
  if (!bound) return nullptr;
  auto& [handle, indexes, every_attempt] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  b->lose_packets(std::move(indexes), every_attempt);
  Py_RETURN_NONE;
}

// headband_queue_bt_answer(handle, json=None, raw=None, none=False): exactly
// one of a BtApp in the protocol's JSON form, its encoded payload bytes, or
// no answer at all.
PyObject* headband_queue_bt_answer(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound =
      args::bind("headband_queue_bt_answer", args, kwargs, args::required<long long>("handle"),
                 args::optional<std::optional<std::string>>("json", std::nullopt),
                 args::optional<std::optional<args::ByteSequence>>("raw", std::nullopt),
                 args::optional<bool>("none", false));
  if (!bound) return nullptr;
  auto& [handle, json, raw, none] = *bound;
  if (int{json.has_value()} + int{raw.has_value()} + int{none} != 1) {
    PyErr_SetString(PyExc_ValueError, "give exactly one of json, raw or none=True");
    return nullptr;
  }
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  sim_headband::BtAnswer answer = sim_headband::NoAnswer{};
  if (json) {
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
  return with_band(args, kwargs, "headband_received", [](sim_headband::Headband& b) -> PyObject* {
    std::vector<std::string> frames;
    {
      ReleasedGil released;  // decoding a long upload takes a while
      frames = b.received();
    }
    return to_py(frames).release();
  });
}

PyObject* headband_stored_audio(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound =
      args::bind("headband_stored_audio", args, kwargs, args::required<long long>("handle"),
                 args::required<std::uint32_t>("resource_id"));
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  const auto file = b->stored_audio(std::get<1>(*bound));
  if (!file) Py_RETURN_NONE;
  return bytes_of(*file).release();
}

// headband_pace_link(handle, rate_bytes_per_s, interval_ms): paces the link
// from now on; a rate of 0 turns pacing off.
PyObject* headband_pace_link(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound =
      args::bind("headband_pace_link", args, kwargs, args::required<long long>("handle"),
                 args::required<double>("rate_bytes_per_s"), args::required<double>("interval_ms"));
  if (!bound) return nullptr;
  auto& [handle, rate, interval_ms] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  if (!std::isfinite(interval_ms) || interval_ms < 0 || interval_ms > 4000) {
    PyErr_SetString(PyExc_ValueError, "interval_ms must be between 0 and 4000");
    return nullptr;
  }
  const sim_platform::LinkPacing pacing{rate,
                                        std::chrono::nanoseconds(std::llround(interval_ms * 1e6))};
  if (!refusing([&] { b->device().set_link_pacing(pacing); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* headband_link_trace_reset(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_link_trace_reset", [](sim_headband::Headband& b) {
    b.device().clear_link_trace();
    Py_RETURN_NONE;
  });
}

// The paced link's items since the last reset: [("write"|"notification", bytes)].
PyObject* headband_link_trace(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_link_trace", [](sim_headband::Headband& b) -> PyObject* {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& item : b.device().link_trace()) {
      Ref entry = Ref::steal(Py_BuildValue(
          "(sn)", item.kind == sim_platform::LinkItemKind::Write ? "write" : "notification",
          static_cast<Py_ssize_t>(item.bytes)));
      if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// The seconds the traced items take on the link as paced now, with no host
// time between them: what a paced run is compared against.
PyObject* headband_link_floor(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_link_floor", [](sim_headband::Headband& b) -> PyObject* {
    const sim_platform::LinkPacing pacing = b.device().link_pacing();
    if (pacing.bytes_per_second <= 0) {
      PyErr_SetString(PyExc_ValueError, "the link is not paced");
      return nullptr;
    }
    const auto floor = sim_platform::link_floor(b.device().link_trace(), pacing);
    return PyFloat_FromDouble(std::chrono::duration<double>(floor).count());
  });
}

// ---- the MCU's sleep records ----------------------------------------------

Ref id_list(const std::vector<std::uint32_t>& ids) {
  Ref list = Ref::steal(PyList_New(0));
  for (std::uint32_t id : ids) {
    Ref item = to_py(id);
    if (!list || !item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

// headband_store_record(handle, record_id, start_time_ms, minutes=420,
// period_s=30): a plausible night under the headband's serial and firmware.
PyObject* headband_store_record(PyObject*, PyObject* args, PyObject* kwargs) {
  const sim_headband::NightSpec defaults;
  auto bound = args::bind(
      "headband_store_record", args, kwargs, args::required<long long>("handle"),
      args::required<std::uint32_t>("record_id"), args::required<std::uint64_t>("start_time_ms"),
      args::optional<std::uint32_t>("minutes", defaults.minutes),
      args::optional<std::uint32_t>("period_s", defaults.period_s));
  if (!bound) return nullptr;
  auto& [handle, record_id, start_time_ms, minutes, period_s] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  const bool stored = refusing([&] {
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

// headband_store_record_file(handle, record_id, start_time_ms, file): any
// bytes as a READY record (a damaged container, say), listed with their
// size and the content CRC a device computes.
PyObject* headband_store_record_file(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind(
      "headband_store_record_file", args, kwargs, args::required<long long>("handle"),
      args::required<std::uint32_t>("record_id"), args::required<std::uint64_t>("start_time_ms"),
      args::required<args::ByteString>("file"));
  if (!bound) return nullptr;
  auto& [handle, record_id, start_time_ms, file] = *bound;
  sim_headband::Headband* b = band(static_cast<long>(handle));
  if (!b) return nullptr;
  if (file.bytes.size() > 0xFFFFFFFFu) {
    PyErr_SetString(PyExc_ValueError, "a record file holds at most 4294967295 bytes");
    return nullptr;
  }
  const bool stored = refusing([&] {
    b->store_record(sim_headband::record_of(
        record_id, start_time_ms, sim_headband::Bytes(file.bytes.begin(), file.bytes.end())));
  });
  if (!stored) return nullptr;
  Py_RETURN_NONE;
}

// The file of a stored record, or None.
PyObject* headband_record_file(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = args::bind("headband_record_file", args, kwargs, args::required<long long>("handle"),
                          args::required<std::uint32_t>("record_id"));
  if (!bound) return nullptr;
  sim_headband::Headband* b = band(static_cast<long>(std::get<0>(*bound)));
  if (!b) return nullptr;
  const auto file = b->record_file(std::get<1>(*bound));
  if (!file) Py_RETURN_NONE;
  return bytes_of(*file).release();
}

PyObject* headband_deleted_records(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_deleted_records", [](sim_headband::Headband& b) {
    return id_list(b.deleted_records()).release();
  });
}

PyObject* headband_confirmed_records(PyObject*, PyObject* args, PyObject* kwargs) {
  return with_band(args, kwargs, "headband_confirmed_records", [](sim_headband::Headband& b) {
    return id_list(b.confirmed_records()).release();
  });
}

#define KW(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef g_methods[] = {
    {"echo_text", KW(echo<std::string>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_u8", KW(echo<std::uint8_t>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_u16", KW(echo<std::uint16_t>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_u32", KW(echo<std::uint32_t>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_u64", KW(echo<std::uint64_t>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_i32", KW(echo<std::int32_t>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_float", KW(echo<double>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_bool", KW(echo<bool>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_bytes", KW(echo<args::ByteString>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_byte_seq", KW(echo<args::ByteSequence>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_text_list", KW(echo<args::TextList>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_optional_u32", KW(echo<std::optional<std::uint32_t>>), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"echo_token", KW(echo<args::Instance<TokenClass>>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"echo_callable", KW(echo<args::Callable>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"probe", KW(probe), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"make_sample", KW(make_sample), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sleep_return", KW(sleep_return), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"call_in_operation", KW(call_in_operation), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sleep_unit", KW(sleep_unit), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sleep_list", KW(sleep_list), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sleep_fail", KW(sleep_fail), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sleep_invariant", KW(sleep_invariant), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sleep_value_error", KW(sleep_value_error), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"completed_count", completed_count, METH_NOARGS, nullptr},
    {"runtime_started", runtime_started, METH_NOARGS, nullptr},
    {"hold_blocking_pool", hold_blocking_pool, METH_NOARGS, nullptr},
    {"release_blocking_pool", release_blocking_pool, METH_NOARGS, nullptr},
    {"emit_log", KW(emit_log), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"emit_log_here", KW(emit_log_here), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"start_log_storm", KW(start_log_storm), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"internal_error_types", internal_error_types, METH_NOARGS, nullptr},
    {"raise_fault", KW(catalogue::guarded<raise_fault>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"catalogue", catalogue_rows, METH_NOARGS, nullptr},
    {"install_platform", install_platform, METH_NOARGS, nullptr},
    {"set_radio_on", KW(set_radio_on), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_headband", KW(add_headband), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"remove_headband", KW(remove_headband), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_device_id", KW(headband_device_id), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_advertise", KW(headband_advertise), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_drop_link", KW(headband_drop_link), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_release_held", KW(headband_release_held), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_hold_writes", KW(headband_hold_writes), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_held_writes", KW(headband_held_writes), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_held_replies", KW(headband_held_replies), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_clear_scripts", KW(headband_clear_scripts), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_stream_for", KW(headband_stream_for), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_keep_streaming", KW(headband_keep_streaming), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_requests", KW(headband_requests), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_written", KW(headband_written), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_sensor_config", KW(headband_sensor_config), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_script", KW(headband_script), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_fail_writes", KW(headband_fail_writes), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_audio_catalog", KW(headband_audio_catalog), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_ui_catalog", KW(headband_ui_catalog), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_audio_list", KW(headband_audio_list), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_audio_switches", KW(headband_audio_switches), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_lose_packets", KW(headband_lose_packets), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_queue_bt_answer", KW(headband_queue_bt_answer), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"headband_received", KW(headband_received), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_stored_audio", KW(headband_stored_audio), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_pace_link", KW(headband_pace_link), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_link_trace_reset", KW(headband_link_trace_reset), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"headband_link_trace", KW(headband_link_trace), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_link_floor", KW(headband_link_floor), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_store_record", KW(headband_store_record), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_store_record_file", KW(headband_store_record_file), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"headband_record_file", KW(headband_record_file), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"headband_deleted_records", KW(headband_deleted_records), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"headband_confirmed_records", KW(headband_confirmed_records), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"make_band_power", KW(make_band_power), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mcu_frame", KW((device_frame<proto::McuApp, sim_headband::Headband::mcu_frame>)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bt_frame", KW((device_frame<proto::BtApp, sim_headband::Headband::bt_frame>)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW

int exec_module(PyObject* module) {
  // The module's own initialisation creates the shared state (internal
  // error types, exit hook, log bridge) that these helpers rely on.
  Ref sdk = Ref::steal(PyImport_ImportModule("solvane_sdk"));
  if (!sdk) return -1;
  if (!g_token_type) {
    g_token_type =
        classes::create(module, "builtins.Token", 0, {}, classes::Construct::FromPython).release();
    if (!g_token_type) return -1;
  }
  if (!g_sample_type) {
    g_sample_type = classes::create(module, "builtins.Sample", classes::record_size<SampleRecord>(),
                                    g_sample_slots, classes::Construct::SystemOnly)
                        .release();
    if (!g_sample_type) return -1;
  }
  if (PyModule_AddObjectRef(module, "Token", g_token_type) < 0) return -1;
  return PyModule_AddObjectRef(module, "Sample", g_sample_type);
}

PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)}, {0, nullptr}};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "_solvane_testsupport",
    "Test hooks into solvane_sdk.",
    0,
    g_methods,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace solvane::py::testsupport

PyMODINIT_FUNC PyInit__solvane_testsupport(void) {
  return PyModuleDef_Init(&solvane::py::testsupport::g_definition);
}
