// The audio catalog read page by page (checks, passes, the one-shot list of
// older firmware), the delete, and the UI catalog walk with its one retry.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "fake_device.hpp"
#include "page_walk.hpp"
#include "solvane/resource/audio_catalog.hpp"
#include "solvane/resource/ui_catalog.hpp"
#include "solvane/testing/run_task.hpp"

namespace solvane::resource {
namespace {

using solvane::testing::run;
using testing::bt_error;
using testing::FakeDevice;

// Device error codes, under the names the error texts print for them.
constexpr std::int32_t ERR_BUSY = 4, ERR_INVALID_PARAM = 6, ERR_NOT_SUPPORTED = 7;

// Type 1 is written as AUDIO_RESOURCE_RECOVERY_MUSIC and type 4 as AUDIO_RESOURCE_TRANSITION in
// the JSON checks below.
proto::AudioResourceInfo audio(std::uint32_t id, std::int32_t type = 1) {
  proto::AudioResourceInfo r;
  r.resource_id = id;
  r.type = type;
  return r;
}

// Page fields in aggregate order, so {{1, 2}, 5, 3, 0, 2, true} reads as ids 1 and 2, version 5,
// total 3, offset 0, next offset 2, more to come.
struct PageOf {
  std::vector<std::uint32_t> ids;
  std::uint32_t version = 5;
  std::uint32_t total = 0;
  std::uint32_t offset = 0;
  std::uint32_t next = 0;
  bool more = false;
};

proto::AudioResourceListPage audio_page(const PageOf& p) {
  proto::AudioResourceListPage page;
  for (auto id : p.ids) page.resources.push_back(audio(id));
  page.version = p.version;
  page.total_count = p.total;
  page.offset = p.offset;
  page.next_offset = p.next;
  page.has_more = p.more;
  return page;
}

proto::BtApp answer_page(const PageOf& p) {
  proto::BtApp answer;
  answer.audio_resource_list_page = audio_page(p);
  return answer;
}

// Every id becomes a type-1 resource, and the catalog built from it counts the ids as its total.
proto::BtApp legacy_list(std::vector<std::uint32_t> ids) {
  proto::BtApp answer;
  auto& list = answer.audio_resource_list.emplace();
  for (auto id : ids) list.resources.push_back(audio(id));
  list.version = 9;  // not carried: the one-shot list has no catalog version
  return answer;
}

// Answers in the order given; a request past the script is a test failure.
std::shared_ptr<FakeDevice> scripted(std::vector<proto::BtApp> answers) {
  // The queue sits behind a shared_ptr because the lambda is copied into a std::function, and
  // every copy must pop from the same script.
  auto queue = std::make_shared<std::deque<proto::BtApp>>(answers.begin(), answers.end());
  return FakeDevice::make([queue](const proto::AppBt&) -> std::optional<proto::BtApp> {
    if (queue->empty()) {
      ADD_FAILURE() << "request past the script";
      // Still answering, with an error, means the request is not left unanswered.
      return bt_error(5);
    }
    auto next = std::move(queue->front());
    queue->pop_front();
    return next;
  });
}

// Both audio and UI page requests, in the order sent; deletes and the one-shot list request are
// skipped.
std::vector<proto::ResourceListPageRequest> page_requests(FakeDevice& device) {
  std::vector<proto::ResourceListPageRequest> out;
  for (const auto& m : device.requests()) {
    if (m.get_audio_list_page) out.push_back(*m.get_audio_list_page);
    if (m.get_ui_resource_list_page) out.push_back(*m.get_ui_resource_list_page);
  }
  return out;
}

// Defaults: pages of 2 and the one-shot list allowed, on device id cat.
AudioResult<AudioCatalog> fetch(FakeDevice& device, std::uint32_t page_size = 2,
                                bool legacy = true) {
  return run(fetch_audio_catalog(device.port(), "cat", page_size, legacy));
}

// Three resources over two pages of 2: the first page says more with next offset 2, the second
// ends at the total 3.
TEST(AudioCatalog, WalksThePagesUnderTheFirstPageVersion) {
  auto device = scripted({answer_page({{1, 2}, 5, 3, 0, 2, true}), answer_page({{7}, 5, 3, 2})});
  auto catalog = fetch(*device);
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(*catalog, (AudioCatalog{{audio(1), audio(2), audio(7)}, 5, 3, false}));
  // The second request continues at offset 2 and carries version 5 from the first page; the first
  // carries 0.
  EXPECT_EQ(page_requests(*device),
            (std::vector<proto::ResourceListPageRequest>{{0, 2, 0}, {2, 2, 5}}));
}

TEST(AudioCatalog, PageChecksInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<PageOf> pages;  // the last one is refused
    std::uint32_t page_size;
    const char* detail;
  };
  const PageOf first{{1, 2}, 5, 4, 0, 2, true};
  // Each case runs against a fresh script; for example next offset skips ends its page at 2 yet
  // points at 3, and next offset at the total points at 2 with more set when the total is 2, so no
  // page could follow.
  const Case cases[] = {
      {"wrong offset", {{{1}, 5, 1, 1}}, 2, "invalid page metadata"},
      {"version 0", {{{1}, 0, 1}}, 2, "invalid page metadata"},
      {"version changed", {first, {{3, 4}, 6, 4, 2}}, 2, "invalid page metadata"},
      {"more than asked", {{{1, 2, 3}, 5, 3}}, 2, "invalid page metadata"},
      {"total below the page", {{{1, 2}, 5, 1}}, 2, "invalid page metadata"},
      // Wrong on both counts: the page itself is judged first.
      {"version 0 and empty with more", {{{}, 0, 3, 0, 0, true}}, 2, "invalid page metadata"},
      {"empty page with more", {{{}, 5, 3, 0, 0, true}}, 2, "invalid next page offset"},
      {"next offset skips", {{{1, 2}, 5, 9, 0, 3, true}}, 2, "invalid next page offset"},
      {"next offset at the total", {{{1, 2}, 5, 2, 0, 2, true}}, 2, "invalid next page offset"},
      {"final with a next offset", {{{1, 2}, 5, 2, 0, 2}}, 2, "invalid final page metadata"},
      {"final short of the total", {{{1, 2}, 5, 3}}, 2, "invalid final page metadata"},
      {"total changed",
       {first, {{3, 4}, 5, 6, 2, 4, true}},
       2,
       "total count changed without a version change"},
      {"repeated id", {{{2, 2}, 5, 2}}, 2, "resources are not strictly ordered by resource ID"},
      {"order across pages",
       {first, {{2, 9}, 5, 4, 2}},
       2,
       "resources are not strictly ordered by resource ID"},
      {"no page in the answer", {}, 2, "missing page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<proto::BtApp> answers;
    for (const auto& p : c.pages) answers.push_back(answer_page(p));
    // With no pages the single answer is an empty BtApp, which carries no page.
    if (c.pages.empty()) answers.push_back(proto::BtApp{});
    auto device = scripted(answers);
    auto catalog = fetch(*device, c.page_size);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().message(),
              std::string("device returned invalid audio catalog metadata: ") + c.detail);
    // Refused metadata is not retried.
    EXPECT_EQ(device->requests().size(), answers.size());
  }
}

// A page that starts near 2^32: a 32-bit end of page would wrap to a small
// number and pass both the total and the next-offset checks.
TEST(AudioCatalog, PageEndIsComputedIn64Bits) {
  struct Case {
    PageOf page;
    const char* wrong;  // null: accepted
  };
  // Two ids from 0xFFFFFFFE end at 4294967296, past the total 0xFFFFFFFF, while in 32 bits that
  // end would be 0 and pass.
  const std::uint32_t near = 0xFFFFFFFE;
  // The last two fit: one id from 0xFFFFFFFE ends exactly at the total on a final page, and one id
  // from 0xFFFFFFFD ends at the next offset 0xFFFFFFFE.
  const Case cases[] = {
      {{{1, 2}, 5, 0xFFFFFFFF, near, 0, true}, "invalid page metadata"},
      {{{1, 2, 3}, 5, 0xFFFFFFFF, near}, "invalid page metadata"},
      {{{1}, 5, 0xFFFFFFFF, near}, nullptr},
      {{{1}, 5, 0xFFFFFFFF, near - 1, near, true}, nullptr},
  };
  for (const auto& c : cases) {
    // The walk starts at the page's own offset, so only the end arithmetic is judged.
    AudioPageWalk walk;
    walk.offset = c.page.offset;
    const char* wrong = walk.accept(audio_page(c.page));
    if (c.wrong) {
      ASSERT_NE(wrong, nullptr);
      EXPECT_STREQ(wrong, c.wrong);
    } else {
      EXPECT_EQ(wrong, nullptr) << wrong;
    }
  }
}

// INVALID_PARAM on the second page drops the first pass; the fresh pass meets version 6 and
// accepts it.
TEST(AudioCatalog, InvalidParamStartsOneFreshPass) {
  auto device = scripted({answer_page({{1, 2}, 5, 4, 0, 2, true}), bt_error(ERR_INVALID_PARAM),
                          answer_page({{3}, 6, 1})});
  auto catalog = fetch(*device);
  ASSERT_TRUE(catalog) << catalog.error().message();
  // Nothing of the first pass is kept, and its version is not expected.
  EXPECT_EQ(*catalog, (AudioCatalog{{audio(3)}, 6, 1, false}));
  // The third request starts over from offset 0 and version 0.
  EXPECT_EQ(page_requests(*device),
            (std::vector<proto::ResourceListPageRequest>{{0, 2, 0}, {2, 2, 5}, {0, 2, 0}}));

  // Only one fresh pass is allowed, so a second INVALID_PARAM is final.
  auto twice = scripted({bt_error(ERR_INVALID_PARAM), bt_error(ERR_INVALID_PARAM)});
  auto failed = fetch(*twice);
  ASSERT_FALSE(failed);
  // The error names the msg_id of the second request, the one whose answer ended the fetch.
  const auto second = twice->requests().at(1).msg_id;
  EXPECT_EQ(failed.error().message(),
            fmt::format("BT response error ERR_INVALID_PARAM device=cat msgId={}", second));
}

TEST(AudioCatalog, NotSupportedReadsTheOneShotList) {
  struct Case {
    const char* name;
    std::vector<proto::BtApp> answers;
    bool allow_legacy;
    const char* failure;  // null: the legacy list {4, 8}
  };
  // Cases where NOT_SUPPORTED falls back to the one-shot list, either at once or in the fresh pass
  // after INVALID_PARAM, and cases where it cannot.
  const Case cases[] = {
      {"first pass", {bt_error(ERR_NOT_SUPPORTED), legacy_list({4, 8})}, true, nullptr},
      {"second pass",
       {bt_error(ERR_INVALID_PARAM), bt_error(ERR_NOT_SUPPORTED), legacy_list({4, 8})},
       true,
       nullptr},
      {"not allowed", {bt_error(ERR_NOT_SUPPORTED)}, false, "BT response error ERR_NOT_SUPPORTED"},
      {"no list in the answer",
       {bt_error(ERR_NOT_SUPPORTED), proto::BtApp{}},
       true,
       "device returned invalid audio catalog metadata: missing legacy list"},
      {"list read fails",
       {bt_error(ERR_NOT_SUPPORTED), bt_error(ERR_BUSY)},
       true,
       "BT response error ERR_BUSY"},
      {"other codes are final", {bt_error(ERR_BUSY)}, true, "BT response error ERR_BUSY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = scripted(c.answers);
    auto catalog = fetch(*device, 2, c.allow_legacy);
    // Each scripted answer is used exactly once: the request count equals the script's length.
    EXPECT_EQ(device->requests().size(), c.answers.size());
    if (c.failure) {
      ASSERT_FALSE(catalog);
      EXPECT_TRUE(catalog.error().message().starts_with(c.failure)) << catalog.error().message();
      continue;
    }
    ASSERT_TRUE(catalog) << catalog.error().message();
    // A legacy catalog has version 0, total 2 counted from the list, and the legacy flag set.
    EXPECT_EQ(*catalog, (AudioCatalog{{audio(4), audio(8)}, 0, 2, true}));
    // The last request is the one-shot list request, not a page request.
    EXPECT_EQ(device->requests().back().get_audio_list, proto::BoolValue{true});
  }
}

// The empty script makes any request a failure, and the sizes cover both sides of 1 to 4 and the
// uint32 maximum.
TEST(AudioCatalog, PageSizeOutsideOneToFourIsRefusedBeforeAnyRequest) {
  for (std::uint32_t size : {0u, 5u, 4294967295u}) {
    auto device = scripted({});
    auto catalog = fetch(*device, size);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().message(), fmt::format("invalid audio resource page size {}; "
                                                     "expected 1 through 4",
                                                     size));
    EXPECT_TRUE(device->requests().empty());
  }
}

// The keys are written as version, total_count, resources, legacy, and an empty catalog still
// writes an empty resources array.
TEST(AudioCatalog, JsonTextKeepsItsKeyOrder) {
  EXPECT_EQ(write_resource_list_json({{}, 3, 0, false}),
            R"({"version":3,"total_count":0,"resources":[],"legacy":false})");
  EXPECT_EQ(write_resource_list_json({{audio(1), audio(2, 4)}, 0, 2, true}),
            R"({"version":0,"total_count":2,"resources":[{"resourceId":1,)"
            R"("type":"AUDIO_RESOURCE_RECOVERY_MUSIC"},{"resourceId":2,)"
            R"("type":"AUDIO_RESOURCE_TRANSITION"}],"legacy":true})");
  // A type the schema does not name cannot be written.
  EXPECT_EQ(write_resource_list_json({{audio(1, 9)}, 1, 1, false}),
            std::unexpected(std::string("Invalid variant 9")));

  // Page size 4 with legacy allowed, but a page answer means no fallback, so legacy is false in
  // the text.
  auto device = scripted({answer_page({{1}, 2, 1})});
  EXPECT_EQ(run(get_all_audio_resources(device->port(), "cat", 4, true)),
            R"({"version":2,"total_count":1,"resources":[{"resourceId":1,)"
            R"("type":"AUDIO_RESOURCE_RECOVERY_MUSIC"}],"legacy":false})");
  // A page size of 0 is refused from the text entry point too, with no request made.
  auto refused = scripted({});
  EXPECT_EQ(
      run(get_all_audio_resources(refused->port(), "cat", 0, true)),
      std::unexpected(std::string("invalid audio resource page size 0; expected 1 through 4")));
}

// Inside the delete result the catalog's keys appear in alphabetical order, unlike the
// write_resource_list_json text above.
TEST(DeleteAudioResource, ResultHoldsTheAnswerAndTheCatalogReadAfter) {
  proto::AudioResourceResp deleted;
  deleted.state = state::DELETED;
  deleted.resource_id = 12;
  auto device = scripted({testing::resp(deleted), answer_page({{1}, 2, 1})});
  EXPECT_EQ(run(delete_audio_resource(device->port(), "cat", 12, 2)),
            R"({"catalog":{"legacy":false,"resources":[{"resourceId":1,)"
            R"("type":"AUDIO_RESOURCE_RECOVERY_MUSIC"}],"total_count":1,"version":2},)"
            R"("catalog_error":null,"response":{"resourceId":12,"state":"DELETED"}})");
  // The delete request carries the type argument 2 and the id 12.
  proto::AudioResourceReq expected;
  expected.cmd = cmd::DELETE;
  expected.type = 2;
  expected.resource_id = 12;
  EXPECT_EQ(device->requests().at(0).audio_resource, expected);
  // The catalog read after the delete asks with page size 4, not the type argument 2.
  EXPECT_EQ(page_requests(*device), (std::vector<proto::ResourceListPageRequest>{{0, 4, 0}}));

  // The delete happened: a catalog that cannot be read is reported beside it.
  auto no_catalog = scripted({testing::resp(deleted), bt_error(ERR_BUSY)});
  auto text = run(delete_audio_resource(no_catalog->port(), "cat", 12, 2));
  // The second request is the page read, and its msg_id is the one in catalog_error; braces are
  // doubled for fmt.
  const auto page_id = no_catalog->requests().at(1).msg_id;
  EXPECT_EQ(text, fmt::format(R"({{"catalog":null,"catalog_error":"BT response error ERR_BUSY )"
                              R"(device=cat msgId={}","response":{{"resourceId":12,)"
                              R"("state":"DELETED"}}}})",
                              page_id));
}

TEST(DeleteAudioResource, FailuresAreTheirTexts) {
  auto refused = scripted({bt_error(ERR_BUSY)});
  auto text = run(delete_audio_resource(refused->port(), "cat", 12, 2));
  EXPECT_EQ(text, std::unexpected(fmt::format("BT response error ERR_BUSY device=cat msgId={}",
                                              refused->requests().at(0).msg_id)));
  EXPECT_EQ(refused->requests().size(), 1u);  // no catalog read after a failed delete

  // An empty BtApp answer holds no audio resource response.
  auto silent = scripted({proto::BtApp{}});
  EXPECT_EQ(run(delete_audio_resource(silent->port(), "cat", 12, 2)),
            std::unexpected(std::string("device returned no audio resource response")));

  // An answer state the schema does not name cannot be written.
  auto odd = scripted({testing::resp_state(12), answer_page({{}, 1, 0})});
  EXPECT_EQ(run(delete_audio_resource(odd->port(), "cat", 12, 2)),
            std::unexpected(std::string("Invalid variant 12")));
}

// ---------------------------------------------------------------- UI catalog

proto::BtApp ui_page(std::vector<std::uint32_t> ids, std::uint32_t version, std::uint32_t offset,
                     std::uint32_t next = 0, bool more = false) {
  // Every UI resource gets type 1, written as UI_RESOURCE_IMAGE.
  proto::BtApp answer;
  auto& page = answer.ui_resource_list_page.emplace();
  for (auto id : ids) {
    proto::UiResourceInfo r;
    r.resource_id = id;
    r.type = 1;
    page.resources.push_back(r);
  }
  page.version = version;
  page.total_count = 99;  // not checked: the count is what was collected
  page.offset = offset;
  page.next_offset = next;
  page.has_more = more;
  return answer;
}

// Two pages under version 3; the second request continues at offset 2 with version 3.
TEST(UiCatalog, CollectsThePagesIntoOne) {
  auto device = scripted({ui_page({1, 2}, 3, 0, 2, true), ui_page({5}, 3, 2)});
  EXPECT_EQ(run(get_all_ui_resources(device->port(), "ui", 2)),
            R"({"resources":[{"resourceId":1,"type":"UI_RESOURCE_IMAGE"},)"
            R"({"resourceId":2,"type":"UI_RESOURCE_IMAGE"},)"
            R"({"resourceId":5,"type":"UI_RESOURCE_IMAGE"}],"version":3,"totalCount":3})");
  EXPECT_EQ(page_requests(*device),
            (std::vector<proto::ResourceListPageRequest>{{0, 2, 0}, {2, 2, 3}}));

  // An empty catalog writes only its version: resources and totalCount are left out.
  auto empty = scripted({ui_page({}, 3, 0)});
  EXPECT_EQ(run(get_all_ui_resources(empty->port(), "ui", 4)), R"({"version":3})");
}

// The UI walk keeps its own, smaller set of rules: pages the audio walk
// refuses for their count, total, final next offset or id order pass here.
TEST(UiCatalog, PageRulesAreFewerThanTheAudioOnes) {
  struct Case {
    const char* name;
    proto::BtApp page;
    bool accepted;
  };
  const Case cases[] = {
      {"more resources than the page size", ui_page({1, 2, 3}, 3, 0), true},
      {"ids out of order", ui_page({5, 2}, 3, 0), true},
      {"final page with a next offset", ui_page({1}, 3, 0, 7), true},
      {"next offset past a short page", ui_page({1}, 3, 0, 9, true), true},
      {"wrong offset", ui_page({1}, 3, 1), false},
      {"version 0", ui_page({1}, 0, 0), false},
      {"next offset stands still", ui_page({1}, 3, 0, 0, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh walk with pages of 2, judging one first page each.
    UiPageWalk walk{.page_size = 2};
    const char* wrong = walk.accept(*c.page.ui_resource_list_page);
    if (c.accepted) {
      EXPECT_EQ(wrong, nullptr) << wrong;
      // An accepted first page fixes the version the walk expects next.
      EXPECT_EQ(walk.expected_version, 3u);
    } else {
      ASSERT_NE(wrong, nullptr);
      EXPECT_STREQ(wrong, "UI catalog changed or returned invalid pagination state");
      // A refused page leaves the walk's next request at offset 0, page size 2, version 0.
      EXPECT_EQ(walk.request(), (proto::ResourceListPageRequest{0, 2, 0}));
    }
  }
}

// One retry serves the whole walk: after it, the next failure of any kind
// is final, and the walk restarts from nothing.
TEST(UiCatalog, OneRetryForTheWholeWalk) {
  // Each failure is tried twice: once where the single retry recovers, once after a busy answer
  // has used that retry.
  const auto busy = bt_error(ERR_BUSY);
  const auto no_page = proto::BtApp{};
  struct Failure {
    const char* name;
    proto::BtApp answer;
    const char* text;
  };
  const Failure failures[] = {
      {"request error", busy, "BT response error ERR_BUSY device=ui msgId="},
      {"no page", no_page, "UI catalog response did not contain a page"},
      {"wrong offset", ui_page({9}, 3, 1),
       "UI catalog changed or returned invalid pagination state"},
      {"version 0", ui_page({9}, 0, 0), "UI catalog changed or returned invalid pagination state"},
      {"version changed", ui_page({9}, 4, 2),
       "UI catalog changed or returned invalid pagination state"},
      {"next offset stands still", ui_page({9}, 3, 2, 2, true),
       "UI catalog changed or returned invalid pagination state"},
  };
  const auto first = ui_page({1, 2}, 3, 0, 2, true);
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // After the retry: the walk starts again and its result holds nothing
    // of the first attempt.
    const bool on_second_page = std::string(f.name) != "request error" &&
                                std::string(f.name) != "no page" &&
                                std::string(f.name) != "version 0";
    std::vector<proto::BtApp> answers;
    if (on_second_page) answers.push_back(first);
    answers.push_back(f.answer);
    // The restarted walk accepts version 8, so nothing of the first attempt's version 3 is
    // expected.
    answers.push_back(ui_page({7}, 8, 0));
    auto recovered = scripted(answers);
    EXPECT_EQ(run(get_all_ui_resources(recovered->port(), "ui", 2)),
              R"({"resources":[{"resourceId":7,"type":"UI_RESOURCE_IMAGE"}],)"
              R"("version":8,"totalCount":1})");
    auto requests = page_requests(*recovered);
    // The last page request starts over at offset 0, page size 2, version 0.
    EXPECT_EQ(requests.back(), (proto::ResourceListPageRequest{0, 2, 0}));

    // The second failure is the answer, whatever the first was.
    auto broken = scripted({busy, f.answer});
    // The busy answer spends the retry, so f.answer ends the walk.
    auto text = run(get_all_ui_resources(broken->port(), "ui", 2));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with(f.text)) << text.error();
    // No third request follows the final failure.
    EXPECT_EQ(broken->requests().size(), 2u);
  }
}

}  // namespace
}  // namespace solvane::resource
