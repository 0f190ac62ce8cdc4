// The transfer of one audio file against a scripted device: the start and
// its checks, windows of packets with retransmission, plain chunks for
// firmware without sessions, the finish, and where the transfer stops.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <mutex>

#include "fake_device.hpp"
#include "solvane/resource/upload.hpp"
#include "solvane/testing/run_task.hpp"

namespace solvane::resource {
namespace {

using namespace std::chrono_literals;
using testing::command_of;
using testing::cooperative;
using testing::device_with;
using testing::FakeDevice;
using testing::resp;
using testing::resp_state;
using testing::windowed_start;

// Passed to bt_error; the expected texts show this code as ERR_BUSY.
constexpr std::int32_t ERR_BUSY = 4;

// Byte i is i*13+1 cut to 8 bits, so index 0 gives 1 and index 20 gives 5. The values change along
// the file, so data sent from a wrong offset does not match.
std::vector<std::uint8_t> file_of(std::size_t n) {
  std::vector<std::uint8_t> file(n);
  for (std::size_t i = 0; i < n; ++i) file[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return file;
}

// One transfer with its reports and slots.
struct TransferRun {
  // Built by the constructor from the script; tests read its recorded requests and writes after go
  // has returned.
  std::shared_ptr<FakeDevice> device;
  // Type 2 and id 3 reappear in the expected requests. chunk_size 480 sets the chunk lengths in
  // chunked runs, while the windowed run below sends 4-byte packets with a chunk_size of 1.
  AudioUploadParams params{.display_name = "Rain",
                           .chunk_size = 480,
                           .resource_type = 2,
                           .resource_id = 3,
                           .relaxation_seconds = 10,
                           .entrainment_seconds = 20,
                           .stabilization_seconds = 30,
                           .wakeup_seconds = 40};
  // Passed by reference into the transfer; a test can set it from inside a device answer to cancel
  // mid-run.
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  // Filled by the reporter under the mutex and read by tests after go has returned.
  std::vector<UploadProgress> reports;
  // Tests read the session and resource ids held here after the run, to see what the device
  // assigned or what stayed unchanged.
  UploadSlots slots;

  explicit TransferRun(FakeDevice::Answer answer) : device(FakeDevice::make(std::move(answer))) {}

  // Uses "band" as the device id, which appears in the BT error texts. The reporter captures this,
  // so the object must stay in place while the transfer runs.
  AudioResult<proto::AudioResourceResp> go(std::span<const std::uint8_t> file) {
    ProgressReporter progress = [this](const UploadProgress& p) {
      std::lock_guard lock(mutex);
      reports.push_back(p);
    };
    return solvane::testing::run(
        transfer_audio_resource(device->port(), "band", file, params, cancel, progress, slots));
  }
  // Empty on success, so success and each failure text compare in one EXPECT_EQ.
  std::string failure(std::span<const std::uint8_t> file) {
    auto r = go(file);
    return r ? "" : r.error().message();
  }
  // The packets written, as (window id, index, offset, length).
  std::vector<std::array<std::uint32_t, 4>> packets() {
    std::vector<std::array<std::uint32_t, 4>> out;
    for (const auto& m : device->writes()) {
      // Dereferences the packet of every write, so this works only when all writes are window
      // packets; chunk writes carry data instead.
      const auto& p = *m.audio_resource->packet;
      out.push_back(
          {p.window_id, p.packet_index, p.offset, static_cast<std::uint32_t>(p.data.size())});
    }
    return out;
  }
};

// Answers `answer` to every request with this command.
std::function<std::optional<proto::BtApp>(const proto::AppBt&)> on(std::int32_t command,
                                                                   proto::BtApp answer) {
  // Any command other than the given one gets nothing from this answer.
  return [command, answer](const proto::AppBt& m) -> std::optional<proto::BtApp> {
    if (command_of(m) == command) return answer;
    return std::nullopt;
  };
}

// window_length defaults to 0; with 0, the windowed test below still sends a whole 10-byte file as
// one window.
proto::AudioResourceResp with_caps(proto::AudioResourceResp r, std::uint32_t packet,
                                   std::uint32_t window_length = 0) {
  r.max_packet_data_len = packet;
  r.max_window_length = window_length;
  return r;
}

// Each case runs against a fresh device and must fail before any request and before any progress
// report.
TEST(AudioTransfer, BadFilesAndTypesAreRefusedBeforeAnyRequest) {
  // A file one byte past 32 bits, reserved but never touched.
  const std::size_t huge = (std::size_t{1} << 32) + 1;
  // An anonymous read-only mapping with MAP_NORESERVE reserves address space without committing
  // memory, so a span one byte past 4 GiB exists without being filled. The size check must refuse
  // it without reading a byte.
  void* mapping =
      ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::span<const std::uint8_t> too_large(static_cast<const std::uint8_t*>(mapping), huge);
  const auto one = file_of(1);
  struct Case {
    std::span<const std::uint8_t> file;
    std::int32_t type;
    const char* text;
  };
  // The cases fix the order of the checks. An empty file is refused for being empty even with the
  // invalid type 0. The oversized file is refused for its size before its type 0 is looked at.
  // Only the one-byte file reaches the type check.
  const Case cases[] = {
      {{}, 2, "audio resource file cannot be empty"},
      {{}, 0, "audio resource file cannot be empty"},
      {too_large, 0, "audio resource file exceeds the protocol uint32 size limit"},
      {one, 0, "invalid audio resource type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TransferRun run(device_with(windowed_start()));
    run.params.resource_type = c.type;
    EXPECT_EQ(run.failure(c.file), c.text);
    EXPECT_TRUE(run.device->requests().empty());
    EXPECT_TRUE(run.reports.empty());
    // After a refusal the slots hold 3, the params' resource id.
    EXPECT_EQ(run.slots.resource_id, 3u);
  }
  ::munmap(mapping, huge);
}

TEST(AudioTransfer, WindowsCarryTheFileAndTheDeviceAssignedIds) {
  // A packet cap of 4 and no window cap split the 10 bytes into one window of packets of 4, 4 and
  // 2 bytes.
  auto start = with_caps(windowed_start(7), 4);
  start.resource_id = 51;  // the device's id replaces ours from here on
  // The window sent carries id 5, one past the answer's 4.
  start.window_id = 4;
  TransferRun run(device_with(start));
  run.params.chunk_size = 1;
  const std::vector<std::uint8_t> file = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  auto done = run.go(file);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->state, state::COMPLETED);
  // The session id 7 from windowed_start(7) and the device's resource id 51 end up in the slots.
  EXPECT_EQ(run.slots.session_id, 7u);
  EXPECT_EQ(run.slots.resource_id, 51u);

  const auto requests = run.device->requests();
  ASSERT_EQ(run.device->commands(),
            (std::vector<std::int32_t>{cmd::UPLOAD_START, cmd::UPLOAD_WINDOW_BEGIN,
                                       cmd::UPLOAD_WINDOW_COMMIT, cmd::UPLOAD_FINISH}));
  // The start carries the params' resource id 3, not the device's 51, because it is sent before
  // the device answers; the size and digests are those of the 10-byte file.
  proto::AudioResourceReq expected_start;
  expected_start.cmd = cmd::UPLOAD_START;
  expected_start.type = 2;
  expected_start.resource_id = 3;
  expected_start.file_size = 10;
  expected_start.file_md5 = "a925576942e94b2ef57a066101b48876";
  expected_start.display_name = "Rain";
  expected_start.relaxation_seconds = 10;
  expected_start.entrainment_seconds = 20;
  expected_start.stabilization_seconds = 30;
  expected_start.wakeup_seconds = 40;
  expected_start.file_sha256 = "72399361da6a7754fec986dca5b7cbaf1c810a28ded4abaf56b2106d06cb78b0";
  EXPECT_EQ(requests[0].audio_resource, expected_start);

  // The window's fields are id 5, start offset 0, the packet lengths, the crc and the final flag.
  // It is final because it reaches the file's end.
  proto::OtaWindow window{5, 0, {4, 4, 2}, 0, true};
  window.window_crc32 = 0x3981703A;  // CRC-32 of "abcdefghij"
  proto::AudioResourceReq begin;
  begin.cmd = cmd::UPLOAD_WINDOW_BEGIN;
  begin.type = 2;
  begin.resource_id = 51;
  begin.session_id = 7;
  begin.window = window;
  EXPECT_EQ(requests[1].audio_resource, begin);
  // The commit repeats the begin's window exactly; only the command differs.
  auto commit = begin;
  commit.cmd = cmd::UPLOAD_WINDOW_COMMIT;
  EXPECT_EQ(requests[2].audio_resource, commit);
  // The finish carries the type and the device's resource id but no session id.
  proto::AudioResourceReq finish;
  finish.cmd = cmd::UPLOAD_FINISH;
  finish.type = 2;
  finish.resource_id = 51;
  EXPECT_EQ(requests[3].audio_resource, finish);

  const auto writes = run.device->writes();
  ASSERT_EQ(writes.size(), 3u);
  const char* parts[] = {"abcd", "efgh", "ij"};
  // Packets go as writes with no command, at offsets 0, 4 and 8 (4*i), under the device's resource
  // id and the session.
  for (std::uint32_t i = 0; i < 3; ++i) {
    proto::AudioResourceReq packet;
    packet.type = 2;
    packet.resource_id = 51;
    packet.session_id = 7;
    packet.packet = proto::OtaPacket{5, i, 4 * i, {}};
    packet.packet->data.assign(parts[i], parts[i] + std::strlen(parts[i]));
    EXPECT_EQ(writes[i].audio_resource, packet);
  }
  // Every frame takes its own message id.
  EXPECT_LT(requests[1].msg_id, writes[0].msg_id);
  // The begin's id is below the first packet's, and the last packet's id is below the commit's.
  // Packets therefore draw from the same counter as requests, in sending order.
  EXPECT_LT(writes[2].msg_id, requests[2].msg_id);
}

// Each case answers the start with a state, an offset and a committed offset. No session id is
// set, so a transfer that goes on takes the chunked path, and chunk_size 100 makes the 10-byte
// file a single chunk.
TEST(AudioTransfer, StartAnswerJudgement) {
  struct Case {
    const char* name;
    std::int32_t state;
    std::uint32_t offset, committed;
    const char* failure;  // empty: completed
    std::vector<std::int32_t> commands;
  };
  const std::vector<std::int32_t> only_start = {cmd::UPLOAD_START};
  const std::vector<std::int32_t> chunked = {cmd::UPLOAD_START, cmd::UPLOAD_FINISH};
  // FAILED is judged before the offsets. READY with offset 11 and COMPLETED with committed offset
  // 12 both fail against the 10-byte file. WINDOW_READY, NONE and the unnamed 12 are refused at
  // the start, and the unnamed state is shown as its number.
  const Case cases[] = {
      {"failed beats the offset", state::FAILED, 11, 0, "device reported audio transfer failure",
       only_start},
      {"offset past the file", state::READY, 11, 0, "audio upload offset 11 exceeds file size 10",
       only_start},
      {"committed past the file", state::COMPLETED, 0, 12,
       "audio upload offset 12 exceeds file size 10", only_start},
      {"completed sends nothing more", state::COMPLETED, 0, 0, "", only_start},
      {"receiving goes on", state::RECEIVING, 0, 0, "", chunked},
      {"window ready", state::WINDOW_READY, 0, 0,
       "device returned unexpected audio transfer state WINDOW_READY", only_start},
      {"none", 0, 0, 0, "device returned unexpected audio transfer state NONE", only_start},
      {"unnamed", 12, 0, 0, "device returned unexpected audio transfer state 12", only_start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proto::AudioResourceResp start;
    start.state = c.state;
    start.offset = c.offset;
    start.committed_offset = c.committed;
    TransferRun run(device_with(start));
    run.params.chunk_size = 100;
    auto done = run.go(file_of(10));
    EXPECT_EQ(done ? "" : done.error().message(), c.failure);
    EXPECT_EQ(run.device->commands(), c.commands);
    // A completed start returns the start answer itself, writes nothing and still ends with the
    // 1.0 completed report.
    if (c.state == state::COMPLETED && done) {
      EXPECT_EQ(*done, start);
      EXPECT_TRUE(run.device->writes().empty());
      EXPECT_EQ(run.reports.back(), (UploadProgress{1.0, "completed", "Audio resource uploaded"}));
    }
  }
}

// The start opens a session and only the window begin's answer is scripted. FAILED is judged
// first, then the ready states, even with offset 99. Then comes the offset, which beats
// RECEIVING's unexpected state at 11, and last any other state.
TEST(AudioTransfer, WindowBeginAnswerJudgement) {
  struct Case {
    std::int32_t state;
    std::uint32_t offset;
    const char* failure;  // empty: the window goes on
  };
  const Case cases[] = {
      {state::WINDOW_READY, 0, ""},
      {state::READY, 99, ""},  // ready is judged before the offset
      {state::FAILED, 99, "device reported audio transfer failure"},
      {state::RECEIVING, 11, "audio upload offset 11 exceeds file size 10"},
      {state::RECEIVING, 0, "device returned unexpected audio transfer state RECEIVING"},
      {state::NEED_RETRANSMIT, 0,
       "device returned unexpected audio transfer state NEED_RETRANSMIT"},
      {-3, 0, "device returned unexpected audio transfer state -3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    proto::AudioResourceResp ready;
    ready.state = c.state;
    ready.offset = c.offset;
    TransferRun run(device_with(windowed_start(), on(cmd::UPLOAD_WINDOW_BEGIN, resp(ready))));
    EXPECT_EQ(run.failure(file_of(10)), c.failure);
    // A refused window sends no packet.
    EXPECT_EQ(run.device->writes().empty(), std::string(c.failure) != "");
  }
}

// Only accepted and verifying commits go on to the finish; a completed commit ends the upload
// without one.
TEST(AudioTransfer, WindowCommitAnswerJudgement) {
  struct Case {
    const char* name;
    proto::BtApp answer;
    const char* failure;  // empty: completed
    bool finished;        // the finish was asked for
  };
  proto::AudioResourceResp beyond;
  beyond.state = state::WINDOW_ACCEPTED;
  beyond.committed_offset = 11;
  // The busy case's text ends with a message id not known here, so the texts are matched by
  // prefix.
  const Case cases[] = {
      {"accepted", resp_state(state::WINDOW_ACCEPTED), "", true},
      {"verifying", resp_state(state::VERIFYING), "", true},
      {"completed ends without a finish", resp_state(state::COMPLETED), "", false},
      {"failed", resp_state(state::FAILED), "device reported audio transfer failure", false},
      {"beyond the file", resp(beyond), "audio upload offset 11 exceeds file size 10", false},
      {"window ready", resp_state(state::WINDOW_READY),
       "device returned unexpected audio transfer state WINDOW_READY", false},
      {"no resource answer", proto::BtApp{}, "device returned no audio resource response", false},
      {"device busy", testing::bt_error(ERR_BUSY),
       "BT response error ERR_BUSY device=band msgId=", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRun run(device_with(windowed_start(), on(cmd::UPLOAD_WINDOW_COMMIT, c.answer)));
    auto done = run.go(file_of(10));
    const std::string failure = done ? "" : done.error().message();
    EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    // starts_with an empty text is always true, so this check adds that success happens exactly
    // when no failure is expected.
    EXPECT_EQ(std::string(c.failure).empty(), failure.empty()) << failure;
    const auto commands = run.device->commands();
    // Whether the finish was asked for is read from the last command sent.
    EXPECT_EQ(commands.back() == cmd::UPLOAD_FINISH, c.finished);
  }
}

// Bit i of received_bitmap marks packet i as received. 0b101 holds packets 0 and 2, so only packet
// 1, at offset 4, is sent again in the same window 1.
TEST(AudioTransfer, RetransmissionSendsWhatTheDeviceMissed) {
  // Three packets of 4 bytes; the device first lacks packet 1.
  auto start = with_caps(windowed_start(), 4);
  int commits = 0;
  proto::AudioResourceResp missing;
  missing.state = state::NEED_RETRANSMIT;
  missing.received_bitmap = 0b101;
  TransferRun run(device_with(start, [&](const proto::AppBt& m) -> std::optional<proto::BtApp> {
    // Only the first commit asks again; the second gets nothing from this function.
    if (command_of(m) == cmd::UPLOAD_WINDOW_COMMIT && commits++ == 0) return resp(missing);
    return std::nullopt;
  }));
  auto done = run.go(file_of(12));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(run.packets(), (std::vector<std::array<std::uint32_t, 4>>{
                               {1, 0, 0, 4}, {1, 1, 4, 4}, {1, 2, 8, 4}, {1, 1, 4, 4}}));
  // There are two commits: the one that asked again and the one after the resend.
  EXPECT_EQ(commits, 2);
}

// Every commit answers NEED_RETRANSMIT, and each case must end with the retransmission error.
TEST(AudioTransfer, RetransmissionGivesUp) {
  struct Case {
    const char* name;
    std::uint32_t bitmap;
    int commits;
    std::size_t writes;
  };
  // With all three window bits set nothing is missing, so the upload fails at the first commit.
  // Bits above the window's three packets are ignored. With only packet 0 received, packets 1 and
  // 2 are resent five times: six commits and 3 + 5*2 = 13 writes before it gives up.
  const Case cases[] = {
      // Everything arrived yet it asks again: nothing left to send.
      {"all bits set", 0b111, 1, 3},
      // Low bits set, high bits past the window clear: still all received.
      {"all window bits set", 0xFFFF0007u, 1, 3},
      {"six attempts", 0b001, 6, 3 + 5 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proto::AudioResourceResp again;
    again.state = state::NEED_RETRANSMIT;
    again.received_bitmap = c.bitmap;
    int commits = 0;
    TransferRun run(device_with(with_caps(windowed_start(), 4),
                                [&](const proto::AppBt& m) -> std::optional<proto::BtApp> {
                                  if (command_of(m) != cmd::UPLOAD_WINDOW_COMMIT)
                                    return std::nullopt;
                                  ++commits;
                                  return resp(again);
                                }));
    EXPECT_EQ(run.failure(file_of(12)), "device repeatedly requested audio retransmission");
    EXPECT_EQ(commits, c.commits);
    EXPECT_EQ(run.device->writes().size(), c.writes);
  }
}

TEST(AudioTransfer, ProgressOfAOneByteFile) {
  TransferRun run(device_with(windowed_start()));
  ASSERT_TRUE(run.go(file_of(1)));
  // Transfer progress is scaled to 0.9 of the whole, so the full 1/1 bytes gives 0.9 and only the
  // finish reaches 1.0.
  EXPECT_EQ(run.reports,
            (std::vector<UploadProgress>{{0.0, "preparing", "Preparing audio resource"},
                                         {0.9, "transferring", "Transferred 1/1 bytes"},
                                         {1.0, "completed", "Audio resource uploaded"}}));

  // Without a reporter nothing is called.
  TransferRun quiet(device_with(windowed_start()));
  std::atomic<bool> cancel{false};
  UploadSlots slots;
  // An empty ProgressReporter is passed. Calling it would throw std::bad_function_call, so success
  // shows it is never called.
  EXPECT_TRUE(solvane::testing::run(transfer_audio_resource(
      quiet.device->port(), "band", file_of(1), quiet.params, cancel, {}, slots)));
}

TEST(AudioTransfer, TheDeviceDecidesWhereTheNextWindowStarts) {
  // Windows of at most 1000 bytes; the upload resumes at 500 in window 5,
  // and the device keeps only 300 bytes of the first window it gets.
  auto start = with_caps(windowed_start(), 500, 1000);
  start.committed_offset = 500;
  start.window_id = 4;
  int commits = 0;
  TransferRun run(device_with(start, [&](const proto::AppBt& m) -> std::optional<proto::BtApp> {
    // Only the first commit is scripted. It keeps 800 bytes where the window reached 1500; later
    // commits get nothing from this function.
    if (command_of(m) != cmd::UPLOAD_WINDOW_COMMIT || commits++ != 0) return std::nullopt;
    proto::AudioResourceResp partial;
    partial.state = state::WINDOW_ACCEPTED;
    partial.committed_offset = 800;
    return resp(partial);
  }));
  ASSERT_TRUE(run.go(file_of(2000)));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;  // (id, start)
  for (const auto& m : run.device->requests()) {
    if (command_of(m) == cmd::UPLOAD_WINDOW_BEGIN) {
      windows.emplace_back(m.audio_resource->window->window_id,
                           m.audio_resource->window->start_offset);
    }
  }
  // Window 6 starts at the device's 800, not at 1500, and covers 1000 bytes up to 1800; window 7
  // holds the last 200.
  EXPECT_EQ(windows,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 500}, {6, 800}, {7, 1800}}));
  std::vector<std::string> progress;
  for (const auto& r : run.reports) progress.push_back(fmt::format("{} {}", r.fraction, r.message));
  // Each accepted window reports 0.9 times committed over size: 0.9*800/2000 = 0.36 and
  // 0.9*1800/2000 = 0.81. The 500 resumed at the start is not reported, and fmt prints 0.0 and 1.0
  // as 0 and 1.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "0 Preparing audio resource", "0.36 Transferred 800/2000 bytes",
                          "0.81 Transferred 1800/2000 bytes", "0.9 Transferred 2000/2000 bytes",
                          "1 Audio resource uploaded"}));
}

// A committed offset equal to the 10-byte size leaves no window to send.
TEST(AudioTransfer, CommittedFileAtStartGoesStraightToTheFinish) {
  auto start = windowed_start();
  start.committed_offset = 10;
  TransferRun run(device_with(start));
  ASSERT_TRUE(run.go(file_of(10)));
  EXPECT_EQ(run.device->commands(),
            (std::vector<std::int32_t>{cmd::UPLOAD_START, cmd::UPLOAD_FINISH}));
  EXPECT_TRUE(run.device->writes().empty());
}

// A device that accepts a window short of the file's end as the whole file
// must not send the transfer past the end or into a finish.
TEST(AudioTransfer, WholeFileCommittedOnANonFinalWindowFails) {
  // 2000 is committed after the first 1000-byte window, which is not final. The transfer fails at
  // that commit, and no finish is sent.
  proto::AudioResourceResp all;
  all.state = state::WINDOW_ACCEPTED;
  all.committed_offset = 2000;
  TransferRun run(device_with(with_caps(windowed_start(), 500, 1000),
                              on(cmd::UPLOAD_WINDOW_COMMIT, resp(all))));
  EXPECT_EQ(run.failure(file_of(2000)),
            "device returned unexpected audio transfer state window transfer ended before "
            "completion");
  EXPECT_EQ(run.device->commands().back(), cmd::UPLOAD_WINDOW_COMMIT);
}

TEST(AudioTransfer, FinishMustComplete) {
  struct Case {
    std::int32_t state;
    const char* failure;
  };
  // VERIFYING, accepted as a commit answer, is refused as a finish answer; only COMPLETED ends the
  // upload.
  const Case cases[] = {
      {state::COMPLETED, ""},
      {12, "device returned unexpected audio transfer state 12"},
      {-3, "device returned unexpected audio transfer state -3"},
      {state::VERIFYING, "device returned unexpected audio transfer state VERIFYING"},
  };
  for (const auto& c : cases) {
    TransferRun run(device_with(windowed_start(), on(cmd::UPLOAD_FINISH, resp_state(c.state))));
    EXPECT_EQ(run.failure(file_of(10)), c.failure);
    // Completion is reported only for a completed finish.
    EXPECT_EQ(run.reports.back().state == "completed", c.state == state::COMPLETED);
  }
}

// windowed_start(0) opens no session, so the file goes as chunks of the params' 480 bytes.
TEST(AudioTransfer, ChunksWithoutASession) {
  auto start = windowed_start(0);
  TransferRun run(device_with(start));
  const auto file = file_of(1000);
  ASSERT_TRUE(run.go(file));
  const auto writes = run.device->writes();
  ASSERT_EQ(writes.size(), 3u);
  // 1000 bytes give chunks at 0, 480 and 960; the last is 40 bytes long and is the only one marked
  // finished.
  const std::uint32_t offsets[] = {0, 480, 960}, lengths[] = {480, 480, 40};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& req = *writes[i].audio_resource;
    // Chunks carry no command and session 0 and travel as writes, so the command list holds only
    // the start and the finish.
    EXPECT_EQ(req.cmd, cmd::NONE);
    EXPECT_EQ(req.type, 2);
    EXPECT_EQ(req.resource_id, 3u);
    EXPECT_EQ(req.session_id, 0u);
    ASSERT_TRUE(req.data);
    EXPECT_EQ(req.data->offset, offsets[i]);
    EXPECT_EQ(req.data->data,
              proto::Bytes(file.begin() + offsets[i], file.begin() + offsets[i] + lengths[i]));
    EXPECT_EQ(req.data->finished, i == 2);
  }
  EXPECT_EQ(run.device->commands(),
            (std::vector<std::int32_t>{cmd::UPLOAD_START, cmd::UPLOAD_FINISH}));
  // Report 0 is the preparing one, report 1 the first chunk at 480 and report 2 the second chunk
  // at 960: 0.9*960/1000 = 0.864.
  EXPECT_EQ(run.reports.at(2),
            (UploadProgress{0.9 * 960 / 1000, "transferring", "Transferred 960/1000 bytes"}));

  // Resumed at the device's offset, with a chunk size of 0 taken as 1.
  start.offset = 998;
  TransferRun resumed(device_with(start));
  resumed.params.chunk_size = 0;
  ASSERT_TRUE(resumed.go(file));
  // From offset 998 with 1-byte chunks, the last two bytes go as two writes, the first at 998.
  ASSERT_EQ(resumed.device->writes().size(), 2u);
  EXPECT_EQ(resumed.device->writes()[0].audio_resource->data->offset, 998u);
}

// Oversized bodies are refused with a clear error instead of a frame whose
// 16-bit length wraps. Nothing was written, so the error is not a failed
// write (it read "BLE write failed: ..." once).
TEST(AudioTransfer, BodiesThatOutgrowAFrameAreRefused) {
  // A single 70000-byte chunk makes a 70025-byte payload, over the 65535 limit, and is refused
  // before any write.
  TransferRun chunked(device_with(windowed_start(0)));
  chunked.params.chunk_size = 70000;
  EXPECT_EQ(chunked.failure(file_of(70000)),
            "request too large for one frame: 70025 bytes of payload, the limit is 65535");
  EXPECT_TRUE(chunked.device->writes().empty());

  // A 70000-character display name makes the start request itself too large, so not even the start
  // is sent.
  TransferRun named(device_with(windowed_start()));
  named.params.display_name.assign(70000, 'x');
  EXPECT_EQ(named.failure(file_of(10)),
            "request too large for one frame: 70132 bytes of payload, the limit is 65535");
  EXPECT_TRUE(named.device->requests().empty());
}

// Runs once with a session (packets) and once without (chunks). The packet cap and the chunk size
// are both 4, so 12 bytes would make three writes in either mode.
TEST(AudioTransfer, WriteFailureStopsTheTransfer) {
  for (std::uint32_t session : {7u, 0u}) {
    TransferRun run(device_with(with_caps(windowed_start(session), 4)));
    run.params.chunk_size = 4;
    // The second write fails. It is still recorded among the writes, and no third write follows.
    run.device->write_fails = [](std::size_t i) -> std::optional<std::string> {
      if (i == 1) return "link lost";
      return std::nullopt;
    };
    EXPECT_EQ(run.failure(file_of(12)), "BLE write failed: link lost");
    EXPECT_EQ(run.device->writes().size(), 2u);
  }
}

// Packets share the requests' write, but nothing answers a packet: a write
// whose acknowledgement timed out has failed, where a request would go on
// waiting for its answer.
TEST(AudioTransfer, PacketWriteThatTimedOutFails) {
  // Both modes again. The wrapper turns every successful write made with a token that cannot stop
  // into a timeout.
  for (std::uint32_t session : {7u, 0u}) {
    TransferRun run(device_with(with_caps(windowed_start(session), 4)));
    DevicePort port = run.device->port();
    port.write = [write = port.write](
                     std::string device_id, engine::Bytes frame,
                     std::stop_token answered) -> asio::awaitable<engine::WriteOutcome> {
      auto written = co_await write(std::move(device_id), std::move(frame), answered);
      // Requests come with the request manager's token; packets with none.
      if (written && !answered.stop_possible()) {
        co_return std::unexpected(engine::WriteError{"Write timed out", true});
      }
      co_return written;
    };
    auto done = solvane::testing::run(
        transfer_audio_resource(port, "band", file_of(12), run.params, run.cancel, {}, run.slots));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "BLE write failed: Write timed out");
    // The first packet or chunk already fails, so only one write is recorded.
    EXPECT_EQ(run.device->writes().size(), 1u);
  }
}

// The start is refused with a BT error. The message carries the start's own message id, and no
// session id is stored.
TEST(AudioTransfer, StartRefusedByTheDevice) {
  TransferRun run(
      device_with(windowed_start(), on(cmd::UPLOAD_START, testing::bt_error(ERR_BUSY))));
  auto done = run.go(file_of(10));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), fmt::format("BT response error ERR_BUSY device=band msgId={}",
                                                run.device->requests().at(0).msg_id));
  EXPECT_EQ(run.slots.session_id, 0u);
}

// The cancel flag is looked at before each window, each attempt and each
// chunk; the deadline before each window and each chunk.
TEST(AudioTransfer, CancelAndDeadlineCheckPoints) {
  struct Case {
    const char* name;
    std::uint32_t session;
    std::int32_t when;  // the command whose answer sets the flag or moves the clock
    int nth;            // on its nth occurrence
    bool cancel;        // else the clock moves by `moved`
    std::chrono::seconds moved;
    const char* failure;
    std::size_t writes;
  };
  // With a 16-byte file, the first window writes packets at 0, 4 and 8 plus a resent 4, and the
  // second window writes one packet at 12: five writes in all. A flag set at the begin answer
  // stops the upload before any packet. Set at the first commit, it stops before the resend; set
  // at the second commit, before the last window. 601 seconds is past the deadline and 600 is not.
  // The chunked cases act at the first chunk write.
  const Case cases[] = {
      {"cancel before the first packet", 7, cmd::UPLOAD_WINDOW_BEGIN, 0, true, 0s,
       "audio upload was cancelled", 0},
      {"cancel before a retransmission", 7, cmd::UPLOAD_WINDOW_COMMIT, 0, true, 0s,
       "audio upload was cancelled", 3},
      {"cancel before the next window", 7, cmd::UPLOAD_WINDOW_COMMIT, 1, true, 0s,
       "audio upload was cancelled", 4},
      // Attempts of a window do not look at the clock, only the next window.
      {"deadline passed before the next window", 7, cmd::UPLOAD_WINDOW_COMMIT, 0, false, 601s,
       "audio upload timed out", 4},
      {"deadline reached is not passed", 7, cmd::UPLOAD_WINDOW_COMMIT, 0, false, 600s, "", 5},
      {"cancel before the next chunk", 0, cmd::NONE, 0, true, 0s, "audio upload was cancelled", 1},
      {"deadline before the next chunk", 0, cmd::NONE, 0, false, 601s, "audio upload timed out", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows of three 4-byte packets; the first commit asks for packet 1
    // again, so the first window has two attempts.
    auto start = with_caps(windowed_start(c.session), 4, 12);
    int seen = 0, commits = 0;
    // The script is built before run exists, so act reaches it through this pointer, which is set
    // right after construction.
    TransferRun* self = nullptr;
    auto act = [&](std::int32_t command) {
      // seen counts only occurrences of the chosen command, because the increment is skipped when
      // the command differs.
      if (command != c.when || seen++ != c.nth) return;
      if (c.cancel) {
        self->cancel = true;
      } else {
        self->device->advance(c.moved);
      }
    };
    TransferRun run(device_with(start, [&](const proto::AppBt& m) -> std::optional<proto::BtApp> {
      act(command_of(m));
      if (command_of(m) == cmd::UPLOAD_WINDOW_COMMIT && commits++ == 0) {
        proto::AudioResourceResp again;
        again.state = state::NEED_RETRANSMIT;
        again.received_bitmap = 0b101;
        return resp(again);
      }
      return std::nullopt;
    }));
    self = &run;
    run.params.chunk_size = 4;
    // This hook only calls act for every packet or chunk write; no write fails.
    run.device->write_fails = [&](std::size_t) -> std::optional<std::string> {
      act(cmd::NONE);
      return std::nullopt;
    };
    auto done = run.go(file_of(16));
    EXPECT_EQ(done ? "" : done.error().message(), c.failure);
    EXPECT_EQ(run.device->writes().size(), c.writes);
  }
}

}  // namespace
}  // namespace solvane::resource
