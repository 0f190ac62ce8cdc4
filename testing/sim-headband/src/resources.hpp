// The BT chip's resource side of the simulated headband: the audio and UI
// catalogs with paging, audio uploads in windows (checked by CRC-32) or in
// chunks, checked by MD5 and SHA-256 at the end, delete and cancel, and
// packets lost on demand. It takes decoded requests and gives answers; the
// headband does the framing and the sending.
//
// Thread-safe: requests arrive on platform threads, controls on the test's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "solvane/proto/messages.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::sim_headband::detail {

class Resources {
 public:
  // A packet or a chunk of an upload (an audio resource request without a
  // command): never answered, and never takes a queued answer.
  static bool is_data(const proto::AppBt& request);
  // Whether answer() handles the request.
  static bool handles(const proto::AppBt& request);

  void take_data(const proto::AudioResourceReq& request);
  // The answer to a request that handles() accepts, without its message id.
  proto::BtApp answer(const proto::AppBt& request);

  void set_audio_catalog(std::vector<proto::AudioResourceInfo> resources,
                         std::optional<std::uint32_t> version);
  void set_ui_catalog(std::vector<proto::UiResourceInfo> resources,
                      std::optional<std::uint32_t> version);
  proto::AudioResourceList audio_catalog() const;
  void set_switches(AudioSwitches switches);
  void lose_packets(std::vector<std::uint32_t> indexes, bool every_attempt);
  std::optional<Bytes> stored(std::uint32_t resource_id) const;

 private:
  struct Upload {
    proto::AudioResourceReq start;           // what UPLOAD_START announced
    std::uint32_t session_id = 0;            // 0: chunks
    Bytes file;                              // committed windows, or the chunks in order
    bool broken = false;                     // a chunk out of place: finishing fails
    std::optional<proto::OtaWindow> window;  // begun, not yet accepted
    std::vector<std::optional<Bytes>> packets;
    std::optional<std::uint32_t> accepted_window;
  };
  struct Loss {
    std::vector<std::uint32_t> indexes;
    bool every_attempt = false;
    // (session, window) it is bound to when the next window begins
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window;
    std::set<std::uint32_t> lost_once;
  };

  proto::BtApp start_upload(const proto::AudioResourceReq& request);
  proto::BtApp begin_window(const proto::AudioResourceReq& request);
  proto::BtApp commit_window(const proto::AudioResourceReq& request);
  proto::BtApp finish_upload(const proto::AudioResourceReq& request);
  proto::BtApp delete_resource(const proto::AudioResourceReq& request);
  proto::BtApp audio_page(const proto::ResourceListPageRequest& request);
  proto::BtApp ui_page(const proto::ResourceListPageRequest& request);
  // The open upload the request names, or nothing.
  Upload* upload_of(const proto::AudioResourceReq& request);
  std::uint32_t free_bytes() const;

  mutable std::mutex mutex_;
  std::vector<proto::AudioResourceInfo> audio_;
  std::uint32_t audio_version_ = 1;
  std::vector<proto::UiResourceInfo> ui_;
  std::uint32_t ui_version_ = 1;
  AudioSwitches switches_;
  std::optional<Upload> upload_;
  std::uint32_t next_session_ = 1;
  std::optional<Loss> loss_;
  std::map<std::uint32_t, Bytes> stored_;
};

}  // namespace solvane::sim_headband::detail
