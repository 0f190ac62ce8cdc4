// The process-wide log facade. Records below the maximum level are dropped
// before they are formatted; one sink, installed once per process, receives
// the rest (the Python module installs its bridge into `logging`).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace solvane::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;  // emitting module path, e.g. "solvane_sdk::proto::packet_log"
  std::string_view file;    // source file of the statement, may be empty
  std::uint32_t line;       // 0 when unknown
  std::string_view message;
};

// Receives records from any thread; must be safe to call concurrently.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  // Whether a record of `level` from `target` may reach the destination;
  // false only when it is known to be dropped there.
  virtual bool wants(Level level, std::string_view target) const {
    (void)level;
    (void)target;
    return true;
  }
};

// Installs the process's sink once. Returns false, dropping `sink`, when one
// is already installed; concurrent callers wait for the first to finish.
bool install_sink(std::unique_ptr<Sink> sink);

// Records of a level above this one are never produced. Starts at Off.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return level != Level::Off && level <= max_level(); }
// enabled(level), and the sink does not drop such records of `target`: for
// records that are costly to build.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message);

}  // namespace solvane::log

// SOLVANE_LOG(Level::Info, "solvane_sdk::proto::packet_log", "TX {}", text)
#define SOLVANE_LOG(level, target, ...)                                                     \
  do {                                                                                      \
    if (::solvane::log::enabled(level)) {                                                   \
      ::solvane::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    }                                                                                       \
  } while (0)
