#include "solvane/engine/reassembly.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "dispatch.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/log/log.hpp"

namespace solvane::engine {
namespace {

constexpr const char* kTarget = "solvane_sdk::model::device";

struct DeviceReceiveState {
  std::string device_id;
  std::vector<std::uint8_t> header_prefix;
  std::vector<std::uint8_t> buffer;  // capacity MAX_RECEIVE_BUFFER, never more
  std::size_t header_len = 0;
  std::size_t expected_len = 0;  // 0 while no frame is located
  std::uint8_t builder_type = 0;
  std::uint8_t header_version = 2;
  std::uint64_t consumed = 0;  // stream offset of buffer[0]
  // No record for an oversized frame that starts before this stream offset:
  // it lies within the bytes of one already reported.
  std::uint64_t quiet_until = 0;
};

// The prefix the frame builder writes for the family (without its Debug
// record): magic, header version 2, project ID, and 0x02 again for the
// families other than Solvane.
DeviceReceiveState new_state(const std::string& device_id) {
  const std::uint8_t family = current_msg_type();
  DeviceReceiveState s;
  s.device_id = device_id;
  s.header_prefix = {'Q', 'R', 'V', 'X', 2, family == kFamilySolvane ? std::uint8_t{1} : family};
  if (family != kFamilySolvane) s.header_prefix.push_back(2);
  s.buffer.reserve(MAX_RECEIVE_BUFFER);
  // Prefix, 16-bit length, source, destination, reserved.
  s.header_len = s.header_prefix.size() + 5;
  s.builder_type = family;
  s.header_version = 2;
  return s;
}

struct Receivers {
  std::mutex mutex;  // plain, not reentrant
  std::map<std::string, DeviceReceiveState, std::less<>> states;
};

Receivers& DEVICE_RECEIVERS() {
  static auto* receivers = new Receivers();  // never destroyed
  return *receivers;
}

struct CutFrame {
  std::uint8_t source;
  std::uint8_t destination;
  std::vector<std::uint8_t> payload;
};

// Bytes lost without a frame handed on, collected under the lock and
// logged after it: the log bridge enters Python.
struct Drop {
  enum Kind { OversizedFrame, BufferFull } kind;
  std::size_t bytes;  // the frame's announced length, or the bytes emptied
};

struct Cut {
  std::vector<CutFrame> frames;
  std::vector<Drop> drops;
  void clear() {
    frames.clear();
    drops.clear();
  }
};

std::size_t find_prefix(const std::uint8_t* data, std::size_t size,
                        const std::vector<std::uint8_t>& prefix) {
  const std::size_t n = prefix.size();
  if (size < n) return size;
  const std::uint8_t* end = data + (size - n + 1);
  for (const std::uint8_t* p = data; p < end;) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, prefix[0], end - p));
    if (p == nullptr) break;
    if (std::memcmp(p, prefix.data(), n) == 0) return p - data;
    ++p;
  }
  return size;
}

// Length of the longest tail of `data` that begins the prefix: a prefix
// split across two chunks must survive the first.
std::size_t partial_prefix_tail(const std::uint8_t* data, std::size_t size,
                                const std::vector<std::uint8_t>& prefix) {
  for (std::size_t len = std::min(size, prefix.size() - 1); len > 0; --len) {
    if (std::memcmp(data + size - len, prefix.data(), len) == 0) return len;
  }
  return 0;
}

std::uint16_t read_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Cuts every complete frame out of the buffer. Works with a read offset and
// compacts once at the end, so a chunk of many frames costs one move.
void cut_frames(DeviceReceiveState& s, Cut& cut) {
  std::vector<std::uint8_t>& buf = s.buffer;
  const std::size_t prefix_len = s.header_prefix.size();
  std::size_t pos = 0;
  while (buf.size() - pos > s.header_len) {
    const std::uint8_t* at = buf.data() + pos;
    const std::size_t avail = buf.size() - pos;
    if (s.expected_len == 0) {
      const std::size_t k = find_prefix(at, avail, s.header_prefix);
      if (k == avail) {
        pos = buf.size() - partial_prefix_tail(at, avail, s.header_prefix);
        break;
      }
      pos += k;
      at += k;
      if (buf.size() - pos < s.header_len) break;
      const std::size_t expected = s.header_len + read_le16(at + prefix_len) + 2;
      if (expected > MAX_RECEIVE_BUFFER) {
        // Can never fit the buffer: skipped like a false prefix (waiting for
        // it would stall every later frame until an overflow), and its
        // bytes go as junk. Reported once per frame: prefixes among its own
        // bytes, or a run of false ones, would otherwise flood the log. So a
        // frame dropped within the bytes a dropped one announced shares that
        // one's record, even a real answer there (the first frame's tail was
        // lost with notifications, or its header was a stray one).
        const std::uint64_t offset = s.consumed + pos;
        if (offset >= s.quiet_until) {
          cut.drops.push_back({Drop::OversizedFrame, expected});
          s.quiet_until = offset + expected;
        }
        pos += prefix_len;
        continue;
      }
      s.expected_len = expected;
    }
    if (buf.size() - pos < s.expected_len) break;
    const std::size_t body = s.expected_len - 2;
    if (crc16_modbus({at, body}) != read_le16(at + body)) {
      pos += prefix_len;  // search again just after the false prefix
      s.expected_len = 0;
      continue;
    }
    if (s.header_version == 2 && s.builder_type != kFamilyKavet) {
      cut.frames.push_back({at[s.header_len - 3], at[s.header_len - 2],
                            std::vector<std::uint8_t>(at + s.header_len, at + body)});
    }
    pos += s.expected_len;
    s.expected_len = 0;
  }
  s.consumed += pos;
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
}

void log_drop(const std::string& device_id, const Drop& drop) {
  if (drop.kind == Drop::OversizedFrame) {
    SOLVANE_LOG(log::Level::Warn, kTarget,
                "Dropped a frame announcing {} bytes, more than the {}-byte receive buffer "
                "device={}",
                drop.bytes, MAX_RECEIVE_BUFFER, device_id);
  } else {
    SOLVANE_LOG(log::Level::Warn, kTarget,
                "Dropped {} bytes without a frame, the {}-byte receive buffer is full device={}",
                drop.bytes, MAX_RECEIVE_BUFFER, device_id);
  }
}

// Cuts the chunk's frames under the lock; logs its drops and dispatches
// its frames after it.
void process_chunk(const std::string& device_id, std::vector<std::uint8_t>& data, Cut& cut) {
  cut.clear();
  {
    Receivers& receivers = DEVICE_RECEIVERS();
    std::lock_guard lock(receivers.mutex);
    auto it = receivers.states.find(device_id);
    if (it == receivers.states.end()) {
      it = receivers.states.emplace(device_id, new_state(device_id)).first;
    }
    DeviceReceiveState& s = it->second;
    // A chunk larger than the room left (did_receive_data may hand in many
    // frames at once) goes in slice by slice, cutting frames after each, so
    // the buffer stays bounded without dropping the valid frames it holds.
    // After a cut the buffer holds at most one incomplete frame, which fits,
    // so there is always room for the next slice.
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t room = MAX_RECEIVE_BUFFER - s.buffer.size();
      if (room == 0) {
        cut.drops.push_back({Drop::BufferFull, s.buffer.size()});
        s.consumed += s.buffer.size();
        s.buffer.clear();
        s.expected_len = 0;
        continue;
      }
      const std::size_t n = std::min(room, data.size() - at);
      s.buffer.insert(s.buffer.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      cut_frames(s, cut);
    }
  }
  for (const Drop& drop : cut.drops) log_drop(device_id, drop);
  for (const CutFrame& f : cut.frames)
    handle_device_frame(device_id, f.source, f.destination, f.payload);
}

// Chunks handed in by callbacks running on this thread; the outermost call
// drains them after its own frames.
thread_local bool t_receiving = false;
thread_local std::deque<std::pair<std::string, std::vector<std::uint8_t>>> t_queued;

}  // namespace

void receive_device_data(std::string device_id, std::vector<std::uint8_t> data) {
  if (t_receiving) {
    t_queued.emplace_back(std::move(device_id), std::move(data));
    return;
  }
  t_receiving = true;
  struct Done {
    ~Done() {
      t_receiving = false;
      t_queued.clear();
    }
  } done;
  Cut cut;
  process_chunk(device_id, data, cut);
  while (!t_queued.empty()) {
    auto [queued_id, queued_data] = std::move(t_queued.front());
    t_queued.pop_front();
    process_chunk(queued_id, queued_data, cut);
  }
}

void reset_device_receive_state(std::string_view device_id,
                                std::optional<std::string_view> address_text) {
  Receivers& receivers = DEVICE_RECEIVERS();
  std::lock_guard lock(receivers.mutex);
  if (auto it = receivers.states.find(device_id); it != receivers.states.end()) {
    receivers.states.erase(it);
  }
  if (address_text) {
    if (auto it = receivers.states.find(*address_text); it != receivers.states.end()) {
      receivers.states.erase(it);
    }
  }
}

}  // namespace solvane::engine
