// Per-device frame reassembly: bytes from a device arrive in arbitrary
// chunks; each device's buffer is searched for the family's header prefix,
// complete frames are checked (CRC-16/MODBUS) and handed to the inbound
// dispatch in stream order.
//
// Threading: called from runtime workers (BLE notifications) and Python
// threads (did_receive_data). One lock guards every device's state; it is
// released before any frame is dispatched, so callbacks run without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::engine {

inline constexpr std::size_t MAX_RECEIVE_BUFFER = 10240;

// Appends the chunk to the device's buffer and dispatches every complete,
// checked frame. Never fails: malformed input only loses bytes. The buffer
// never holds more than MAX_RECEIVE_BUFFER bytes; a larger chunk is taken in
// slices. A frame announcing more than the buffer holds is skipped, and a
// buffer that fills up without a frame is emptied; each such loss is logged
// once at Warn under solvane_sdk::model::device (a frame skipped within the
// bytes a skipped one announced shares that one's record). Called again from
// inside a callback (or a log handler) on the same thread, the chunk is
// queued and processed after the outer call's frames, in order.
void receive_device_data(std::string device_id, std::vector<std::uint8_t> data);

// Forgets what was buffered for the device, so a partial frame of an old
// connection cannot swallow the first bytes of the next. The device link
// calls it on connect and disconnect. Buffers are keyed by the text the
// bytes came in under: the formatted address for notifications, the
// caller's text for bytes handed in directly; both go when they differ.
void reset_device_receive_state(std::string_view device_id,
                                std::optional<std::string_view> address_text = std::nullopt);

}  // namespace solvane::engine
