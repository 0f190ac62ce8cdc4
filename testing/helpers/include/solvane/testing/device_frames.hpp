// Frames as a device sends them, which the simulated headband sends too, and
// a log sink that keeps records, for the engine's inbound tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "solvane/engine/frame.hpp"
#include "solvane/log/log.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"

namespace solvane::testing {

// "QRVX" 02 01, length, source, destination, reserved 0, payload, CRC.
inline std::vector<std::uint8_t> device_frame(std::uint8_t source, std::uint8_t destination,
                                              const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f = {'Q', 'R', 'V', 'X', 2, 1};
  // The length goes low byte first, so a 300-byte payload writes 0x2C then 0x01; the header is 11
  // bytes before the payload.
  f.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  f.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  f.push_back(source);
  f.push_back(destination);
  f.push_back(0);
  f.insert(f.end(), payload.begin(), payload.end());
  // The CRC covers header and payload, is computed before it is appended, and is stored low byte
  // first.
  const std::uint16_t crc = engine::crc16_modbus(f);
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

template <class M>
std::vector<std::uint8_t> encoded(const M& m) {
  const auto bytes = proto::encode(m);
  // Copies whatever byte range the encoder returns into a vector that device_frame accepts.
  return {bytes.begin(), bytes.end()};
}

inline std::vector<std::uint8_t> mcu_frame(const proto::McuApp& m) {
  // Destination 1 is the application, the value request frames carry as their source.
  return device_frame(3, 1, encoded(m));
}
inline std::vector<std::uint8_t> bt_frame(const proto::BtApp& m) {
  return device_frame(2, 1, encoded(m));
}

struct LoggedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

// Installed once per test program; tests clear and read it.
class RecordingSink : public log::Sink {
 public:
  static RecordingSink& install() {
    // The function-local static runs this once, also under concurrent first calls; ownership
    // passes to the log, and the raw pointer stays valid as long as the log keeps the sink.
    static RecordingSink* sink = [] {
      auto owned = std::make_unique<RecordingSink>();
      RecordingSink* raw = owned.get();
      log::install_sink(std::move(owned));
      return raw;
    }();
    return *sink;
  }
  // Logging may come from runtime threads, hence the lock.
  void write(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  std::vector<LoggedRecord> take() {
    std::lock_guard lock(mutex_);
    // Empties the store, so the next read sees only later records.
    return std::exchange(records_, {});
  }
  // Unlike take, leaves the records in place.
  bool has(const std::string& target) {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_) {
      if (r.target == target) return true;
    }
    return false;
  }
  // Messages of one target, in order.
  std::vector<std::string> messages(const std::string& target) {
    std::vector<std::string> out;
    // Takes every record, so those of other targets are dropped too.
    for (auto& r : take()) {
      if (r.target == target) out.push_back(r.message);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedRecord> records_;
};

}  // namespace solvane::testing
