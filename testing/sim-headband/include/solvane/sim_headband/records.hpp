// Sleep records as the simulated headband's MCU keeps them: a list entry and
// the record container file, and a plausible night to fill a headband with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "solvane/proto/messages.hpp"

namespace solvane::sim_headband {

struct SleepRecord {
  proto::RecordEntry entry;
  std::vector<std::uint8_t> file;
};

// What a device reports as a file's content CRC: the CRC-32 of every byte
// before the trailer's 32 (of all of them in a shorter file).
std::uint32_t record_content_crc(std::span<const std::uint8_t> file);

// A stored record around `file`: its entry (READY, the given id and start
// time) carries the file's size and content CRC.
SleepRecord record_of(std::uint32_t record_id, std::uint64_t start_time_ms,
                      std::vector<std::uint8_t> file);

struct NightSpec {
  std::uint32_t record_id = 1;
  std::uint64_t start_time_ms = 1'700'000'000'000;
  std::uint32_t minutes = 420;
  std::uint32_t period_s = 30;  // of every metric series
  std::string serial = "SN0001";
  std::string firmware = "FW1.2.3";
};

// One night's record, well formed: heart rate (16-bit, with the samples of
// a pause marked invalid), SpO2, HRV and sleep stage series in blocks that
// fit a frame, state transition events around one pause, and a summary whose
// stage times add up to the stage series. The same spec gives the same bytes.
SleepRecord plausible_record(const NightSpec& spec);

}  // namespace solvane::sim_headband
