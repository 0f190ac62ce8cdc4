// The whole upload: one per device, the device's session cancelled after a
// failure, the result with the catalog read after, and an upload dropped
// from Python freeing its device.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "fake_device.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/resource/upload.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/testing/fork_child.hpp"
#include "solvane/testing/run_task.hpp"

namespace solvane::resource {
namespace {

using namespace std::chrono_literals;
using testing::bt_error;
using testing::command_of;
using testing::cooperative;
using testing::device_with;
using testing::FakeDevice;
using testing::resp;
using testing::resp_state;
using testing::windowed_start;

constexpr std::int32_t ERR_BUSY = 4, ERR_NOT_SUPPORTED = 7;

struct Reports {
  std::mutex mutex;
  std::vector<UploadProgress> seen;
  ProgressReporter reporter() {
    return [this](const UploadProgress& p) {
      std::lock_guard lock(mutex);
      seen.push_back(p);
    };
  }
  std::vector<UploadProgress> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

AudioUploadParams params() {
  AudioUploadParams p;
  p.resource_type = 2;
  p.resource_id = 3;
  return p;
}

// Polls from the test thread; the upload runs on the runtime.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 4000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

std::optional<proto::AppBt> request_with(FakeDevice& device, std::int32_t command) {
  for (auto& m : device.requests()) {
    if (command_of(m) == command) return m;
  }
  return std::nullopt;
}

// Leaves every request with this command unanswered; the test answers it.
FakeDevice::Answer held_at(std::int32_t command, proto::AudioResourceResp start) {
  return [command, start](const proto::AppBt& m) -> std::optional<proto::BtApp> {
    if (command_of(m) == command) return std::nullopt;
    return cooperative(m, start);
  };
}

asio::awaitable<void> discard(asio::awaitable<TextResult> upload) {
  (void)co_await std::move(upload);
}

void answer(const std::string& device_id, std::uint32_t msg_id, proto::BtApp body) {
  body.msg_id = msg_id;
  engine::receive_device_data(device_id, solvane::testing::bt_frame(body));
}

TEST(AudioUpload, ResultCarriesTheAnswerAndTheCatalog) {
  struct Case {
    const char* name;
    std::function<std::optional<proto::BtApp>(const proto::AppBt&)> catalog;
    std::string catalog_json;
    std::string catalog_error;
  };
  const Case cases[] = {
      {"pages", {}, R"({"version":1,"total_count":0,"resources":[],"legacy":false})", "null"},
      {"one-shot list",
       [](const proto::AppBt& m) -> std::optional<proto::BtApp> {
         if (m.get_audio_list_page) return bt_error(ERR_NOT_SUPPORTED);
         if (m.get_audio_list) {
           proto::BtApp list;
           list.audio_resource_list.emplace();
           return list;
         }
         return std::nullopt;
       },
       R"({"version":0,"total_count":0,"resources":[],"legacy":true})", "null"},
      {"catalog unreadable",
       [](const proto::AppBt& m) -> std::optional<proto::BtApp> {
         if (m.get_audio_list_page) return bt_error(ERR_BUSY);
         return std::nullopt;
       },
       "null", R"("BT response error ERR_BUSY device=result msgId={}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = FakeDevice::make(device_with(windowed_start(), c.catalog));
    auto text = solvane::testing::run(
        upload_audio_resource(device->port(), "result", {1, 2, 3}, params(), {}));
    ASSERT_TRUE(text) << text.error();
    const std::string error =
        fmt::format(fmt::runtime(c.catalog_error), device->requests().back().msg_id);
    EXPECT_EQ(*text, fmt::format(R"({{"response":{{"state":"COMPLETED"}},"catalog":{},)"
                                 R"("catalog_error":{}}})",
                                 c.catalog_json, error));
    EXPECT_FALSE(cancel_audio_upload("result"));  // the device is free again
  }

  // A device answer that cannot be written fails the upload.
  proto::AudioResourceResp odd;
  odd.state = state::COMPLETED;
  odd.error_reason = 999;
  auto device = FakeDevice::make(device_with(odd));
  EXPECT_EQ(
      solvane::testing::run(upload_audio_resource(device->port(), "result", {1}, params(), {})),
      std::unexpected(std::string("Invalid variant 999")));
  EXPECT_FALSE(cancel_audio_upload("result"));
}

TEST(AudioUpload, FailureCancelsTheDeviceSessionThenReports) {
  struct Case {
    const char* name;
    std::uint32_t session;
    std::int32_t failing;  // the command answered FAILED
    bool cancelled;        // UPLOAD_CANCEL was sent
  };
  const Case cases[] = {
      {"windowed failure", 7, cmd::UPLOAD_WINDOW_COMMIT, true},
      {"finish failure with a session", 7, cmd::UPLOAD_FINISH, true},
      {"chunked failure", 0, cmd::UPLOAD_FINISH, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = windowed_start(c.session);
    start.resource_id = 51;
    const std::int32_t failing = c.failing;
    auto device = FakeDevice::make(
        device_with(start, [failing](const proto::AppBt& m) -> std::optional<proto::BtApp> {
          if (command_of(m) == failing) return resp_state(state::FAILED);
          // The cancel's own failure changes nothing.
          if (command_of(m) == cmd::UPLOAD_CANCEL) return bt_error(ERR_BUSY);
          return std::nullopt;
        }));
    Reports reports;
    auto text = solvane::testing::run(
        upload_audio_resource(device->port(), "failing", {1, 2, 3}, params(), reports.reporter()));
    const std::string expected = c.failing == cmd::UPLOAD_FINISH
                                     ? "device returned unexpected audio transfer state FAILED"
                                     : "device reported audio transfer failure";
    EXPECT_EQ(text, std::unexpected(expected));
    auto cancel = request_with(*device, cmd::UPLOAD_CANCEL);
    ASSERT_EQ(cancel.has_value(), c.cancelled);
    if (cancel) {
      proto::AudioResourceReq expected_cancel;
      expected_cancel.cmd = cmd::UPLOAD_CANCEL;
      expected_cancel.type = 2;
      expected_cancel.resource_id = 51;
      expected_cancel.session_id = 7;
      EXPECT_EQ(cancel->audio_resource, expected_cancel);
      EXPECT_EQ(device->commands().back(), cmd::UPLOAD_CANCEL);
    }
    EXPECT_EQ(reports.all().back(), (UploadProgress{0.0, "failed", expected}));
    EXPECT_FALSE(request_with(*device, -1));  // no catalog read after a failure
    EXPECT_FALSE(cancel_audio_upload("failing"));
  }

  // Refused before the start: nothing to cancel.
  auto device = FakeDevice::make(device_with(windowed_start()));
  Reports reports;
  auto empty_type = params();
  empty_type.resource_type = 0;
  EXPECT_EQ(solvane::testing::run(upload_audio_resource(device->port(), "failing", {1}, empty_type,
                                                        reports.reporter())),
            std::unexpected(std::string("invalid audio resource type")));
  EXPECT_TRUE(device->requests().empty());
  EXPECT_EQ(reports.all(),
            (std::vector<UploadProgress>{{0.0, "failed", "invalid audio resource type"}}));
}

// Two uploads started at once for one device: exactly one gets in, the
// other fails at once without a report and leaves the first one's entry.
TEST(AudioUpload, OneUploadPerDevice) {
  for (int round = 0; round < 20; ++round) {
    const std::string id = fmt::format("race-{}", round);
    proto::AudioResourceResp done;
    done.state = state::COMPLETED;
    auto device = FakeDevice::make(held_at(cmd::UPLOAD_START, done));
    Reports first, second;
    // The port outlives the uploads, as the device link's does.
    const DevicePort port = device->port();
    auto a =
        solvane::testing::start(upload_audio_resource(port, id, {1}, params(), first.reporter()));
    auto b =
        solvane::testing::start(upload_audio_resource(port, id, {1}, params(), second.reporter()));
    ASSERT_TRUE(eventually([&] { return request_with(*device, cmd::UPLOAD_START).has_value(); }));
    // The refused one ends while the admitted one waits for its start.
    ASSERT_TRUE(eventually([&] {
      return a.wait_for(0s) == std::future_status::ready ||
             b.wait_for(0s) == std::future_status::ready;
    }));
    const bool a_refused = a.wait_for(0s) == std::future_status::ready;
    auto refused = a_refused ? a.get() : b.get();
    EXPECT_EQ(refused, std::unexpected("another audio upload is already active for device " + id));
    EXPECT_TRUE((a_refused ? first : second).all().empty());
    EXPECT_TRUE(cancel_audio_upload(id));  // the running upload's entry is still there

    answer(id, request_with(*device, cmd::UPLOAD_START)->msg_id, resp(done));
    auto admitted = a_refused ? b.get() : a.get();
    EXPECT_TRUE(admitted) << admitted.error();
    EXPECT_EQ(device->commands(), (std::vector<std::int32_t>{cmd::UPLOAD_START, -1}));
    EXPECT_FALSE(cancel_audio_upload(id));
  }
  // Another device is not held back by this one.
  auto device = FakeDevice::make(held_at(-2, windowed_start()));
  EXPECT_TRUE(solvane::testing::run(
      upload_audio_resource(device->port(), "race-other", {1}, params(), {})));
}

// A fork child runs none of the parent's uploads. An upload running in the
// parent at the fork was listed in the child, which then refused every
// upload to its device for good.
TEST(AudioUpload, ForkChildHasNoneOfTheParentsUploads) {
  if (auto why = solvane::testing::fork_unsupported()) GTEST_SKIP() << *why;
  proto::AudioResourceResp done;
  done.state = state::COMPLETED;
  auto device = FakeDevice::make(held_at(cmd::UPLOAD_START, done));
  const DevicePort port = device->port();
  auto parents = solvane::testing::start(upload_audio_resource(port, "forked", {1}, params(), {}));
  ASSERT_TRUE(eventually([&] { return request_with(*device, cmd::UPLOAD_START).has_value(); }));
  enum Fault { kListed = 1, kOwnRefused = 2 };
  const int faults = solvane::testing::exit_code_in_fork_child([&] {
    const int found = cancel_audio_upload("forked") ? kListed : 0;
    auto own_device = FakeDevice::make(device_with(done));
    const DevicePort own_port = own_device->port();
    auto own = solvane::testing::spawn_future(
        upload_audio_resource(own_port, "forked", {1}, params(), {}));
    // A guard, not a measure: the device answers at once. Gone past it,
    // the child leaves at once, while the upload still uses its port.
    if (own.wait_for(10s) != std::future_status::ready) _exit(found | kOwnRefused);
    return own.get() ? found : found | kOwnRefused;
  });
  ASSERT_NE(faults, -1) << "the child did not exit";
  EXPECT_EQ(faults & kListed, 0) << "the child lists the parent's upload";
  EXPECT_EQ(faults & kOwnRefused, 0) << "the child's own upload of the device failed";

  // The parent's upload goes on to its end.
  answer("forked", request_with(*device, cmd::UPLOAD_START)->msg_id, resp(done));
  EXPECT_TRUE(parents.get());
  EXPECT_FALSE(cancel_audio_upload("forked"));
}

TEST(AudioUpload, CancelStopsTheRunningUpload) {
  EXPECT_FALSE(cancel_audio_upload("idle"));
  auto device = FakeDevice::make(held_at(cmd::UPLOAD_START, {}));
  Reports reports;
  const DevicePort port = device->port();
  auto upload = solvane::testing::start(
      upload_audio_resource(port, "stopping", {1, 2}, params(), reports.reporter()));
  ASSERT_TRUE(eventually([&] { return request_with(*device, cmd::UPLOAD_START).has_value(); }));
  EXPECT_TRUE(cancel_audio_upload("stopping"));
  // The device opens a session; the first window sees the flag.
  answer("stopping", request_with(*device, cmd::UPLOAD_START)->msg_id, resp(windowed_start(9)));
  EXPECT_EQ(upload.get(), std::unexpected(std::string("audio upload was cancelled")));
  EXPECT_EQ(device->commands(), (std::vector<std::int32_t>{cmd::UPLOAD_START, cmd::UPLOAD_CANCEL}));
  EXPECT_TRUE(device->writes().empty());
  EXPECT_EQ(reports.all().back(), (UploadProgress{0.0, "failed", "audio upload was cancelled"}));
}

// Python cancelled the awaitable: the frame goes without the upload ending.
// The device must be free for the next upload, and nothing more is sent.
TEST(AudioUpload, DroppedUploadFreesTheDeviceAndSendsNothing) {
  auto device = FakeDevice::make(held_at(cmd::UPLOAD_WINDOW_BEGIN, windowed_start(7)));
  Reports reports;
  std::promise<void> ended;
  const DevicePort port = device->port();
  const runtime::TaskHandle task = runtime::spawn(
      discard(upload_audio_resource(port, "dropped", {1, 2, 3}, params(), reports.reporter())),
      [&ended](std::exception_ptr) { ended.set_value(); });
  ASSERT_TRUE(
      eventually([&] { return request_with(*device, cmd::UPLOAD_WINDOW_BEGIN).has_value(); }));
  task.cancel();
  ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);

  EXPECT_FALSE(cancel_audio_upload("dropped"));
  EXPECT_FALSE(request_with(*device, cmd::UPLOAD_CANCEL));
  for (const auto& r : reports.all()) EXPECT_NE(r.state, "failed");

  // The next upload of the device is admitted.
  auto next = FakeDevice::make(held_at(-2, windowed_start(7)));
  EXPECT_TRUE(
      solvane::testing::run(upload_audio_resource(next->port(), "dropped", {1}, params(), {})));
}

// The owner of an upload that is about to be dropped frees the device at
// once; an upload abandoned before its first step is never admitted, and an
// abandoned flag frees nothing of a later upload of the device.
TEST(AudioUpload, AbandonedUploadFreesOnlyItsOwnEntry) {
  auto device = FakeDevice::make(held_at(cmd::UPLOAD_WINDOW_BEGIN, windowed_start(7)));
  const DevicePort port = device->port();
  auto flag = std::make_shared<UploadSignals>();
  const runtime::TaskHandle task = runtime::spawn(
      discard(upload_audio_resource(port, "abandoned", {1, 2, 3}, params(), {}, flag)));
  ASSERT_TRUE(
      eventually([&] { return request_with(*device, cmd::UPLOAD_WINDOW_BEGIN).has_value(); }));
  abandon_audio_upload("abandoned", flag);
  EXPECT_FALSE(cancel_audio_upload("abandoned")) << "freed before the task is dropped";

  auto next = FakeDevice::make(held_at(cmd::UPLOAD_WINDOW_BEGIN, windowed_start(8)));
  const DevicePort next_port = next->port();
  const runtime::TaskHandle running =
      runtime::spawn(discard(upload_audio_resource(next_port, "abandoned", {4, 5}, params(), {})));
  ASSERT_TRUE(
      eventually([&] { return request_with(*next, cmd::UPLOAD_WINDOW_BEGIN).has_value(); }));
  abandon_audio_upload("abandoned", flag);  // late, from the first upload's owner
  task.cancel();
  EXPECT_TRUE(cancel_audio_upload("abandoned")) << "the second upload keeps its entry";
  running.cancel();

  auto early = std::make_shared<UploadSignals>();
  abandon_audio_upload("early", early);
  auto idle = FakeDevice::make(held_at(-2, windowed_start(9)));
  EXPECT_EQ(
      solvane::testing::run(upload_audio_resource(idle->port(), "early", {1}, params(), {}, early)),
      std::unexpected(std::string("audio upload was cancelled")));
  EXPECT_TRUE(idle->requests().empty()) << "nothing is sent for an abandoned upload";
}

// An upload whose owner went away while one of its steps ran (Python
// cancelled the awaitable) stops where it stands: nothing more goes to the
// device, no cancel on the device and no report, whatever it was doing. It
// is not dropped here, so it runs on to its end as it does in Python until
// the runtime gets to drop it, and its own checks are all that stop it.
TEST(AudioUpload, AbandonedUploadSendsAndReportsNothingMore) {
  constexpr std::int32_t kPage = -1;  // a catalog page request
  struct Case {
    const char* name;
    std::uint32_t session;
    std::int32_t at;  // the command whose answer abandons, or NONE: the packet or chunk write
    int nth;          // on its nth occurrence
    bool fails;       // the device answers that request FAILED
    std::vector<std::int32_t> commands;
    std::size_t writes;
  };
  using V = std::vector<std::int32_t>;
  const V begun = {cmd::UPLOAD_START, cmd::UPLOAD_WINDOW_BEGIN};
  const V window = {cmd::UPLOAD_START, cmd::UPLOAD_WINDOW_BEGIN, cmd::UPLOAD_WINDOW_COMMIT};
  const V windows = {cmd::UPLOAD_START, cmd::UPLOAD_WINDOW_BEGIN, cmd::UPLOAD_WINDOW_COMMIT,
                     cmd::UPLOAD_WINDOW_BEGIN, cmd::UPLOAD_WINDOW_COMMIT};
  V finished = windows;
  finished.push_back(cmd::UPLOAD_FINISH);
  V one_page = finished;
  one_page.push_back(kPage);
  const Case cases[] = {
      {"session opened", 7, cmd::UPLOAD_START, 0, false, {cmd::UPLOAD_START}, 0},
      {"packet under way", 7, cmd::NONE, 1, false, begun, 2},
      {"window accepted", 7, cmd::UPLOAD_WINDOW_COMMIT, 0, false, window, 3},
      {"last window accepted", 7, cmd::UPLOAD_WINDOW_COMMIT, 1, false, windows, 4},
      {"finish answered", 7, cmd::UPLOAD_FINISH, 0, false, finished, 4},
      {"catalog page read", 7, kPage, 0, false, one_page, 4},
      {"failure answered", 7, cmd::UPLOAD_WINDOW_COMMIT, 0, true, window, 3},
      {"chunk under way", 0, cmd::NONE, 0, false, {cmd::UPLOAD_START}, 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("abandoned-{}", round++);
    auto flag = std::make_shared<UploadSignals>();
    Reports reports;
    std::size_t reported = 0;
    int seen = 0;
    auto act = [&](std::int32_t command) {
      if (command != c.at || seen++ != c.nth) return;
      reported = reports.all().size();
      abandon_audio_upload(id, flag);
    };
    // Windows of three 4-byte packets: a 16-byte file takes two. The
    // catalog has two entries, read a page of one each.
    proto::AudioResourceResp start = windowed_start(c.session);
    start.max_packet_data_len = 4;
    start.max_window_length = 12;
    auto device = FakeDevice::make(
        device_with(start, [&](const proto::AppBt& m) -> std::optional<proto::BtApp> {
          act(m.get_audio_list_page ? kPage : command_of(m));
          if (c.fails && command_of(m) == c.at) return resp_state(state::FAILED);
          if (!m.get_audio_list_page) return std::nullopt;
          proto::BtApp answer;
          auto& page = answer.audio_resource_list_page.emplace();
          const std::uint32_t offset = m.get_audio_list_page->offset;
          page.version = 1;
          page.total_count = 2;
          page.offset = offset;
          page.has_more = offset == 0;
          page.next_offset = offset == 0 ? 1 : 0;
          page.resources.emplace_back().resource_id = offset + 1;
          return answer;
        }));
    device->write_fails = [&](std::size_t) -> std::optional<std::string> {
      act(cmd::NONE);
      return std::nullopt;
    };
    auto upload_params = params();
    upload_params.chunk_size = 4;
    std::vector<std::uint8_t> file(16, 0x5A);
    auto result = solvane::testing::run(
        upload_audio_resource(device->port(), id, file, upload_params, reports.reporter(), flag));
    EXPECT_EQ(result ? "resolved to " + *result : result.error(), "audio upload was cancelled");
    EXPECT_EQ(device->commands(), c.commands);
    EXPECT_EQ(device->writes().size(), c.writes);
    const auto all = reports.all();
    ASSERT_GE(all.size(), reported);
    for (std::size_t i = reported; i < all.size(); ++i) {
      ADD_FAILURE() << "reported " << all[i].state << " after the upload was abandoned";
    }
    EXPECT_FALSE(cancel_audio_upload(id));
  }
}

}  // namespace
}  // namespace solvane::resource
