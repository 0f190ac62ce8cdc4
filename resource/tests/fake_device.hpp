// A scripted BT chip behind a DevicePort: requests are decoded and answered
// through the inbound road like real notifications, packet and chunk writes
// (the frames that carry file data) are recorded apart, and the upload's
// clock moves only when a test moves it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "solvane/engine/frame.hpp"
#include "solvane/engine/payload.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"
#include "solvane/testing/device_frames.hpp"

namespace solvane::resource::testing {

// The request an envelope carries, for scripts that answer by command.
inline std::int32_t command_of(const proto::AppBt& m) {
  return m.audio_resource ? m.audio_resource->cmd : -1;
}

inline proto::BtApp resp(proto::AudioResourceResp r) {
  proto::BtApp answer;
  answer.audio_resource_resp = std::move(r);
  return answer;
}
inline proto::BtApp resp_state(std::int32_t s) {
  proto::AudioResourceResp r;
  r.state = s;
  return resp(r);
}
inline proto::BtApp bt_error(std::int32_t code) {
  proto::BtApp answer;
  answer.error = code;
  return answer;
}

class FakeDevice : public std::enable_shared_from_this<FakeDevice> {
 public:
  // The answer to a request, without its msg_id; none leaves it unanswered.
  using Answer = std::function<std::optional<proto::BtApp>(const proto::AppBt&)>;

  Answer answer;
  // Fails the write with this text (a write that counts from 0).
  std::function<std::optional<std::string>(std::size_t index)> write_fails;

  static std::shared_ptr<FakeDevice> make(Answer answer = {}) {
    auto device = std::make_shared<FakeDevice>();
    device->answer = std::move(answer);
    return device;
  }

  DevicePort port() {
    auto self = shared_from_this();
    DevicePort p;
    p.write = [self](std::string device_id, engine::Bytes frame,
                     std::stop_token) -> asio::awaitable<engine::WriteOutcome> {
      co_return self->on_frame(std::move(device_id), frame);
    };
    p.now = [self] { return std::chrono::steady_clock::time_point(self->clock.load()); };
    return p;
  }

  void advance(std::chrono::steady_clock::duration d) { clock.store(clock.load() + d); }

  std::vector<proto::AppBt> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<proto::AppBt> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // The commands of the AudioResourceReq requests, in order.
  std::vector<std::int32_t> commands() {
    std::vector<std::int32_t> out;
    for (const auto& m : requests()) out.push_back(command_of(m));
    return out;
  }

  std::atomic<std::chrono::steady_clock::duration> clock{std::chrono::hours(1)};

 private:
  static std::optional<proto::AppBt> decode(const engine::Bytes& frame) {
    auto packet = engine::parse_logged_frame(frame);
    if (!packet || packet->index() != 0) {
      ADD_FAILURE() << "not a frame for the BT chip";
      return std::nullopt;
    }
    return *std::get<engine::App2Bt>(*packet).message;
  }

  engine::WriteOutcome on_frame(std::string device_id, const engine::Bytes& frame) {
    auto message = decode(frame);
    if (!message) return std::unexpected(engine::WriteError{"undecodable frame"});
    const auto& req = message->audio_resource;
    if (req && (req->packet || req->data)) return on_write(std::move(*message));
    std::optional<proto::BtApp> answered;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*message);
      if (answer) answered = answer(*message);
    }
    if (answered) {
      answered->msg_id = message->msg_id;
      engine::receive_device_data(std::move(device_id), solvane::testing::bt_frame(*answered));
    }
    return {};
  }

  engine::WriteOutcome on_write(proto::AppBt message) {
    std::lock_guard lock(mutex_);
    const std::size_t index = writes_.size();
    writes_.push_back(std::move(message));
    if (write_fails) {
      if (auto error = write_fails(index)) return std::unexpected(engine::WriteError{*error});
    }
    return {};
  }

  std::mutex mutex_;
  std::vector<proto::AppBt> requests_;
  std::vector<proto::AppBt> writes_;
};

// A device that takes an upload in windows: UPLOAD_START answers `start`,
// each window is ready at once and accepted whole, the finish completes.
// Catalog pages are one empty page of version 1. Tests replace the answers
// they are about and hand the rest to this one.
inline std::optional<proto::BtApp> cooperative(const proto::AppBt& m,
                                               const proto::AudioResourceResp& start) {
  if (m.get_audio_list_page) {
    proto::BtApp answer;
    answer.audio_resource_list_page.emplace().version = 1;
    return answer;
  }
  switch (command_of(m)) {
    case cmd::UPLOAD_START: return resp(start);
    case cmd::UPLOAD_WINDOW_BEGIN: return resp_state(state::WINDOW_READY);
    case cmd::UPLOAD_WINDOW_COMMIT: {
      const auto& w = *m.audio_resource->window;
      proto::AudioResourceResp r;
      r.state = state::WINDOW_ACCEPTED;
      r.committed_offset = w.start_offset;
      for (auto length : w.packet_lengths) r.committed_offset += length;
      return resp(r);
    }
    case cmd::UPLOAD_FINISH: return resp_state(state::COMPLETED);
    case cmd::UPLOAD_CANCEL: return resp_state(state::CANCELLED);
    case cmd::DELETE: return resp_state(state::DELETED);
    default: return std::nullopt;
  }
}

// Answers `start` to UPLOAD_START, then as a cooperative device, except
// where `override` answers.
inline FakeDevice::Answer device_with(
    proto::AudioResourceResp start,
    std::function<std::optional<proto::BtApp>(const proto::AppBt&)> override = {}) {
  return [start, override](const proto::AppBt& m) -> std::optional<proto::BtApp> {
    if (override) {
      if (auto answer = override(m)) return answer;
    }
    return cooperative(m, start);
  };
}

inline proto::AudioResourceResp windowed_start(std::uint32_t session_id = 7) {
  proto::AudioResourceResp r;
  r.state = state::READY;
  r.session_id = session_id;
  return r;
}

}  // namespace solvane::resource::testing
