#include "solvane/resource/upload.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "exchange.hpp"
#include "requests.hpp"
#include "solvane/proto/enum_text.hpp"
#include "solvane/proto/json/message_writers.hpp"
#include "solvane/resource/audio_catalog.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/support/fork_gate.hpp"
#include "solvane/support/hex.hpp"
#include "window_plan.hpp"

namespace solvane::resource {
namespace {

using Clock = std::chrono::steady_clock;
using Error = AudioUploadError;

constexpr auto kUploadDeadline = std::chrono::seconds(600);
constexpr int kWindowAttempts = 6;
// Transfer reports stop at 0.9: the device still verifies and finishes.
constexpr double kTransferShare = 0.9;
constexpr std::uint32_t kCatalogPageSize = 4;

template <class Kind>
std::unexpected<Error> fail(Kind kind) {
  return std::unexpected(Error{std::move(kind)});
}

void report(const ProgressReporter& progress, double fraction, const char* state,
            std::string message) {
  if (progress) progress(UploadProgress{fraction, state, std::move(message)});
}

void report_transferred(const ProgressReporter& progress, std::uint64_t offset,
                        std::uint64_t size) {
  // This order of evaluation makes a 1-byte file report exactly 0.9.
  const double fraction =
      std::min(1.0, (kTransferShare * static_cast<double>(offset)) / static_cast<double>(size));
  report(progress, fraction, "transferring", fmt::format("Transferred {}/{} bytes", offset, size));
}

void report_completed(const ProgressReporter& progress) {
  report(progress, 1.0, "completed", "Audio resource uploaded");
}

// Lower-case hex of the digest of the whole file. Hashed a piece at a time,
// each call inside the fork gate: a fork waits for one piece, not the file.
std::string hex_digest(const EVP_MD* (*md)(), std::span<const std::uint8_t> data) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = nullptr;
  bool fine = false;
  {
    std::shared_lock gate(support::fork_gate());
    context = EVP_MD_CTX_new();
    fine = context && EVP_DigestInit_ex(context, md(), nullptr) == 1;
  }
  for (std::size_t at = 0; fine && at < data.size(); at += kPiece) {
    const std::span<const std::uint8_t> piece =
        data.subspan(at, std::min(kPiece, data.size() - at));
    std::shared_lock gate(support::fork_gate());
    fine = EVP_DigestUpdate(context, piece.data(), piece.size()) == 1;
  }
  {
    std::shared_lock gate(support::fork_gate());
    fine = fine && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
  }
  if (!fine) return {};
  return support::lower_hex_text({digest, length});
}

std::uint64_t furthest(const proto::AudioResourceResp& answer) {
  return std::max(answer.offset, answer.committed_offset);
}

std::unexpected<Error> unexpected_state(std::int32_t state) {
  return fail(Error::UnexpectedTransferState{
      fmt::to_string(proto::enum_text(proto::ResourceTransferState::descriptor(), state))});
}

// What the steps of one transfer share.
struct Transfer {
  const DevicePort& port;
  const std::string& device_id;
  std::span<const std::uint8_t> data;
  const AudioUploadParams& params;
  const std::atomic<bool>& cancel;
  const ProgressReporter& progress;
  UploadSlots& slots;
  Clock::time_point deadline{};

  std::uint64_t size() const { return data.size(); }

  // Looked at before each window and each chunk.
  std::optional<Error> stopped() const {
    if (cancel.load()) return Error{Error::UploadCancelled{}};
    if (port.now() > deadline) return Error{Error::UploadTimedOut{}};
    return std::nullopt;
  }

  proto::AudioResourceReq request(std::int32_t command) const {
    proto::AudioResourceReq req;
    req.cmd = command;
    req.type = params.resource_type;
    req.resource_id = slots.resource_id;
    req.session_id = slots.session_id;
    return req;
  }

  // Written with response but not answered: the commit tells what arrived.
  // With nothing to wait for, a write that timed out has failed too.
  asio::awaitable<AudioResult<void>> write(proto::AppBt message) const {
    auto command = frame_for_bt(std::move(message));
    if (!command) co_return std::unexpected(std::move(command.error()));
    auto written = co_await port.write(device_id, std::move(command->frame), {});
    if (!written) co_return fail(Error::BleWriteFailed{std::move(written.error().message)});
    co_return AudioResult<void>{};
  }
};

asio::awaitable<AudioResult<proto::AudioResourceResp>> complete(const Transfer& t) {
  auto finished = co_await finish_audio_upload(t.port, t.device_id, t.slots.resource_id,
                                               t.params.resource_type);
  if (finished) report_completed(t.progress);
  co_return finished;
}

// The packets of one window and its commit, until the device has them all.
// A NEED_RETRANSMIT answer names what arrived; only the rest is sent again.
asio::awaitable<AudioResult<proto::AudioResourceResp>> send_window(
    const Transfer& t, const Window& window, proto::AudioResourceResp latest) {
  for (int attempt = 0;; ++attempt) {
    if (t.cancel.load()) co_return fail(Error::UploadCancelled{});
    const bool selective = latest.state == state::NEED_RETRANSMIT;
    for (std::uint32_t i : packets_to_send(window, selective, latest.received_bitmap)) {
      const Packet& packet = window.packets[i];
      proto::AppBt message;
      auto& req = message.audio_resource.emplace(t.request(cmd::NONE));
      auto& body = req.packet.emplace();
      body.window_id = window.id;
      body.packet_index = i;
      body.offset = packet.offset;
      const auto bytes = t.data.subspan(packet.offset, packet.length);
      body.data.assign(bytes.begin(), bytes.end());
      if (auto written = co_await t.write(std::move(message)); !written) {
        co_return std::unexpected(std::move(written.error()));
      }
    }
    // At most 32 packet lengths: always fits one frame.
    auto commit = *build_audio_window_request(t.slots.session_id, t.slots.resource_id,
                                              t.params.resource_type, ota_window(window));
    auto answer =
        resource_response(co_await ask_bt(t.port, t.device_id, std::move(commit), kStepTimeout));
    if (!answer) co_return answer;
    latest = std::move(*answer);
    if (latest.state != state::NEED_RETRANSMIT) co_return latest;
    // A bitmap that marks everything received yet asks again would loop.
    if (all_received(window, latest.received_bitmap) || attempt == kWindowAttempts - 1) {
      co_return fail(Error::RetransmitLimit{});
    }
  }
}

asio::awaitable<AudioResult<proto::AudioResourceResp>> send_windows(
    const Transfer& t, const proto::AudioResourceResp& start) {
  const WindowPlan plan = plan_windows(start, t.params.chunk_size);
  const std::uint64_t size = t.size();
  // Resumes where the device says it stands.
  std::uint32_t offset = std::max(start.offset, start.committed_offset);
  std::uint32_t window_id = start.window_id + 1;
  if (offset == size) co_return co_await complete(t);
  for (;;) {
    if (offset >= size) {
      co_return fail(Error::UnexpectedTransferState{"window transfer ended before completion"});
    }
    if (auto stop = t.stopped()) co_return std::unexpected(std::move(*stop));
    const Window window = cut_window(plan, t.data, offset, window_id);

    auto begin = t.request(cmd::UPLOAD_WINDOW_BEGIN);
    begin.window = ota_window(window);
    auto ready =
        co_await send_audio_resource_request(t.port, t.device_id, std::move(begin), kStepTimeout);
    if (!ready) co_return ready;
    if (ready->state != state::WINDOW_READY && ready->state != state::READY) {
      if (ready->state == state::FAILED) co_return fail(Error::TransferFailed{});
      if (furthest(*ready) > size) co_return fail(Error::OffsetBeyondFile{furthest(*ready), size});
      co_return unexpected_state(ready->state);
    }

    auto committed = co_await send_window(t, window, std::move(*ready));
    if (!committed) co_return committed;
    if (committed->state == state::FAILED) co_return fail(Error::TransferFailed{});
    if (furthest(*committed) > size) {
      co_return fail(Error::OffsetBeyondFile{furthest(*committed), size});
    }
    if (committed->state == state::COMPLETED) {
      report_completed(t.progress);
      co_return committed;
    }
    if (committed->state != state::WINDOW_ACCEPTED && committed->state != state::VERIFYING) {
      co_return unexpected_state(committed->state);
    }
    // The device may have kept less than the window; it says how much.
    offset = committed->committed_offset > window.start ? committed->committed_offset : window.end;
    report_transferred(t.progress, offset, size);
    ++window_id;
    if (window.final) co_return co_await complete(t);
  }
}

// Firmware without windows takes the file as plain chunks in order.
asio::awaitable<AudioResult<proto::AudioResourceResp>> send_chunks(
    const Transfer& t, const proto::AudioResourceResp& start) {
  const std::uint64_t size = t.size();
  const std::uint64_t step = std::max<std::uint64_t>(t.params.chunk_size, 1);
  std::uint64_t offset = start.offset;
  while (offset < size) {
    if (auto stop = t.stopped()) co_return std::unexpected(std::move(*stop));
    const std::uint64_t end = size - offset <= step ? size : offset + step;
    proto::AppBt message;
    auto& req = message.audio_resource.emplace();
    req.cmd = cmd::NONE;
    req.type = t.params.resource_type;
    req.resource_id = t.slots.resource_id;
    auto& chunk = req.data.emplace();
    chunk.offset = static_cast<std::uint32_t>(offset);
    const auto bytes = t.data.subspan(offset, end - offset);
    chunk.data.assign(bytes.begin(), bytes.end());
    chunk.finished = end == size;
    if (auto written = co_await t.write(std::move(message)); !written) {
      co_return std::unexpected(std::move(written.error()));
    }
    offset = end;
    report_transferred(t.progress, offset, size);
  }
  co_return co_await complete(t);
}

// The signals of each device's running upload, reached through
// active_uploads().
struct ActiveUploads {
  std::mutex mutex;
  std::unordered_map<std::string, UploadHandle> running;
};

// Never destroyed: an upload may still be running while the process exits.
ActiveUploads* g_uploads = nullptr;  // set once, before the fork handlers exist

// A fork child runs none of the parent's uploads: were their entries kept,
// each device that had one would refuse every upload of the child for good.
// The lock is held across the fork, so the child's copy is never caught
// mid-change. It is a leaf lock (nothing else is taken under it), so this
// handler's place among the others cannot deadlock a fork.
//
// A fork made from Python waits here holding the interpreter lock, so nothing
// done under the table's lock may need that lock: no call into Python or its
// allocator, no log record (the sink may hand it to Python), no release of a
// Python object.
void lock_uploads_for_fork() { g_uploads->mutex.lock(); }
void unlock_uploads_in_parent() { g_uploads->mutex.unlock(); }
void forget_uploads_in_child() {
  // The handles are plain flags, shared with the parent's frozen tasks:
  // letting go of them here only counts down.
  g_uploads->running.clear();
  g_uploads->mutex.unlock();
}

ActiveUploads& active_uploads() {
  static const bool created = [] {
    g_uploads = new ActiveUploads;
    pthread_atfork(lock_uploads_for_fork, unlock_uploads_in_parent, forget_uploads_in_child);
    return true;
  }();
  (void)created;
  return *g_uploads;
}

enum class Admission { Admitted, Busy, Abandoned };

// Lookup and insert under one lock, so two uploads started at once for one
// device cannot both get in. Abandonment is set under the same lock: an
// upload abandoned before it got here is never admitted, where it would
// keep the device from the next upload until the runtime drops it.
Admission admit(const std::string& device_id, const UploadHandle& handle) {
  ActiveUploads& uploads = active_uploads();
  std::lock_guard lock(uploads.mutex);
  if (handle->abandoned.load()) return Admission::Abandoned;
  return uploads.running.try_emplace(device_id, handle).second ? Admission::Admitted
                                                               : Admission::Busy;
}

// The admitted upload's entry. Released when the upload ends, and also when
// its coroutine frame is destroyed unfinished (Python cancelled the
// awaitable): otherwise the device would refuse every later upload. Erases
// only its own entry.
class ActiveEntry {
 public:
  ActiveEntry(std::string device_id, UploadHandle handle)
      : device_id_(std::move(device_id)), handle_(std::move(handle)) {}
  ActiveEntry(const ActiveEntry&) = delete;
  ActiveEntry& operator=(const ActiveEntry&) = delete;
  ~ActiveEntry() { release(); }

  void release() {
    if (!handle_) return;
    ActiveUploads& uploads = active_uploads();
    std::lock_guard lock(uploads.mutex);
    auto it = uploads.running.find(device_id_);
    if (it != uploads.running.end() && it->second == handle_) uploads.running.erase(it);
    handle_.reset();
  }

 private:
  std::string device_id_;
  UploadHandle handle_;
};

// The device as one upload reaches it: once the upload is abandoned, a
// request or a packet write that has not begun is refused, whichever step
// it comes from. Checks in the steps alone would not do: a request's write
// runs as a task of its own, which may begin after its step went on.
DevicePort abandonable(const DevicePort& port, const UploadHandle& handle) {
  DevicePort guarded;
  guarded.write = [write = port.write, handle](
                      std::string device_id, engine::Bytes frame,
                      std::stop_token answered) -> asio::awaitable<engine::WriteOutcome> {
    if (handle->abandoned.load()) {
      co_return std::unexpected(engine::WriteError{"audio upload was abandoned"});
    }
    co_return co_await write(std::move(device_id), std::move(frame), std::move(answered));
  };
  guarded.now = port.now;
  return guarded;
}

// No report once the upload is abandoned.
ProgressReporter abandonable(ProgressReporter progress, const UploadHandle& handle) {
  if (!progress) return {};
  return [progress = std::move(progress), handle](const UploadProgress& report) {
    if (!handle->abandoned.load()) progress(report);
  };
}

// {"response":..,"catalog":..,"catalog_error":..}
TextResult upload_result_json(const proto::AudioResourceResp& response,
                              const AudioResult<AudioCatalog>& catalog) {
  std::string out;
  proto::json::ObjectWriter w(out);
  w.key("response");
  if (auto written = proto::json::audio_resource_resp_to_json(response, out); !written) {
    return std::unexpected(written.error().message());
  }
  std::optional<std::string> catalog_json;
  std::optional<std::string> catalog_error;
  if (catalog) {
    // The upload succeeded; a catalog that cannot be written is reported
    // like one that could not be read.
    auto text = write_resource_list_json(*catalog);
    if (text) {
      catalog_json = std::move(*text);
    } else {
      catalog_error = std::move(text.error());
    }
  } else {
    catalog_error = catalog.error().message();
  }
  w.key("catalog");
  out += catalog_json ? *catalog_json : "null";
  w.key("catalog_error");
  if (catalog_error) {
    proto::json::append_string(out, *catalog_error);
  } else {
    out += "null";
  }
  w.close();
  return out;
}

}  // namespace

asio::awaitable<AudioResult<proto::AudioResourceResp>> transfer_audio_resource(
    const DevicePort& port, std::string device_id, std::span<const std::uint8_t> data,
    const AudioUploadParams& params, const std::atomic<bool>& cancel,
    const ProgressReporter& progress, UploadSlots& slots) {
  slots.resource_id = params.resource_id;
  if (data.empty()) co_return fail(Error::EmptyFile{});
  if (data.size() > std::numeric_limits<std::uint32_t>::max())
    co_return fail(Error::FileTooLarge{});
  if (params.resource_type == 0) co_return fail(Error::InvalidResourceType{});
  report(progress, 0.0, "preparing", "Preparing audio resource");

  // Hashing a large file takes a while: off the io threads.
  auto [md5, sha256] = co_await runtime::run_blocking([data] {
    return std::pair{hex_digest(EVP_md5, data), hex_digest(EVP_sha256, data)};
  });

  Transfer t{port, device_id, data, params, cancel, progress, slots};
  proto::AudioResourceReq start;
  start.cmd = cmd::UPLOAD_START;
  start.type = params.resource_type;
  start.resource_id = slots.resource_id;
  start.file_size = static_cast<std::uint32_t>(data.size());
  start.file_md5 = std::move(md5);
  start.display_name = params.display_name;
  start.relaxation_seconds = params.relaxation_seconds;
  start.entrainment_seconds = params.entrainment_seconds;
  start.stabilization_seconds = params.stabilization_seconds;
  start.wakeup_seconds = params.wakeup_seconds;
  start.file_sha256 = std::move(sha256);
  auto started =
      co_await send_audio_resource_request(port, device_id, std::move(start), kStepTimeout);
  if (!started) co_return started;
  slots.session_id = started->session_id;
  if (started->resource_id != 0) slots.resource_id = started->resource_id;

  if (started->state == state::FAILED) co_return fail(Error::TransferFailed{});
  if (furthest(*started) > data.size()) {
    co_return fail(Error::OffsetBeyondFile{furthest(*started), data.size()});
  }
  if (started->state == state::COMPLETED) {
    report_completed(progress);
    co_return started;
  }
  if (started->state != state::READY && started->state != state::RECEIVING) {
    co_return unexpected_state(started->state);
  }

  t.deadline = port.now() + kUploadDeadline;
  if (slots.session_id != 0) co_return co_await send_windows(t, *started);
  co_return co_await send_chunks(t, *started);
}

asio::awaitable<TextResult> upload_audio_resource(const DevicePort& device, std::string device_id,
                                                  std::vector<std::uint8_t> data,
                                                  AudioUploadParams params,
                                                  ProgressReporter reporter, UploadHandle handle) {
  const std::string abandoned = Error{Error::UploadCancelled{}}.message();
  UploadSlots slots{0, params.resource_id};
  switch (admit(device_id, handle)) {
    case Admission::Admitted: break;
    case Admission::Abandoned: co_return std::unexpected(abandoned);
    case Admission::Busy:
      co_return std::unexpected(Error{Error::UploadAlreadyActive{device_id}}.message());
  }
  ActiveEntry entry(device_id, handle);
  // An abandoned upload must not take its failure path: nobody waits for
  // it, and the device's session is the next upload's business.
  const DevicePort port = abandonable(device, handle);
  const ProgressReporter progress = abandonable(std::move(reporter), handle);

  auto result = co_await transfer_audio_resource(port, device_id, data, params, handle->cancel,
                                                 progress, slots);
  if (handle->abandoned.load()) co_return std::unexpected(abandoned);
  if (!result) {
    const std::string message = result.error().message();
    if (slots.session_id != 0) {
      // Frees the device's session; the upload has failed whatever it says.
      proto::AudioResourceReq cancel;
      cancel.cmd = cmd::UPLOAD_CANCEL;
      cancel.type = params.resource_type;
      cancel.resource_id = slots.resource_id;
      cancel.session_id = slots.session_id;
      (void)co_await send_audio_resource_request(port, device_id, std::move(cancel), kStepTimeout);
    }
    report(progress, 0.0, "failed", message);
    entry.release();
    co_return std::unexpected(message);
  }

  auto catalog = co_await fetch_audio_catalog(port, device_id, kCatalogPageSize, true);
  if (handle->abandoned.load()) co_return std::unexpected(abandoned);
  entry.release();
  co_return upload_result_json(*result, catalog);
}

void abandon_audio_upload(const std::string& device_id, const UploadHandle& handle) {
  ActiveUploads& uploads = active_uploads();
  std::lock_guard lock(uploads.mutex);
  handle->abandoned.store(true);
  auto it = uploads.running.find(device_id);
  if (it != uploads.running.end() && it->second == handle) uploads.running.erase(it);
}

bool cancel_audio_upload(const std::string& device_id) {
  ActiveUploads& uploads = active_uploads();
  std::lock_guard lock(uploads.mutex);
  auto it = uploads.running.find(device_id);
  if (it == uploads.running.end()) return false;
  it->second->cancel.store(true);
  return true;
}

}  // namespace solvane::resource
