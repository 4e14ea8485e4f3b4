// The remote-memory sync pass against the loopback stand-in: paging, the
// sweep on one pass in four, dropped spaces, the profile text, the copy's
// permission, and a disconnect that lands while a pass is blocked.
#include "supermemory_fixture.h"

#include <future>

#include "storage/remote_memory/remote_memory.h"
#include "support/recording_app.h"

namespace supermemory_test {
namespace {

using supermemory::Tokens;

json doc(const std::string& id, const std::string& updated, const std::string& content = "Some text",
         const char* status = "done") {
  json d = {{"id", id}, {"title", "Doc " + id}, {"content", content}, {"type", "text"},
            {"url", "https://example.com/" + id}, {"system", {{"updatedAt", updated}}}};
  if (status) d["system"]["status"] = status;
  return d;
}

std::string at_minute(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2025-06-01T%02d:%02d:00Z", n / 60 % 24, n % 60);
  return buf;
}

class SupermemorySync : public SupermemoryTest {
 protected:
  SupermemorySync() { supermemory::PASS_COUNT.store(0); }
  std::vector<json> pages_of(const std::string& space) {
    return fake.requests_to("/ns/" + space + "/list/documents");
  }
  testsupport::RecordingApp app{db};
};

TEST_F(SupermemorySync, ReadsChangedPagesAndStopsAtTheFirstUnchanged) {
  sign_in();
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back(doc("d" + std::to_string(i), at_minute(600 - i)));
  fake.state({{"spaces", {"work"}}, {"docs", {{"work", many}}}});
  auto n = supermemory::sync(app);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 250);
  // Three reading pages, then the first pass's sweep reads three more.
  auto pages = pages_of("work");
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages[0]["query"]["page"], "1");
  EXPECT_EQ(pages[0]["body"], R"({"include":{"content":true}})");
  EXPECT_EQ(pages[3]["body"], "{}");
  EXPECT_EQ(storage::supermemory_doc_count(db), 250);
  EXPECT_EQ(db.get_string_setting("supermemory_trouble"), "");

  // Nothing changed: one page is enough, even though it says there is more.
  fake.reset();
  n = supermemory::sync(app);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(pages_of("work").size(), 1u);
}

TEST_F(SupermemorySync, SweepsOnPassesOneAndFiveAndKeepsUnfinishedDocuments) {
  sign_in(100'000'000);
  fake.state({{"spaces", {"work"}},
              {"docs", {{"work", {doc("a", at_minute(10)), doc("b", at_minute(9), "pending text", "queued"),
                                  doc("c", at_minute(8), "", nullptr)}}}}});
  std::vector<size_t> requests;
  for (int pass = 1; pass <= 5; ++pass) {
    fake.reset();
    ASSERT_TRUE(supermemory::sync(app));
    requests.push_back(pages_of("work").size());
  }
  // One reading page each time; a sweep page on passes 1 and 5.
  EXPECT_EQ(requests, (std::vector<size_t>{2, 1, 1, 1, 2}));
  // "b" is still being processed and "c" has no text: neither is read.
  EXPECT_EQ(storage::supermemory_doc_count(db), 1);
  EXPECT_TRUE(storage::supermemory_doc_updated(db, "work", "a"));

  // A document deleted at the service goes on the next sweep.
  fake.state({{"docs", {{"work", json::array()}}}});
  supermemory::PASS_COUNT.store(8);
  clock.advance_ms(1'000);
  ASSERT_TRUE(supermemory::sync(app));
  EXPECT_EQ(storage::supermemory_doc_count(db), 0);
}

TEST_F(SupermemorySync, AVanishedSpaceIsDroppedOnlyAfterACompleteList) {
  sign_in(100'000'000);
  fake.state({{"spaces", {"gone", "kept"}},
              {"docs", {{"gone", {doc("g", at_minute(5))}}, {"kept", {doc("k", at_minute(5))}}}}});
  ASSERT_TRUE(supermemory::sync(app));
  EXPECT_EQ(storage::supermemory_doc_count(db), 2);

  // Five pages that all say there is more: the list is cut, nothing goes.
  std::vector<std::string> padded = {"kept"};
  for (int i = 0; i < 5; ++i) padded.push_back("other-" + std::to_string(i));
  fake.state({{"spaces", padded}, {"ns_page", 1}});
  ASSERT_TRUE(supermemory::sync(app));
  EXPECT_EQ(storage::supermemory_doc_count(db), 2);

  fake.state({{"spaces", {"kept"}}, {"ns_page", 100}});
  ASSERT_TRUE(supermemory::sync(app));
  EXPECT_EQ(storage::supermemory_doc_count(db), 1);
  EXPECT_FALSE(storage::supermemory_doc_updated(db, "gone", "g"));
}

TEST_F(SupermemorySync, SpaceNamesTravelAsOneSegment) {
  sign_in();
  fake.state({{"spaces", {"a/b"}}, {"docs", {{"a/b", {doc("x", at_minute(1))}}}}});
  ASSERT_TRUE(supermemory::sync(app));
  auto all = fake.requests();
  bool seen = false;
  for (const auto& r : all)
    if (r["raw_path"] == "/ns/a%2Fb/list/documents") seen = true;
  EXPECT_TRUE(seen);
  EXPECT_TRUE(storage::supermemory_doc_updated(db, "a/b", "x"));
}

TEST_F(SupermemorySync, ProfileKeepsTwentyFiveFactsASideOnce) {
  Tokens t = sign_in();
  json lasting = json::array();
  for (int i = 0; i < 30; ++i) lasting.push_back({{"memory", "fact " + std::to_string(i)}});
  lasting.insert(lasting.begin() + 1, {{"memory", "FACT 0"}});
  lasting.push_back({{"memory", "   "}});
  fake.state({{"spaces", {"work"}},
              {"profiles",
               {{"work",
                 {{"static", lasting},
                  {"dynamic",
                   {{{"memory", "\u00c4rger at work"}}, {{"memory", "\u00e4rger at work"}}, {{"memory", "moved house"}}}}}}}}});
  db.set_string_setting("profile_generated_at", "5");
  supermemory::refresh_profile(db, t);
  auto text = db.get_string_setting("supermemory_profile").value_or("");
  EXPECT_TRUE(text.starts_with("Lasting:\n  - fact 0\n  - fact 1\n")) << text;
  EXPECT_EQ(text.find("FACT 0"), std::string::npos);
  EXPECT_NE(text.find("  - fact 24\n"), std::string::npos);
  EXPECT_EQ(text.find("fact 25"), std::string::npos);
  // Only ASCII letters are compared without case.
  EXPECT_TRUE(text.ends_with("Lately:\n  - \u00c4rger at work\n  - \u00e4rger at work\n  - moved house")) << text;
  EXPECT_EQ(db.get_string_setting("profile_generated_at"), "0");

  // No space answering leaves the profile as it was.
  supermemory::clear_space_cache_for_tests();
  db.set_string_setting("profile_generated_at", "5");
  fake.state({{"profiles", json::object()}});
  supermemory::refresh_profile(db, t);
  EXPECT_EQ(db.get_string_setting("supermemory_profile"), text);
  EXPECT_EQ(db.get_string_setting("profile_generated_at"), "5");
}

TEST_F(SupermemorySync, ReadOnlyLoginTurnsTheCopyOffWithoutForgetting) {
  sign_in(3'600'000, "read");
  fake.state({{"spaces", json::array()}});
  db.set_string_setting("supermemory_copy", "on");
  auto first = supermemory::sync(app);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), std::string(supermemory::kReadOnly));
  EXPECT_EQ(db.get_string_setting("supermemory_trouble"), std::string(supermemory::kReadOnly));
  EXPECT_FALSE(supermemory::copy_on(db));
  EXPECT_TRUE(supermemory::load());
  EXPECT_TRUE(supermemory::sync(app));
}

TEST_F(SupermemorySync, ARefusedLoginIsForgotten) {
  sign_in(0);
  fake.script("/api/auth/oauth2/token", {{400, R"({"error":"invalid_grant"})"}});
  auto r = supermemory::sync(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(supermemory::kReconnect));
  EXPECT_FALSE(supermemory::load());
  EXPECT_EQ(supermemory::CONNECTED.load(), 2);
  EXPECT_EQ(db.get_string_setting("supermemory_trouble"), std::string(supermemory::kReconnect));
  auto events = app.taken_events();
  EXPECT_EQ(events.front(), "supermemory-synced");
  EXPECT_EQ(events.back(), "supermemory-synced");
}

TEST_F(SupermemorySync, APassWhileAnotherRunsReturnsZeroAtOnce) {
  supermemory::SYNC_RUNNING.store(true);
  auto r = supermemory::sync(app);
  supermemory::SYNC_RUNNING.store(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(app.taken_events().empty());
}

TEST_F(SupermemorySync, ADisconnectDuringABlockedPassLeavesNoLogin) {
  // A login without an e-mail: the pass asks who the user is and would
  // save the answer back. The account answer is held until the disconnect.
  Tokens t = sign_in();
  t.email = "";
  ASSERT_TRUE(supermemory::save(t));
  storage::mark_supermemory_pushed(db, "nimbo_note_1", "h1", 1);
  fake.state({{"spaces", json::array()}, {"hold_mcp", true}});
  auto pass = std::async(std::launch::async, [this] { return supermemory::sync(app); });
  // The pass is now blocked in the account question.
  fake.call("/_wait_held");
  supermemory::disconnect(app, db);
  fake.state({{"hold_mcp", false}});
  fake.call("/_release");
  auto r = pass.get();
  EXPECT_FALSE(r);
  EXPECT_FALSE(supermemory::load());
  EXPECT_FALSE(supermemory::connected());
  EXPECT_TRUE(storage::supermemory_pushed(db).empty());
  EXPECT_EQ(db.get_string_setting("supermemory_trouble"), "");
}

}  // namespace
}  // namespace supermemory_test
