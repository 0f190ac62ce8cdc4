// The BT chip's resource side of the simulated headband, driven through its
// write characteristic with hand-built frames, as the application would.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <numeric>

#include "central.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/sim_headband/headband.hpp"
#include "solvane/support/hex.hpp"
#include "solvane/testing/device_frames.hpp"

namespace solvane::sim_headband {
namespace {

using namespace std::chrono_literals;
using namespace sim_platform;
using cmd = proto::ResourceCmd;
using state = proto::ResourceTransferState;

// One-shot EVP digest written as lowercase hex, the form the upload start request carries for MD5
// and SHA-256.
std::string hex_digest(const EVP_MD* md, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return support::lower_hex_text({out, n});
}

std::uint32_t crc_of(const Bytes& data, std::size_t from, std::size_t to) {
  // zlib CRC-32 of bytes [from, to), seeded with crc32's own initial value.
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), data.data() + from, static_cast<uInt>(to - from)));
}

Bytes sample_file(std::size_t size) {
  Bytes file(size);
  // A byte pattern that shifts every 256 bytes, so blocks differ and swapped or misplaced bytes
  // show up.
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return file;
}

proto::AudioResourceInfo info(std::uint32_t id) {
  proto::AudioResourceInfo r;
  r.resource_id = id;
  r.type = proto::AudioResourceType::AUDIO_RESOURCE_RECOVERY_MUSIC;
  // Display names differ by id, so entries compare unequal.
  r.display_name = "track " + std::to_string(id);
  return r;
}

// Requests to the BT chip and its answers.
struct Rig : Central {
  // Writes one request to the BT chip; returns its message id.
  std::uint32_t send(proto::AppBt m) {
    // A message id of 0 means "assign the next one"; a caller-set id is kept.
    if (m.msg_id == 0) m.msg_id = next_msg_id++;
    write_frame(2, solvane::testing::encoded(m));
    return m.msg_id;
  }

  proto::BtApp next() {
    // An undecodable payload becomes a default BtApp, so the caller's checks fail rather than
    // crash.
    auto m = proto::decode<proto::BtApp>(next_payload());
    EXPECT_TRUE(m.has_value());
    return m ? *m : proto::BtApp{};
  }

  // The answer to `m`, checked to carry its message id.
  proto::BtApp ask(proto::AppBt m) {
    const std::uint32_t id = send(std::move(m));
    // Must be the next payload: any answer still pending from an earlier unanswered send would be
    // taken here instead.
    proto::BtApp answer = next();
    EXPECT_EQ(answer.msg_id, id);
    return answer;
  }

  proto::AudioResourceResp resource(proto::AudioResourceReq r) {
    proto::AppBt m;
    m.audio_resource = std::move(r);
    proto::BtApp answer = ask(std::move(m));
    EXPECT_TRUE(answer.audio_resource_resp.has_value());
    // A missing resource answer yields a default response, whose state then fails the caller's
    // expectation.
    return answer.audio_resource_resp.value_or(proto::AudioResourceResp{});
  }

  proto::BtApp page(std::uint32_t offset, std::uint32_t limit, std::uint32_t expected) {
    proto::AppBt m;
    // The three fields are offset, page limit and the catalog version the application expects.
    m.get_audio_list_page = proto::ResourceListPageRequest{offset, limit, expected};
    return ask(std::move(m));
  }

  // Sends the packets `indexes` of the window; never answered.
  void packets(const proto::OtaWindow& w, const Bytes& file, std::vector<std::uint32_t> indexes) {
    for (std::uint32_t i : indexes) {
      // A packet's offset is the window start plus the lengths before it: in a window at 0 with
      // lengths {300, 300, 300, 300}, packet 2 starts at 600.
      const auto offset =
          std::accumulate(w.packet_lengths.begin(), w.packet_lengths.begin() + i, w.start_offset);
      proto::AudioResourceReq r;
      r.packet = proto::OtaPacket{w.window_id, i, offset, {}};
      r.packet->data.assign(file.begin() + offset, file.begin() + offset + w.packet_lengths[i]);
      proto::AppBt m;
      m.audio_resource = std::move(r);
      // Only sent: packets get no answer, so reading one here would take the next request's
      // answer.
      send(std::move(m));
    }
  }
};

proto::AudioResourceReq start_request(const Bytes& file) {
  proto::AudioResourceReq r;
  r.cmd = cmd::UPLOAD_START;
  r.type = proto::AudioResourceType::AUDIO_RESOURCE_WAKE_MUSIC;
  r.file_size = static_cast<std::uint32_t>(file.size());
  r.file_md5 = hex_digest(EVP_md5(), file);
  // Both digests are over the whole file; finishing checks the received bytes against them.
  r.file_sha256 = hex_digest(EVP_sha256(), file);
  r.display_name = "dawn";
  return r;
}

proto::OtaWindow window_of(const Bytes& file, std::uint32_t id, std::uint32_t start,
                           std::vector<std::uint32_t> lengths) {
  // The window ends at start plus all lengths: start 1200 with {300} ends at 1500.
  const std::uint32_t end = std::accumulate(lengths.begin(), lengths.end(), start);
  // The CRC covers exactly the window's bytes, and the last flag is set when the window reaches
  // the file's end.
  return {id, start, lengths, crc_of(file, start, end), end == file.size()};
}

proto::AudioResourceReq window_request(std::int32_t c, std::uint32_t session,
                                       const proto::OtaWindow& w) {
  proto::AudioResourceReq r;
  r.cmd = c;
  r.session_id = session;
  r.window = w;
  return r;
}

TEST(SimHeadbandResources, PagesFollowOffsetLimitAndVersion) {
  Rig rig;
  // Given out of order: the catalog keeps them by resource id.
  rig.band.set_audio_catalog({info(6), info(2), info(4), info(1), info(5), info(3)}, 7);
  struct Case {
    std::uint32_t offset, limit, expected;
    std::int32_t error;
    std::vector<std::uint32_t> ids;
    std::uint32_t next_offset;
    bool has_more;
  };
  // Offset 6 equals the total and gives an empty page; 7 is past it and refused; expected version
  // 0 is accepted as any, while 6 differs from 7 and is refused.
  const Case cases[] = {
      {0, 10, 0, 0, {1, 2, 3, 4}, 4, true},  // at most four a page
      {0, 2, 7, 0, {1, 2}, 2, true},
      {4, 4, 7, 0, {5, 6}, 0, false},
      {6, 4, 0, 0, {}, 0, false},  // just past the end: empty, not an error
      {7, 4, 0, proto::BtErrorCode::ERR_INVALID_PARAM, {}, 0, false},
      {0, 4, 6, proto::BtErrorCode::ERR_INVALID_PARAM, {}, 0, false},  // stale version
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " limit " << c.limit);
    const proto::BtApp answer = rig.page(c.offset, c.limit, c.expected);
    EXPECT_EQ(answer.error, c.error);
    if (c.error != 0) {
      EXPECT_FALSE(answer.audio_resource_list_page);
      continue;
    }
    ASSERT_TRUE(answer.audio_resource_list_page);
    const auto& page = *answer.audio_resource_list_page;
    std::vector<std::uint32_t> ids;
    for (const auto& r : page.resources) ids.push_back(r.resource_id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(page.version, 7u);
    EXPECT_EQ(page.total_count, 6u);
    EXPECT_EQ(page.offset, c.offset);
    EXPECT_EQ(page.next_offset, c.next_offset);
    EXPECT_EQ(page.has_more, c.has_more);
  }

  // A catalog that changes after the first page: the second, asked with
  // the first page's version, is refused.
  rig.band.set_audio_switches({.bump_version_after_pages = 1});
  EXPECT_EQ(rig.page(0, 4, 7).error, 0);
  // Asked with the first page's version 7, the next page no longer matches and is refused.
  EXPECT_EQ(rig.page(4, 4, 7).error, proto::BtErrorCode::ERR_INVALID_PARAM);
  // Asking again with the new version 8 succeeds.
  EXPECT_EQ(rig.page(0, 4, 8).audio_resource_list_page->version, 8u);

  // Without paging the application falls back to the one-shot list.
  rig.band.set_audio_switches({.paging = false});
  // With paging off the page request is not supported at all rather than answered empty.
  EXPECT_EQ(rig.page(0, 4, 0).error, proto::BtErrorCode::ERR_NOT_SUPPORTED);
  proto::AppBt list;
  list.get_audio_list = proto::BoolValue{true};
  const proto::BtApp all = rig.ask(list);
  ASSERT_TRUE(all.audio_resource_list);
  EXPECT_EQ(all.audio_resource_list->resources.size(), 6u);
  // Switching paging off leaves the version at 8.
  EXPECT_EQ(all.audio_resource_list->version, 8u);

  // Duplicate resource ids are refused.
  EXPECT_THROW(rig.band.set_audio_catalog({info(1), info(1)}), std::invalid_argument);
  // An empty catalog with version 0 is refused.
  EXPECT_THROW(rig.band.set_audio_catalog({}, 0), std::invalid_argument);
}

// The windowed upload end to end, through a lost packet: the commit names
// the packets that arrived, the resend completes the window, and the file
// lands in the catalog byte for byte.
TEST(SimHeadbandResources, WindowedUploadRecoversALostPacketAndStoresTheFile) {
  Rig rig;
  rig.band.set_audio_catalog({info(3)}, 1);
  // Packets of at most 300 bytes, four to a window; the start answer announces these limits back.
  rig.band.set_audio_switches({.max_packet_data_len = 300, .max_window_packets = 4});
  const Bytes file = sample_file(1500);
  const auto ready = rig.resource(start_request(file));
  EXPECT_EQ(ready.state, state::READY);
  EXPECT_NE(ready.session_id, 0u);
  // The new id is 4, one above the catalog's highest, 3.
  EXPECT_EQ(ready.resource_id, 4u) << "assigned above the catalog's ids";
  EXPECT_EQ(ready.max_packet_data_len, 300u);
  EXPECT_EQ(ready.max_window_packets, 4u);

  // Packets 1 and 2 are dropped once; sent again they arrive.
  rig.band.lose_packets({1, 2});
  const auto w0 = window_of(file, 0, 0, {300, 300, 300, 300});
  EXPECT_EQ(rig.resource(window_request(cmd::UPLOAD_WINDOW_BEGIN, ready.session_id, w0)).state,
            state::WINDOW_READY);
  rig.packets(w0, file, {0, 1, 2, 3});
  auto commit = rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w0));
  EXPECT_EQ(commit.state, state::NEED_RETRANSMIT);
  // Bits 0 and 3 set: packets 0 and 3 arrived, 1 and 2 are to be sent again.
  EXPECT_EQ(commit.received_bitmap, 0b1001u);
  rig.packets(w0, file, {1, 2});
  commit = rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w0));
  EXPECT_EQ(commit.state, state::WINDOW_ACCEPTED);
  // Four packets of 300 bytes commit the first 1200.
  EXPECT_EQ(commit.committed_offset, 1200u);

  const auto w1 = window_of(file, 1, 1200, {300});
  EXPECT_EQ(rig.resource(window_request(cmd::UPLOAD_WINDOW_BEGIN, ready.session_id, w1)).state,
            state::WINDOW_READY);
  rig.packets(w1, file, {0});
  commit = rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w1));
  // The single packet ends the file, so this window completes it at 1500 bytes.
  EXPECT_EQ(commit.state, state::WINDOW_ACCEPTED) << "the loss was the first window's only";
  EXPECT_EQ(commit.committed_offset, 1500u);

  proto::AudioResourceReq finish;
  finish.cmd = cmd::UPLOAD_FINISH;
  finish.resource_id = ready.resource_id;
  // Finish names the resource id from the start answer rather than the session.
  EXPECT_EQ(rig.resource(finish).state, state::COMPLETED);
  EXPECT_EQ(rig.band.stored_audio(4), file);
  const auto catalog = rig.band.audio_catalog();
  // Storing the upload moves the catalog version from 1 to 2; the new entry follows id 3 and takes
  // the start request's name and digest.
  EXPECT_EQ(catalog.version, 2u);
  ASSERT_EQ(catalog.resources.size(), 2u);
  EXPECT_EQ(catalog.resources[1].display_name, "dawn");
  EXPECT_EQ(catalog.resources[1].file_sha256, hex_digest(EVP_sha256(), file));

  proto::AudioResourceReq remove;
  remove.cmd = cmd::DELETE;
  remove.resource_id = 4;
  EXPECT_EQ(rig.resource(remove).state, state::DELETED);
  EXPECT_FALSE(rig.band.stored_audio(4));
  // Deleting moves the version on again, to 3.
  EXPECT_EQ(rig.band.audio_catalog().version, 3u);
  // An unknown id is refused, not reported deleted.
  proto::AppBt again;
  again.audio_resource = remove;
  // The same delete again is refused since id 4 is now unknown.
  EXPECT_EQ(rig.ask(again).error, proto::BtErrorCode::ERR_INVALID_PARAM);
}

// A window whose packets all arrived but whose bytes do not match its CRC
// must be sent again whole (bitmap 0); a packet lost on every attempt keeps
// the commit asking.
TEST(SimHeadbandResources, CommitAsksAgainOnCrcMismatchAndPersistentLoss) {
  Rig rig;
  const Bytes file = sample_file(600);
  const auto ready = rig.resource(start_request(file));
  auto w = window_of(file, 0, 0, {200, 200, 200});
  // One flipped bit makes the announced CRC disagree with the bytes sent.
  w.window_crc32 ^= 1;
  rig.resource(window_request(cmd::UPLOAD_WINDOW_BEGIN, ready.session_id, w));
  rig.packets(w, file, {0, 1, 2});
  auto commit = rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w));
  EXPECT_EQ(commit.state, state::NEED_RETRANSMIT);
  // A CRC mismatch gives bitmap 0, so every packet is resent, and nothing is committed.
  EXPECT_EQ(commit.received_bitmap, 0u);
  EXPECT_EQ(commit.committed_offset, 0u);

  // Packet 0 now goes missing on every attempt.
  rig.band.lose_packets({0}, /*every_attempt=*/true);
  // Restores the correct CRC and opens the retry as window 1.
  w.window_crc32 ^= 1;
  w.window_id = 1;
  rig.resource(window_request(cmd::UPLOAD_WINDOW_BEGIN, ready.session_id, w));
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The first attempt sends every packet; later ones resend only the missing packet 0.
    rig.packets(w, file, attempt == 0 ? std::vector<std::uint32_t>{0, 1, 2} : std::vector{0u});
    commit = rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w));
    EXPECT_EQ(commit.state, state::NEED_RETRANSMIT);
    // Packets 1 and 2 stay received across attempts, so only bit 0 stays clear.
    EXPECT_EQ(commit.received_bitmap, 0b110u);
  }
  proto::AudioResourceReq cancel;
  cancel.cmd = cmd::UPLOAD_CANCEL;
  // Cancel needs no session id.
  EXPECT_EQ(rig.resource(cancel).state, state::CANCELLED);
  // After cancelling, the old session no longer accepts a commit.
  EXPECT_EQ(rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w)).state,
            state::FAILED)
      << "the session is gone";
}

// Windows the headband cannot take are refused with an error, never half
// taken.
TEST(SimHeadbandResources, RefusesWindowsOutsideTheAnnouncedLimits) {
  Rig rig;
  rig.band.set_audio_switches(
      {.max_packet_data_len = 100, .max_window_packets = 2, .max_window_length = 150});
  const Bytes file = sample_file(400);
  const auto ready = rig.resource(start_request(file));
  struct Case {
    const char* what;
    std::uint32_t session, start;
    std::vector<std::uint32_t> lengths;
  };
  // Each row breaks one rule: 101 bytes in a packet, three packets, 160 bytes in a window, a start
  // at 100 with nothing committed, a zero-length packet, or an unknown session.
  const Case cases[] = {
      {"packet above the announced length", ready.session_id, 0, {101}},
      {"more packets than announced", ready.session_id, 0, {50, 50, 40}},
      {"longer than announced", ready.session_id, 0, {100, 60}},
      {"a gap before it", ready.session_id, 100, {50}},
      {"an empty packet", ready.session_id, 0, {0, 10}},
      {"another session", ready.session_id + 1, 0, {50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proto::AppBt m;
    m.audio_resource =
        window_request(cmd::UPLOAD_WINDOW_BEGIN, c.session, window_of(file, 0, c.start, c.lengths));
    const proto::BtApp answer = rig.ask(m);
    // A refusal carries both the error and a FAILED response.
    EXPECT_EQ(answer.error, proto::BtErrorCode::ERR_INVALID_PARAM);
    ASSERT_TRUE(answer.audio_resource_resp);
    EXPECT_EQ(answer.audio_resource_resp->state, state::FAILED);
  }
  auto bad_start = start_request(file);
  // "ABC" is not a valid MD5 digest, so the upload is refused at its start.
  bad_start.file_md5 = "ABC";
  proto::AppBt m;
  m.audio_resource = bad_start;
  EXPECT_EQ(rig.ask(m).error, proto::BtErrorCode::ERR_INVALID_PARAM);
}

// The digests announced at the start decide the outcome, in both modes.
TEST(SimHeadbandResources, FinishChecksBothDigests) {
  const Bytes file = sample_file(700);
  struct Case {
    const char* what;
    bool session;
    bool md5_right, sha256_right;
    std::int32_t outcome;
  };
  const Case cases[] = {
      {"windows, both right", true, true, true, state::COMPLETED},
      {"windows, MD5 wrong", true, false, true, state::FAILED},
      {"windows, SHA-256 wrong", true, true, false, state::FAILED},
      {"chunks, both right", false, true, true, state::COMPLETED},
      {"chunks, SHA-256 wrong", false, true, false, state::FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // session off switches to the chunk mode below, which has no windows or session id.
    rig.band.set_audio_switches({.session = c.session});
    auto start = start_request(file);
    if (!c.md5_right) start.file_md5 = hex_digest(EVP_md5(), sample_file(10));
    if (!c.sha256_right) start.file_sha256 = hex_digest(EVP_sha256(), sample_file(10));
    const auto ready = rig.resource(start);
    EXPECT_EQ(ready.session_id != 0, c.session);
    if (c.session) {
      // Two windows' worth in one: 350 + 350 covers all 700 bytes, so this window is the last.
      const auto w = window_of(file, 0, 0, {350, 350});
      rig.resource(window_request(cmd::UPLOAD_WINDOW_BEGIN, ready.session_id, w));
      rig.packets(w, file, {0, 1});
      EXPECT_EQ(rig.resource(window_request(cmd::UPLOAD_WINDOW_COMMIT, ready.session_id, w)).state,
                state::WINDOW_ACCEPTED);
    } else {
      // Chunks of 256 bytes at offsets 0, 256 and 512; the last, ending at 700, is marked final.
      // Chunks are not answered.
      for (std::uint32_t offset = 0; offset < file.size(); offset += 256) {
        const std::uint32_t end = std::min<std::uint32_t>(offset + 256, file.size());
        proto::AppBt m;
        m.audio_resource = proto::AudioResourceReq{};
        m.audio_resource->data = proto::OtaData{offset, {}, end == file.size()};
        m.audio_resource->data->data.assign(file.begin() + offset, file.begin() + end);
        rig.send(std::move(m));
      }
    }
    proto::AudioResourceReq finish;
    finish.cmd = cmd::UPLOAD_FINISH;
    const auto done = rig.resource(finish);
    EXPECT_EQ(done.state, c.outcome);
    // Only a completed upload leaves a stored file and a catalog entry.
    EXPECT_EQ(rig.band.stored_audio(ready.resource_id).has_value(), c.outcome == state::COMPLETED);
    EXPECT_EQ(rig.band.audio_catalog().resources.size(), c.outcome == state::COMPLETED ? 1u : 0u);
  }
}

// A chunk out of place must fail the upload rather than store a file with
// a hole in it.
TEST(SimHeadbandResources, ChunkOutOfPlaceFailsTheUpload) {
  Rig rig;
  rig.band.set_audio_switches({.session = false});
  const Bytes file = sample_file(300);
  rig.resource(start_request(file));
  // Three 100-byte chunks cover the whole file but arrive at 0, 200, then 100.
  for (std::uint32_t offset : {0u, 200u, 100u}) {
    proto::AppBt m;
    m.audio_resource = proto::AudioResourceReq{};
    m.audio_resource->data = proto::OtaData{offset, {}, false};
    m.audio_resource->data->data.assign(file.begin() + offset, file.begin() + offset + 100);
    rig.send(std::move(m));
  }
  proto::AudioResourceReq finish;
  finish.cmd = cmd::UPLOAD_FINISH;
  EXPECT_EQ(rig.resource(finish).state, state::FAILED);
}

// Queued answers: taken in order by requests but not by packets, the
// request's message id unless the entry has one, raw payloads as given,
// and "no answer" swallowing exactly one request.
TEST(SimHeadbandResources, QueuedAnswersReplaceTheHeadbandsOwn) {
  Rig rig;
  proto::BtApp completed;
  completed.audio_resource_resp = proto::AudioResourceResp{};
  completed.audio_resource_resp->state = state::COMPLETED;
  // Queued in order: a completed response, an answer with its own id and error, one request left
  // unanswered, then raw bytes.
  rig.band.queue_bt_answer(completed);
  proto::BtApp own_id;
  own_id.msg_id = 4242;
  own_id.error = proto::BtErrorCode::ERR_BUSY;
  rig.band.queue_bt_answer(own_id);
  rig.band.queue_bt_answer(NoAnswer{});
  // State 12 has no name: only raw bytes can carry it. msg_id 9, then
  // audio_resource_resp{state 12}.
  rig.band.queue_bt_answer(Bytes{0x08, 0x09, 0xE2, 0x03, 0x02, 0x08, 0x0C});

  // A packet does not take an entry, and is not answered.
  proto::AppBt packet;
  // A window packet, which takes no queued entry and gets no answer.
  packet.audio_resource = proto::AudioResourceReq{};
  packet.audio_resource->packet = proto::OtaPacket{0, 0, 0, {1, 2, 3}};
  rig.send(packet);

  proto::AudioResourceReq finish;
  finish.cmd = cmd::UPLOAD_FINISH;
  // resource() checks the echoed id, so the queued entry without an id takes the request's.
  EXPECT_EQ(rig.resource(finish).state, state::COMPLETED) << "no upload was open: queued";

  proto::AppBt info;
  info.get_device_info = true;
  rig.send(info);
  const proto::BtApp busy = rig.next();
  // An entry's own message id replaces the request's.
  EXPECT_EQ(busy.msg_id, 4242u);
  EXPECT_EQ(busy.error, proto::BtErrorCode::ERR_BUSY);

  rig.send(info);  // swallowed
  rig.send(info);  // the raw entry
  const proto::BtApp raw = rig.next();
  // Raw bytes go out unchanged, including the message id they carry.
  EXPECT_EQ(raw.msg_id, 9u);
  ASSERT_TRUE(raw.audio_resource_resp);
  EXPECT_EQ(raw.audio_resource_resp->state, 12);

  // Empty again: the headband answers itself.
  const proto::BtApp own = rig.ask(info);
  ASSERT_TRUE(own.device_info);
  // With the queue empty the headband answers from its own state, here the default spec's name.
  EXPECT_EQ(own.device_info->device_name, HeadbandSpec{}.name);

  // A raw answer this large is refused when queued.
  EXPECT_THROW(rig.band.queue_bt_answer(Bytes(70000)), std::invalid_argument);

  // Every frame is in the received log, the packet included, in order.
  const auto received = rig.band.received();
  // Six frames: the packet, the finish, and four device-info requests, one of them swallowed.
  ASSERT_EQ(received.size(), 6u);
  // Each log entry is JSON text starting with the App2Bt key; rfind at position 0 tests that
  // prefix.
  EXPECT_EQ(received[0].rfind("{\"App2Bt\":", 0), 0u) << received[0];
  EXPECT_NE(received[0].find("packet"), std::string::npos) << received[0];
  EXPECT_NE(received[1].find("UPLOAD_FINISH"), std::string::npos) << received[1];
}

}  // namespace
}  // namespace solvane::sim_headband
