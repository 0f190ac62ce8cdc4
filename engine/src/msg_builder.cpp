#include "solvane/engine/msg_builder.hpp"

#include <fmt/format.h>

#include <atomic>

namespace solvane::engine {
namespace {

std::atomic<std::uint32_t> g_next_msg_id{1};

// A builder made once. Its Debug record is written after the static is
// made, never while: the record may enter Python, and a Python thread that
// holds the interpreter lock may be waiting for the static meanwhile.
struct SharedBuilder {
  FrameBuilder builder = frame_builder_unlogged(current_msg_type());
  std::atomic<bool> logged{false};

  const FrameBuilder& get() {
    if (!logged.load(std::memory_order_relaxed) && !logged.exchange(true)) {
      log_frame_builder(builder);
    }
    return builder;
  }
};

const FrameBuilder& mcu_frame_builder() {
  static SharedBuilder shared;
  return shared.get();
}

const FrameBuilder& bt_frame_builder() {
  static SharedBuilder shared;
  return shared.get();
}

// The largest msg_id field: one key byte and a five-byte varint.
constexpr std::size_t kMsgIdFieldMax = 6;

template <class Envelope>
std::expected<void, PayloadTooLarge> check_fits(Envelope& message) {
  message.msg_id = 0;
  const std::size_t worst = proto::encoded_len(message) + kMsgIdFieldMax;
  if (worst > kMaxPayload) return std::unexpected(PayloadTooLarge{worst});
  return {};
}

}  // namespace

std::uint32_t next_msg_id() { return g_next_msg_id.fetch_add(1, std::memory_order_seq_cst); }

std::string PayloadTooLarge::message() const {
  return fmt::format("request too large for one frame: {} bytes of payload, the limit is {}", bytes,
                     kMaxPayload);
}

FrameCommand build_mcu_frame(proto::AppMcu message) {
  const proto::Bytes payload = proto::encode_app_mcu(message);
  return {message.msg_id, encode_frame(mcu_frame_builder(), payload,
                                       static_cast<std::uint8_t>(SolvaneModuleId::MCU))};
}

FrameCommand build_bt_frame(proto::AppBt message) {
  const proto::Bytes payload = proto::encode_app_bt(message);
  return {message.msg_id, encode_frame(bt_frame_builder(), payload,
                                       static_cast<std::uint8_t>(SolvaneModuleId::BT))};
}

std::expected<FrameCommand, PayloadTooLarge> build_mcu_request(proto::AppMcu message) {
  if (auto fits = check_fits(message); !fits) return std::unexpected(fits.error());
  message.msg_id = next_msg_id();
  return build_mcu_frame(std::move(message));
}

std::expected<FrameCommand, PayloadTooLarge> build_bt_request(proto::AppBt message) {
  if (auto fits = check_fits(message); !fits) return std::unexpected(fits.error());
  message.msg_id = next_msg_id();
  return build_bt_frame(std::move(message));
}

}  // namespace solvane::engine
