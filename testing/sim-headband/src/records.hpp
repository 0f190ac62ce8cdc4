// The MCU's sleep-record side of the simulated headband: the record list
// (filtered by state), chunked reads, removal and the sync confirmation. It
// takes decoded requests and gives answers; the headband frames and sends.
//
// Thread-safe: requests arrive on platform threads, controls on the test's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "solvane/proto/messages.hpp"
#include "solvane/sim_headband/records.hpp"

namespace solvane::sim_headband::detail {

class Records {
 public:
  // The most a read answers with, whatever length is asked for.
  static constexpr std::uint32_t kMaxChunk = 1024;

  // Replaces a record of the same id. Throws std::invalid_argument for
  // record id 0 or a list that would no longer fit one frame.
  void store(SleepRecord record);
  // The answer to one request (message id left 0): a body, or an error code
  // when the device cannot follow it.
  proto::McuApp answer(const proto::SleepRecordReq& request);

  std::vector<proto::RecordEntry> entries() const;
  std::optional<std::vector<std::uint8_t>> file(std::uint32_t record_id) const;
  std::vector<std::uint32_t> deleted() const;
  std::vector<std::uint32_t> confirmed() const;

 private:
  proto::McuApp list(const proto::RecordListReq& request) const;
  proto::McuApp open(const proto::RecordOpenReq& request) const;
  proto::McuApp read(const proto::RecordReadReq& request) const;
  proto::McuApp remove(const proto::RecordRemoveReq& request);
  proto::McuApp confirm(const proto::RecordSyncCompleteReq& request);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, SleepRecord> records_;  // by id: the list's order
  std::vector<std::uint32_t> deleted_;
  std::vector<std::uint32_t> confirmed_;  // each id once, in order of confirmation
};

}  // namespace solvane::sim_headband::detail
