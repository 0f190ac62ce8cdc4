/*
 * Serves the BT chip's resource requests: catalog lists and pages, audio uploads, delete and
 * cancel. answer() takes mutex_ and dispatches to one handler; each handler reads and writes the
 * shared catalogs, versions and the single open upload_, and builds a BtApp that carries an error
 * code, a body, or both. An upload begins with UPLOAD_START. It then goes one of two ways. With a
 * session, each window opens with UPLOAD_WINDOW_BEGIN, its packets arrive through take_data, and
 * UPLOAD_WINDOW_COMMIT accepts it. Without a session, chunks arrive in order through take_data.
 * UPLOAD_FINISH checks size and hashes and files the result in audio_ and stored_. Test controls
 * replace catalogs, switches and packet loss under the same mutex.
 */
#include "resources.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>

#include "solvane/support/fork_gate.hpp"
#include "solvane/support/hex.hpp"

namespace solvane::sim_headband::detail {
namespace {

using cmd = proto::ResourceCmd;
using state = proto::ResourceTransferState;
using reason = proto::TransferErrorReason;
using proto::BtErrorCode;

// Page sizes are capped at this many entries; a request with limit 0 also gets this many.
constexpr std::uint32_t kPageLimit = 4;
// received_bitmap is a 32-bit mask, so a window never holds more packets than this.
constexpr std::uint32_t kBitmapWidth = 32;
// The simulated card size, against which free_bytes() subtracts the bytes of the stored files.
constexpr std::uint64_t kCardBytes = 64ull << 20;

// True only for exactly `length` characters, each a digit or a lowercase a–f; uppercase hex is
// refused.
bool lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Gated: apps under test fork beside the simulated headband.
std::string hex_digest(const EVP_MD* (*md)(), const Bytes& data) {
  // Sized for the largest digest OpenSSL produces; `length` is set to the actual size of the
  // digest that `md` selects.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  {
    // Shared ownership lets digests run alongside one another and only waits for an exclusive
    // holder of the gate. The lock is released before the hex conversion.
    std::shared_lock gate(support::fork_gate());
    if (EVP_Digest(data.data(), data.size(), digest, &length, md(), nullptr) != 1) return {};
  }
  return support::lower_hex_text({digest, length});
}

// A CRC-32 started from zlib's initial value, compared against the window_crc32 the application
// sends with each window.
std::uint32_t crc32_of(const Bytes& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; a window is far below that.
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  return static_cast<std::uint32_t>(crc);
}

// A BtApp whose only content is an audio_resource_resp with the given state and id; callers fill
// the other fields.
proto::BtApp resource_answer(std::int32_t transfer_state, std::uint32_t resource_id) {
  proto::BtApp m;
  m.audio_resource_resp = proto::AudioResourceResp{};
  m.audio_resource_resp->state = transfer_state;
  m.audio_resource_resp->resource_id = resource_id;
  return m;
}

// A request the headband cannot follow: the error code, and a FAILED body
// saying why, so that an application reading either sees the refusal.
proto::BtApp refused(std::int32_t error, std::int32_t why, std::uint32_t resource_id) {
  proto::BtApp m = resource_answer(state::FAILED, resource_id);
  m.error = error;
  m.audio_resource_resp->error_reason = why;
  return m;
}

// An error code with no body, used where no resource response applies: list pages and unsupported
// commands.
proto::BtApp error_only(std::int32_t error) {
  proto::BtApp m;
  m.error = error;
  return m;
}

// One page of a catalog, or the refusal of a page request.
template <class Info, class Page>
std::optional<std::int32_t> cut_page(const std::vector<Info>& catalog, std::uint32_t version,
                                     const proto::ResourceListPageRequest& request, Page& page) {
  // An expected_version of 0 accepts any version; any other value must match, so a client paging a
  // catalog that changed is refused.
  if (request.expected_version != 0 && request.expected_version != version) {
    return BtErrorCode::ERR_INVALID_PARAM;
  }
  const auto total = static_cast<std::uint32_t>(catalog.size());
  // An offset equal to the total is allowed and yields an empty page with has_more false.
  if (request.offset > total) return BtErrorCode::ERR_INVALID_PARAM;
  // For example, with 10 entries, offset 8 and limit 0, the limit becomes 4 and n = min(4, 10 − 8)
  // = 2. has_more is then false and next_offset is 0.
  const std::uint32_t limit = request.limit == 0 ? kPageLimit : std::min(request.limit, kPageLimit);
  const std::uint32_t n = std::min(limit, total - request.offset);
  page.resources.assign(catalog.begin() + request.offset, catalog.begin() + request.offset + n);
  page.version = version;
  page.total_count = total;
  page.offset = request.offset;
  page.has_more = request.offset + n < total;
  page.next_offset = page.has_more ? request.offset + n : 0;
  return std::nullopt;
}

// Sorts by resource_id, which the page cutting and finish_upload's lower_bound rely on. Throws if
// an id appears twice.
template <class Info>
void sort_catalog(std::vector<Info>& resources) {
  std::sort(resources.begin(), resources.end(),
            [](const Info& a, const Info& b) { return a.resource_id < b.resource_id; });
  auto same = [](const Info& a, const Info& b) { return a.resource_id == b.resource_id; };
  if (std::adjacent_find(resources.begin(), resources.end(), same) != resources.end()) {
    throw std::invalid_argument("a catalog lists each resource id once");
  }
}

// An explicit version is taken as given, even if it is lower than the current one. Without one,
// the version goes up by one: 3 becomes 4.
std::uint32_t next_version(std::optional<std::uint32_t> version, std::uint32_t current) {
  if (version && *version == 0) throw std::invalid_argument("a catalog version is never 0");
  return version ? *version : current + 1;
}

}  // namespace

// A request carrying data has cmd NONE; take_data consumes it and it gets no answer.
bool Resources::is_data(const proto::AppBt& request) {
  return request.audio_resource && request.audio_resource->cmd == cmd::NONE;
}

bool Resources::handles(const proto::AppBt& request) {
  return request.audio_resource || request.get_audio_list || request.get_audio_list_page ||
         request.get_ui_resource_list || request.get_ui_resource_list_page;
}

// Sorting and the duplicate check run before the lock, so a throw leaves the state untouched.
// Stored files whose id the new catalog lacks are then dropped, and free_bytes() counts them no
// more.
void Resources::set_audio_catalog(std::vector<proto::AudioResourceInfo> resources,
                                  std::optional<std::uint32_t> version) {
  sort_catalog(resources);
  std::lock_guard lock(mutex_);
  audio_version_ = next_version(version, audio_version_);
  audio_ = std::move(resources);
  std::erase_if(stored_, [this](const auto& entry) {
    return std::none_of(audio_.begin(), audio_.end(),
                        [&](const auto& r) { return r.resource_id == entry.first; });
  });
}

// Unlike the audio catalog, no stored files belong to UI resources, so nothing else is pruned.
void Resources::set_ui_catalog(std::vector<proto::UiResourceInfo> resources,
                               std::optional<std::uint32_t> version) {
  sort_catalog(resources);
  std::lock_guard lock(mutex_);
  ui_version_ = next_version(version, ui_version_);
  ui_ = std::move(resources);
}

proto::AudioResourceList Resources::audio_catalog() const {
  std::lock_guard lock(mutex_);
  proto::AudioResourceList list;
  list.resources = audio_;
  list.version = audio_version_;
  return list;
}

// Checked before locking so that a rejected switch set leaves the current one in place. A
// max_window_packets of 0 means the bitmap width applies, as begin_window shows.
void Resources::set_switches(AudioSwitches switches) {
  if (switches.max_window_packets > kBitmapWidth) {
    throw std::invalid_argument("a window holds at most 32 packets, the received bitmap's width");
  }
  std::lock_guard lock(mutex_);
  switches_ = switches;
}

// Replaces any earlier loss setting. The window starts unbound, so the next begin_window binds it
// to that (session, window) pair.
void Resources::lose_packets(std::vector<std::uint32_t> indexes, bool every_attempt) {
  std::lock_guard lock(mutex_);
  loss_ = Loss{std::move(indexes), every_attempt, std::nullopt, {}};
}

std::optional<Bytes> Resources::stored(std::uint32_t resource_id) const {
  std::lock_guard lock(mutex_);
  auto it = stored_.find(resource_id);
  if (it == stored_.end()) return std::nullopt;
  return it->second;
}

// Reads stored_ without taking the mutex. Its callers are the handlers reached through answer(),
// which already hold it. The result is clamped at 0 when the files exceed the card.
std::uint32_t Resources::free_bytes() const {
  std::uint64_t used = 0;
  for (const auto& [id, file] : stored_) used += file.size();
  return static_cast<std::uint32_t>(kCardBytes - std::min(used, kCardBytes));
}

// A request id of 0 matches anything, so a request that names neither session nor resource reaches
// the open upload.
Resources::Upload* Resources::upload_of(const proto::AudioResourceReq& request) {
  if (!upload_) return nullptr;
  // An absent id (0) means the open upload: not every request repeats them.
  if (request.session_id != 0 && request.session_id != upload_->session_id) return nullptr;
  if (request.resource_id != 0 && request.resource_id != upload_->start.resource_id) {
    return nullptr;
  }
  return &*upload_;
}

// Data for no open upload, or for another one, is ignored silently, because data requests are
// never answered.
void Resources::take_data(const proto::AudioResourceReq& request) {
  std::lock_guard lock(mutex_);
  Upload* upload = upload_of(request);
  if (!upload) return;
  if (request.data) {
    // A chunk out of place would leave a hole or an overlap in the file: the
    // upload can only fail from here.
    const proto::OtaData& chunk = *request.data;
    // Chunks are taken only in a chunked upload (session 0), only at the current end of the file,
    // and only within the announced file size. Any other chunk marks the upload broken.
    if (upload->session_id != 0 || chunk.offset != upload->file.size() ||
        upload->file.size() + chunk.data.size() > upload->start.file_size) {
      upload->broken = true;
      return;
    }
    upload->file.insert(upload->file.end(), chunk.data.begin(), chunk.data.end());
    return;
  }
  // Packets count only while a window is open; between a commit and the next begin they are
  // dropped.
  if (!request.packet || !upload->window) return;
  // A packet that does not fit the window is dropped; the commit asks again.
  const proto::OtaPacket& packet = *request.packet;
  const proto::OtaWindow& window = *upload->window;
  const auto& lengths = window.packet_lengths;
  if (packet.window_id != window.window_id || packet.packet_index >= lengths.size()) return;
  // The expected offset is the window start plus the lengths of the earlier packets. With start
  // 1000 and lengths {100, 100, 50}, packet 2 must carry offset 1200.
  const auto before = std::accumulate(lengths.begin(), lengths.begin() + packet.packet_index,
                                      std::uint64_t{window.start_offset});
  if (packet.data.size() != lengths[packet.packet_index] || packet.offset != before) return;
  // Loss applies only to the window it was bound to and only to the listed indexes.
  if (loss_ && loss_->window == std::pair(upload->session_id, window.window_id) &&
      std::find(loss_->indexes.begin(), loss_->indexes.end(), packet.packet_index) !=
          loss_->indexes.end()) {
    // With every_attempt, a listed packet is dropped each time. Otherwise insert() succeeds only
    // the first time, so only the first copy is dropped and a resend is kept.
    if (loss_->every_attempt || loss_->lost_once.insert(packet.packet_index).second) return;
  }
  // A resent packet overwrites the earlier copy of its slot.
  upload->packets[packet.packet_index] = Bytes(packet.data.begin(), packet.data.end());
}

// Checks run in a fixed order, and the first present request field wins. With none of the list
// fields set, the request must carry audio_resource, which handles() guarantees.
proto::BtApp Resources::answer(const proto::AppBt& request) {
  std::lock_guard lock(mutex_);
  if (request.get_audio_list) {
    proto::BtApp m;
    m.audio_resource_list = proto::AudioResourceList{};
    m.audio_resource_list->resources = audio_;
    m.audio_resource_list->version = audio_version_;
    return m;
  }
  if (request.get_ui_resource_list) {
    proto::BtApp m;
    m.ui_resource_list = proto::UiResourceList{};
    m.ui_resource_list->resources = ui_;
    return m;
  }
  if (request.get_audio_list_page) return audio_page(*request.get_audio_list_page);
  if (request.get_ui_resource_list_page) return ui_page(*request.get_ui_resource_list_page);
  const proto::AudioResourceReq& r = *request.audio_resource;
  switch (r.cmd) {
    case cmd::UPLOAD_START: return start_upload(r);
    case cmd::UPLOAD_WINDOW_BEGIN: return begin_window(r);
    case cmd::UPLOAD_WINDOW_COMMIT: return commit_window(r);
    case cmd::UPLOAD_FINISH: return finish_upload(r);
    case cmd::DELETE: return delete_resource(r);
    case cmd::UPLOAD_CANCEL: {
      // Cancelling nothing is still cancelled: the application may retry a
      // cancel whose answer it lost.
      proto::BtApp m = resource_answer(state::CANCELLED, r.resource_id);
      if (Upload* upload = upload_of(r)) {
        m.audio_resource_resp->resource_id = upload->start.resource_id;
        m.audio_resource_resp->session_id = upload->session_id;
        upload_.reset();
      }
      return m;
    }
    // Commands with no handler here, NONE among them, are answered with ERR_NOT_SUPPORTED and no
    // body.
    default: return error_only(BtErrorCode::ERR_NOT_SUPPORTED);
  }
}

// Audio paging exists only when the paging switch is on. UI paging is always on.
proto::BtApp Resources::audio_page(const proto::ResourceListPageRequest& request) {
  if (!switches_.paging) return error_only(BtErrorCode::ERR_NOT_SUPPORTED);
  proto::BtApp m;
  m.audio_resource_list_page = proto::AudioResourceListPage{};
  if (auto error = cut_page(audio_, audio_version_, request, *m.audio_resource_list_page)) {
    return error_only(*error);
  }
  auto& left = switches_.bump_version_after_pages;
  // Setting this switch to N bumps the version after the Nth page served, and setting it to 0
  // bumps it after the next page. The page just cut carries the old version, so the client's next
  // request with that expected_version is refused.
  if (left && (*left == 0 || --*left == 0)) {
    ++audio_version_;
    left.reset();
  }
  return m;
}

proto::BtApp Resources::ui_page(const proto::ResourceListPageRequest& request) {
  proto::BtApp m;
  m.ui_resource_list_page = proto::UiResourceListPage{};
  if (auto error = cut_page(ui_, ui_version_, request, *m.ui_resource_list_page)) {
    return error_only(*error);
  }
  return m;
}

proto::BtApp Resources::start_upload(const proto::AudioResourceReq& r) {
  // The type must lie within the range of the enum's declared bounds. MD5 is required as 32
  // lowercase hex characters; SHA-256 is optional, and when given must be 64.
  const bool valid = r.type >= proto::AudioResourceType::AUDIO_RESOURCE_RECOVERY_MUSIC &&
                     r.type <= proto::AudioResourceType::AUDIO_RESOURCE_TRANSITION &&
                     r.file_size > 0 && lower_hex(r.file_md5, 32) &&
                     (r.file_sha256.empty() || lower_hex(r.file_sha256, 64));
  if (!valid) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_IMAGE_REJECTED, r.resource_id);
  }
  // The space check counts only stored files; an upload in progress reserves nothing.
  if (r.file_size > free_bytes()) {
    return refused(BtErrorCode::ERR_OPERATION_FAILED, reason::OTA_ERROR_STORAGE, r.resource_id);
  }
  // A new start abandons an upload left open: the application starts over
  // after losing the link.
  Upload upload;
  upload.start = r;
  // A start without a resource id gets one above the largest id in the audio catalog: with ids 3
  // and 7, it gets 8.
  if (upload.start.resource_id == 0) {
    std::uint32_t top = 0;
    for (const auto& info : audio_) top = std::max(top, info.resource_id);
    upload.start.resource_id = top + 1;
  }
  // With the session switch off, the session id is 0 and the upload takes chunks. next_session_
  // wraps past 0, so a session upload never gets id 0.
  upload.session_id = switches_.session ? next_session_++ : 0;
  if (next_session_ == 0) next_session_ = 1;
  upload_ = std::move(upload);

  proto::BtApp m = resource_answer(state::READY, upload_->start.resource_id);
  auto& resp = *m.audio_resource_resp;
  resp.session_id = upload_->session_id;
  resp.tf_card_free_bytes = free_bytes();
  // Window limits are reported only for session uploads, because chunked uploads have no windows.
  if (upload_->session_id != 0) {
    resp.max_packet_data_len = switches_.max_packet_data_len;
    resp.max_window_packets = switches_.max_window_packets;
    resp.ack_threshold = switches_.ack_threshold;
    resp.max_window_length = switches_.max_window_length;
  }
  return m;
}

// Windows exist only in session uploads; a chunked upload is refused here.
proto::BtApp Resources::begin_window(const proto::AudioResourceReq& r) {
  Upload* upload = upload_of(r);
  if (!upload || upload->session_id == 0) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_SESSION,
                   r.resource_id);
  }
  const std::uint32_t id = upload->start.resource_id;
  if (!r.window) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_WINDOW, id);
  }
  const proto::OtaWindow& w = *r.window;
  const auto& lengths = w.packet_lengths;
  const std::uint64_t length = std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0});
  // The cap falls back to the bitmap width when max_window_packets is 0. A zero
  // max_packet_data_len or max_window_length likewise means no limit.
  const std::uint32_t packet_cap =
      switches_.max_window_packets != 0 ? switches_.max_window_packets : kBitmapWidth;
  const bool fits = !lengths.empty() && lengths.size() <= packet_cap &&
                    std::none_of(lengths.begin(), lengths.end(),
                                 [&](std::uint32_t n) {
                                   return n == 0 || (switches_.max_packet_data_len != 0 &&
                                                     n > switches_.max_packet_data_len);
                                 }) &&
                    (switches_.max_window_length == 0 || length <= switches_.max_window_length) &&
                    // A window may go back over accepted bytes (a resend), never past a gap.
                    w.start_offset <= upload->file.size() &&
                    w.start_offset + length <= upload->start.file_size;
  if (!fits) return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_WINDOW, id);

  // The same window begun again keeps what already arrived.
  if (!upload->window || !(*upload->window == w)) {
    upload->window = w;
    upload->packets.assign(lengths.size(), std::nullopt);
  }
  // Drops any committed bytes past start_offset, so a window that goes back over accepted bytes
  // replaces them. The fits check guarantees this never grows the file.
  upload->file.resize(w.start_offset);
  const std::pair window_key(upload->session_id, w.window_id);
  // A loss bound to another window is discarded. An unbound loss binds to this window.
  if (loss_ && loss_->window && *loss_->window != window_key) loss_.reset();
  if (loss_ && !loss_->window) loss_->window = window_key;

  proto::BtApp m = resource_answer(state::WINDOW_READY, id);
  auto& resp = *m.audio_resource_resp;
  resp.session_id = upload->session_id;
  resp.window_id = w.window_id;
  resp.packet_count = static_cast<std::uint32_t>(lengths.size());
  resp.offset = w.start_offset;
  resp.committed_offset = w.start_offset;
  return m;
}

// When no window is open, the only commit answered is a repeat of the last accepted one, which
// gets its committed offset again.
proto::BtApp Resources::commit_window(const proto::AudioResourceReq& r) {
  Upload* upload = upload_of(r);
  if (!upload || upload->session_id == 0) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_SESSION,
                   r.resource_id);
  }
  const std::uint32_t id = upload->start.resource_id;
  proto::BtApp m = resource_answer(state::WINDOW_ACCEPTED, id);
  auto& resp = *m.audio_resource_resp;
  resp.session_id = upload->session_id;
  const auto committed = [&] { return static_cast<std::uint32_t>(upload->file.size()); };
  if (!upload->window) {
    // The answer to a commit was lost and the application asks again.
    if (r.window && upload->accepted_window == r.window->window_id) {
      resp.window_id = r.window->window_id;
      resp.committed_offset = committed();
      resp.offset = committed();
      return m;
    }
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_WINDOW, id);
  }
  const proto::OtaWindow& w = *upload->window;
  if (r.window && r.window->window_id != w.window_id) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_WINDOW, id);
  }
  const auto count = static_cast<std::uint32_t>(upload->packets.size());
  resp.window_id = w.window_id;
  resp.packet_count = count;
  std::uint32_t bitmap = 0;
  // Bit i is set for each packet slot that holds data. With 3 packets, and packet 1 missing, the
  // bitmap is 0b101.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (upload->packets[i]) bitmap |= 1u << i;
  }
  // Shifting 1u by 32 is undefined, so a full 32-packet window uses all ones directly. Otherwise 3
  // packets give 0b111.
  const std::uint32_t all = count == kBitmapWidth ? ~0u : (1u << count) - 1;
  // The window stays open, so the application resends the missing packets and commits again.
  if (bitmap != all) {
    resp.state = state::NEED_RETRANSMIT;
    resp.received_bitmap = bitmap;
    resp.committed_offset = committed();
    return m;
  }
  Bytes bytes;
  for (const auto& p : upload->packets) bytes.insert(bytes.end(), p->begin(), p->end());
  // The CRC covers the packets joined in index order, which is the byte order the file takes.
  if (crc32_of(bytes) != w.window_crc32) {
    // Nothing of the window can be trusted: every packet again.
    upload->packets.assign(count, std::nullopt);
    resp.state = state::NEED_RETRANSMIT;
    resp.received_bitmap = 0;
    resp.committed_offset = committed();
    return m;
  }
  // On acceptance, the window's bytes are appended and the window is closed. accepted_window lets
  // a repeated commit be answered.
  upload->file.insert(upload->file.end(), bytes.begin(), bytes.end());
  upload->accepted_window = w.window_id;
  upload->window.reset();
  upload->packets.clear();
  resp.received_bitmap = all;
  resp.committed_offset = committed();
  resp.offset = committed();
  return m;
}

// Without a matching upload the request is refused, and nothing changes.
proto::BtApp Resources::finish_upload(const proto::AudioResourceReq& r) {
  Upload* upload = upload_of(r);
  if (!upload) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, reason::OTA_ERROR_INVALID_SESSION,
                   r.resource_id);
  }
  // Whatever the outcome the upload is over; a retry starts again.
  Upload done = std::move(*upload);
  upload_.reset();
  const proto::AudioResourceReq& s = done.start;
  proto::BtApp m = resource_answer(state::FAILED, s.resource_id);
  auto& resp = *m.audio_resource_resp;
  resp.session_id = done.session_id;
  resp.offset = static_cast<std::uint32_t>(done.file.size());
  resp.committed_offset = resp.offset;
  // The upload is rejected if a chunk was out of place, a window was never committed, or the byte
  // count differs from the announced file_size.
  if (done.broken || done.window || done.file.size() != s.file_size) {
    resp.error_reason = reason::OTA_ERROR_IMAGE_REJECTED;
    return m;
  }
  // The digests are lowercase hex, as start_upload required of file_md5 and file_sha256. SHA-256
  // is checked only when one was announced.
  if (hex_digest(EVP_md5, done.file) != s.file_md5 ||
      (!s.file_sha256.empty() && hex_digest(EVP_sha256, done.file) != s.file_sha256)) {
    resp.error_reason = reason::OTA_ERROR_IMAGE_HASH_MISMATCH;
    return m;
  }
  proto::AudioResourceInfo info;
  info.resource_id = s.resource_id;
  info.type = s.type;
  info.file_size = s.file_size;
  info.file_md5 = s.file_md5;
  info.file_sha256 = s.file_sha256;
  info.display_name = s.display_name;
  info.relaxation_seconds = s.relaxation_seconds;
  info.entrainment_seconds = s.entrainment_seconds;
  info.stabilization_seconds = s.stabilization_seconds;
  info.wakeup_seconds = s.wakeup_seconds;
  // audio_ stays sorted by id. An upload with an existing id replaces that entry and keeps the
  // catalog's other fields.
  auto at = std::lower_bound(
      audio_.begin(), audio_.end(), info.resource_id,
      [](const proto::AudioResourceInfo& a, std::uint32_t id) { return a.resource_id < id; });
  if (at != audio_.end() && at->resource_id == info.resource_id) {
    *at = std::move(info);
  } else {
    audio_.insert(at, std::move(info));
  }
  // Any change to the audio catalog bumps its version, so pages asked with the old
  // expected_version are refused.
  ++audio_version_;
  stored_[s.resource_id] = std::move(done.file);
  resp.state = state::COMPLETED;
  resp.tf_card_free_bytes = free_bytes();
  return m;
}

// A deletion neither checks nor touches an open upload, even one for the same resource id.
proto::BtApp Resources::delete_resource(const proto::AudioResourceReq& r) {
  auto it = std::find_if(audio_.begin(), audio_.end(),
                         [&](const auto& info) { return info.resource_id == r.resource_id; });
  // An unknown id is refused rather than reported deleted: the application
  // holds a stale catalog and should read it again.
  if (it == audio_.end()) {
    return refused(BtErrorCode::ERR_INVALID_PARAM, 0, r.resource_id);
  }
  // Built-in resources are refused with ERR_DENIED and stay listed.
  if (it->is_builtin) return refused(BtErrorCode::ERR_DENIED, 0, r.resource_id);
  audio_.erase(it);
  stored_.erase(r.resource_id);
  ++audio_version_;
  proto::BtApp m = resource_answer(state::DELETED, r.resource_id);
  m.audio_resource_resp->tf_card_free_bytes = free_bytes();
  return m;
}

}  // namespace solvane::sim_headband::detail
