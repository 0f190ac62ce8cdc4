#include "binding/log_bridge.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "solvane/log/log.hpp"

namespace solvane::py {
namespace {

using log::Level;

int python_level(Level level) {
  switch (level) {
    case Level::Error: return 40;
    case Level::Warn: return 30;
    case Level::Info: return 20;
    case Level::Debug: return 10;
    case Level::Trace: return 5;
    case Level::Off: break;
  }
  return 0;
}

// "solvane_sdk::proto::packet_log" -> "solvane_sdk.proto.packet_log"
std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

enum : std::int8_t { kUnknown = 0, kEnabled = 1, kDisabled = 2 };

// One Python logger and, per level, whether it was enabled at the first
// record of that level. Never refreshed: a level set in Python later does
// not change what is forwarded.
struct CachedLogger {
  PyObject* logger = nullptr;  // strong reference, kept until the process ends
  std::string name;            // the Python logger's dotted name
  std::array<std::atomic<std::int8_t>, 6> enabled{};
};

// Lets a target's text be looked up without building a key string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

class LogBridge final : public log::Sink {
 public:
  explicit LogBridge(Ref logging) : logging_(std::move(logging)) {}

  // Released only when a second bridge is dropped at initialisation, under
  // the interpreter lock; an installed bridge lives until the process ends.
  ~LogBridge() override = default;

  // A fork made from Python waits here holding the interpreter lock, so
  // nothing done under the cache lock may need that lock: no Python call, no
  // PyMem_* allocation, no Gil, no log record, no release of a Python
  // reference. A logger is asked for, and let go, outside it.
  void lock_for_fork() { mutex_.lock(); }
  void unlock_in_parent() { mutex_.unlock(); }
  // The child's thread has another id than the one that locked, and a
  // reader-writer lock checks the writer's id on unlock: made anew instead.
  void unlock_in_child() {
    mutex_.~shared_mutex();
    new (&mutex_) std::shared_mutex();
  }

  // Known to be disabled only after a first record of that level and
  // logger was offered: until then Python has not been asked.
  bool wants(Level level, std::string_view target) const override {
    const CachedLogger* cached = find(target);
    return !cached || cached->enabled[static_cast<std::size_t>(level)].load(
                          std::memory_order_acquire) != kDisabled;
  }

  void write(const log::Record& record) override {
    const int level = python_level(record.level);
    if (level == 0) return;
    const std::size_t slot = static_cast<std::size_t>(record.level);

    CachedLogger* cached = find(record.target);
    // Known to be disabled: dropped without waiting for the interpreter lock.
    if (cached && cached->enabled[slot].load(std::memory_order_acquire) == kDisabled) return;

    Gil gil(Gil::kKeepOnWorkers);
    if (!gil) return;
    if (!cached && !(cached = add(record.target))) return report();

    std::int8_t state = cached->enabled[slot].load(std::memory_order_acquire);
    if (state == kUnknown) {
      Ref answer = Ref::steal(entering_python(
          [&] { return PyObject_CallMethod(cached->logger, "isEnabledFor", "i", level); }));
      if (!answer) return report();
      const int truth = PyObject_IsTrue(answer.get());
      if (truth < 0) return report();
      std::int8_t expected = kUnknown;
      // Two threads may ask at once; the first answer is the one kept.
      cached->enabled[slot].compare_exchange_strong(expected, truth ? kEnabled : kDisabled);
      state = cached->enabled[slot].load(std::memory_order_acquire);
    }
    if (state != kEnabled) return;
    forward(cached->logger, cached->name, level, record);
  }

 private:
  CachedLogger* find(std::string_view target) const {
    std::shared_lock lock(mutex_);
    auto it = targets_.find(target);
    return it == targets_.end() ? nullptr : it->second;
  }

  // With the interpreter lock; the cache lock is never held while Python runs.
  // Targets that make the same dotted name share one logger and its answers.
  CachedLogger* add(std::string_view target) {
    std::string name = logger_name(target);
    Ref logger;
    if (!known(name)) {
      logger = Ref::steal(entering_python(
          [&] { return PyObject_CallMethod(logging_.get(), "getLogger", "s", name.c_str()); }));
      if (!logger) return nullptr;
    }
    std::unique_lock lock(mutex_);
    auto [it, inserted] = loggers_.try_emplace(name, nullptr);
    if (inserted) {
      it->second = std::make_unique<CachedLogger>();
      it->second->logger = logger.release();
      it->second->name = std::move(name);
    }
    targets_.try_emplace(std::string(target), it->second.get());
    return it->second.get();
  }

  bool known(const std::string& name) const {
    std::shared_lock lock(mutex_);
    return loggers_.contains(name);
  }

  static void forward(PyObject* logger, const std::string& name, int level,
                      const log::Record& record) {
    Ref pathname = record.file.empty() ? Ref::borrow(Py_None) : text(record.file);
    Ref message = text(record.message);
    Ref py_name = text(name);
    Ref py_level = Ref::steal(PyLong_FromLong(level));
    Ref line = Ref::steal(PyLong_FromUnsignedLong(record.line));
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!pathname || !message || !py_name || !py_level || !line || !no_args) return report();
    Ref made = Ref::steal(entering_python([&] {
      return PyObject_CallMethod(logger, "makeRecord", "OOOOOOOOO", py_name.get(), py_level.get(),
                                 pathname.get(), line.get(), message.get(), no_args.get(), Py_None,
                                 Py_None, Py_None);
    }));
    if (!made) return report();
    Ref handled = Ref::steal(
        entering_python([&] { return PyObject_CallMethod(logger, "handle", "O", made.get()); }));
    if (!handled) return report();
  }

  // A record that cannot be handed over must not take the emitting thread
  // down; Python reports it as unraisable and the record is lost.
  static void report() {
    entering_python([] { PyErr_WriteUnraisable(nullptr); });
  }

  Ref logging_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<CachedLogger>> loggers_;  // by dotted name
  std::unordered_map<std::string, CachedLogger*, TextHash, std::equal_to<>> targets_;
};

LogBridge* g_installed = nullptr;  // the one installed bridge, never destroyed

}  // namespace

void install_log_bridge(Ref logging_module) {
  auto bridge = std::make_unique<LogBridge>(std::move(logging_module));
  LogBridge* installed = bridge.get();
  if (log::install_sink(std::move(bridge))) {
    g_installed = installed;
    // A fork taken while a runtime thread looks up a logger would leave the
    // cache locked in the child for good; the fork waits for the lookup.
    pthread_atfork([] { g_installed->lock_for_fork(); }, [] { g_installed->unlock_in_parent(); },
                   [] { g_installed->unlock_in_child(); });
    log::set_max_level(Level::Debug);
  }
}

}  // namespace solvane::py
