// The real program over its loopback transport: the ready-item commands put
// an item off for an hour (twice), dismiss a done item, and turn a wish of
// ten minutes into an hour; the inbox opens with or without a check-in
// sweep, and a question is handed to the main window; in headless Chromium
// (tests/node/drive_ready_chat.mjs), the open chat's item put off says
// until when and leaves Today's list, and is dismissed from there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "app/page_driver.h"
#include "app/xvfb.h"
#include "storage/sessions/sessions.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(ReadyProgram, PutOffAndDismissThroughTheCommands) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  std::string later, done;
  {
    auto db = storage::Storage::open();
    storage::NewReadyItem n;
    n.kind = "nudge";
    n.title = "A nudge to Ann";
    n.why = "Ann said so.";
    n.source = "slack";
    n.ref_key = "nudge:a";
    later = storage::insert_ready(db, n, 1).value_or("");
    n.ref_key = "nudge:b";
    done = storage::insert_ready(db, n, 1).value_or("");
    storage::set_ready_state(db, done, storage::ReadyState::Done, 1);
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(data / "headless.token") >> token;
  auto invoke = [&](const std::string& name, const json& args) {
    Response r = request(port, http::verb::post, "/invoke/" + name,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, args.dump());
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return json::parse(r.body);
  };
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  EXPECT_EQ(invoke("ready_later", {{"id", later}}), true);
  EXPECT_EQ(invoke("ready_later", {{"id", later}}), true);
  // Ten minutes ahead becomes an hour.
  const int64_t t1 = now_ms();
  EXPECT_EQ(invoke("ready_later_until", {{"id", later}, {"until", t1 + 600'000}}), true);
  // A done item is dismissed; putting it off then changes nothing.
  EXPECT_EQ(invoke("ready_dismiss", {{"id", done}}), true);
  EXPECT_EQ(invoke("ready_later", {{"id", done}}), false);
  EXPECT_EQ(child.stop(SIGTERM), 0);
  // The store is read once the program has let go of it.
  auto db = storage::Storage::open();
  auto item = storage::ready_by_key(db, "nudge:a");
  ASSERT_TRUE(item && item->later_until);
  EXPECT_GE(*item->later_until, t1 + 3'600'000);
  EXPECT_LE(*item->later_until, now_ms() + 3'600'000);
  EXPECT_EQ(storage::ready_by_key(db, "nudge:b")->state, storage::ReadyState::Dismissed);
}

TEST(ReadyProgram, TheInboxOpensAndAQuestionGoesToTheMainWindow) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(home.root() / ".local/share/Quillet/headless.token") >> token;
  EventStream events(port, token);
  auto call = [&](const std::string& name, const json& args) {
    Response r = invoke(port, token, name, args);
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return r.body;
  };
  // Without a sweep, then with one; the marker call closes each round.
  call("open_inbox", {{"sweep", false}});
  call("ask_in_main", {{"question", "marker one"}});
  std::string got = events.read_until("marker one");
  EXPECT_EQ(events.seen("event: popover-opened\n"), 1u) << got;
  EXPECT_EQ(events.seen("event: checkin-sweep\n"), 0u) << got;
  call("open_inbox", {{"sweep", true}});
  call("ask_in_main", {{"question", "What did Ann promise?"}});
  got = events.read_until("What did Ann promise?");
  EXPECT_EQ(events.seen("event: popover-opened\n"), 2u) << got;
  EXPECT_EQ(events.seen("event: checkin-sweep\ndata: null\n\n"), 1u) << got;
  // Today first, then the question.
  const size_t today = got.rfind("event: navigate\ndata: \"today\"\n\n");
  const size_t asked = got.find("event: ask-in-main\ndata: \"What did Ann promise?\"\n\n");
  ASSERT_NE(today, std::string::npos) << got;
  ASSERT_NE(asked, std::string::npos) << got;
  EXPECT_LT(today, asked);
  EXPECT_EQ(call("offer_decided", {{"id", ""}, {"state", "taken"}}), "false");
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

TEST(ReadyProgram, TheOpenChatsItemPutOffSaysUntilWhenAndIsDismissedThere) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  past_first_run();
  const int64_t t0 = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  std::string chat;
  {
    auto db = storage::Storage::open();
    chat = storage::open_session(db, "Quillet", "chat", t0 - 60'000).value_or("");
    ASSERT_FALSE(chat.empty());
    storage::insert_session_turn(db, chat, "user", "Remind me to answer Ann");
    storage::insert_session_turn(db, chat, "assistant", "I will have a reply to Ann ready.");
    storage::NewReadyItem n;
    n.kind = "draft";
    n.title = "A reply to Ann";
    n.why = "Ann asked about the launch.";
    n.source = "slack";
    n.ref_key = "draft:ann";
    n.chat_id = chat;
    ASSERT_TRUE(storage::insert_ready(db, n, t0 - 1000));
  }
  Child app({"--headless"});
  PageDriver page(home, app);
  auto seen = page.run_driver("drive_ready_chat.mjs", " '" + chat + "'");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["todayBefore"], 1);
  EXPECT_EQ(seen["before"]["badge"], "Ready");
  EXPECT_EQ(seen["before"]["buttons"], json::array({"Later", "Dismiss"}));
  EXPECT_EQ(seen["before"]["line"], "");
  // Put off, it says until when, in the chat, and leaves Today.
  EXPECT_EQ(seen["later"]["badge"], "Later");
  EXPECT_EQ(seen["later"]["buttons"], json::array({"Dismiss"}));
  EXPECT_THAT(seen["later"]["line"].get<std::string>(),
              testing::MatchesRegex("Put off until .*[0-9][0-9].[0-9][0-9].*: it comes back to Today then\\."));
  EXPECT_EQ(seen["todayAfter"], 0);
  EXPECT_EQ(seen["reloaded"], seen["later"]) << "a reload says the same";
  EXPECT_EQ(seen["dismissed"]["badge"], "Dismissed");
  EXPECT_EQ(seen["dismissed"]["buttons"], json::array());
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  auto item = storage::ready_by_key(db, "draft:ann");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, storage::ReadyState::Dismissed);
}

}  // namespace
