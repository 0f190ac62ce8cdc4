#include "solvane/engine/reassembly.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "solvane/engine/dispatch.hpp"
#include "solvane/engine/frame.hpp"

namespace solvane::engine {
namespace {

struct DeviceReceiveState {
  std::string device_id;
  std::vector<std::uint8_t> header_prefix;
  std::vector<std::uint8_t> buffer;  // capacity MAX_RECEIVE_BUFFER, never more
  std::size_t header_len = 0;
  std::size_t expected_len = 0;  // 0 while no frame is located
  std::uint8_t builder_type = 0;
  std::uint8_t header_version = 2;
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
void cut_frames(DeviceReceiveState& s, std::vector<CutFrame>& frames) {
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
        // Can never fit the buffer: a false prefix. Waiting for it would
        // stall every later frame until an overflow.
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
      frames.push_back({at[s.header_len - 3], at[s.header_len - 2],
                        std::vector<std::uint8_t>(at + s.header_len, at + body)});
    }
    pos += s.expected_len;
    s.expected_len = 0;
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Cuts the chunk's frames under the lock; dispatches them after it.
void process_chunk(const std::string& device_id, std::vector<std::uint8_t>& data,
                   std::vector<CutFrame>& frames) {
  frames.clear();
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
        s.buffer.clear();
        s.expected_len = 0;
        continue;
      }
      const std::size_t n = std::min(room, data.size() - at);
      s.buffer.insert(s.buffer.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      cut_frames(s, frames);
    }
  }
  for (const CutFrame& f : frames)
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
  std::vector<CutFrame> frames;
  process_chunk(device_id, data, frames);
  while (!t_queued.empty()) {
    auto [queued_id, queued_data] = std::move(t_queued.front());
    t_queued.pop_front();
    process_chunk(queued_id, queued_data, frames);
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
