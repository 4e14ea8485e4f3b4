// Loops finished away from a reply: the page judge's reading, the page
// look-back, and the settling of the progress tracker's effects against a
// loopback model server on a real store.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "loops/progress.h"
#include "loops_fixture.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

storage::ScreenPage page(int64_t ts, std::string title, std::string url, std::string text) {
  return {ts, "Safari", std::move(title), std::move(url), std::move(text)};
}

TEST(ScreenVerdicts, WhichMatchesCount) {
  const std::vector<storage::ScreenPage> pages = {
      page(kNow, "Billing", "https://pay.example/", "Your payment   of $40 was RECEIVED today."),
      page(kNow, "Settings", "https://s.example/", "Two-factor login is now on")};
  const std::vector<storage::TaskBrief> loops = {{"a", "Pay the invoice"}, {"b", "Turn on 2FA"}};
  struct Case {
    const char* name;
    std::string match;
    std::vector<std::string> ids;  // id:page:sure
  } cases[] = {
      {"quote squashed and lower-cased", R"({"task":1,"page":1,"confidence":"HIGH","quote":"payment of $40 was received"})",
       {"a:0:1"}},
      {"quote from the title", R"({"task":2,"page":2,"quote":"Settings Two-factor"})", {"b:1:0"}},
      {"quote too short", R"({"task":1,"page":1,"quote":"Your pay"})", {"a:0:0"}},
      {"quote of 7 characters", R"({"task":1,"page":1,"quote":"payment"})", {}},
      {"quote not on that page", R"({"task":1,"page":2,"quote":"payment of $40 was received"})", {}},
      {"done false", R"({"task":1,"page":1,"quote":"was RECEIVED today","done":false})", {}},
      {"done true", R"({"task":1,"page":1,"quote":"was RECEIVED today","done":true})", {"a:0:0"}},
      {"task 0", R"({"task":0,"page":1,"quote":"was RECEIVED today"})", {}},
      {"task quoted", R"({"task":"1","page":1,"quote":"was RECEIVED today"})", {}},
      {"page beyond the batch", R"({"task":1,"page":3,"quote":"was RECEIVED today"})", {}},
      {"fraction", R"({"task":1.0,"page":1,"quote":"was RECEIVED today"})", {}},
  };
  auto ids = [](const std::vector<tasks::ScreenVerdict>& v) {
    std::vector<std::string> out;
    for (const auto& x : v) out.push_back(fmt::format("{}:{}:{}", x.task_id, x.page, x.sure ? 1 : 0));
    return out;
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(tasks::read_screen_verdicts(R"({"matches":[)" + c.match + "]}", pages, loops)), c.ids) << c.name;
  // Only the first match of a loop counts; a bad match never stops the rest.
  EXPECT_EQ(ids(tasks::read_screen_verdicts(
                R"({"matches":[7,{"task":1,"page":1,"quote":"was RECEIVED today"},)"
                R"({"task":1,"page":1,"confidence":"high","quote":"payment of $40"},)"
                R"({"task":2,"page":2,"quote":"login is now on"}]})",
                pages, loops)),
            (std::vector<std::string>{"a:0:0", "b:1:0"}));
  for (const char* bad : {R"({"match":[]})", R"({"matches":{}})", "[]", "```json\n{\"matches\":[]}\n```"})
    EXPECT_TRUE(tasks::read_screen_verdicts(bad, pages, loops).empty()) << bad;
}

class ProgressTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    sign_in_with_key();
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
  std::string user_text(size_t i) {
    return jsonx::json::parse(server.requests().at(i).body)["messages"][1]["content"].get<std::string>();
  }
  std::string purpose(size_t i) { return server.requests().at(i).header("x-nimbo-purpose").value_or(""); }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& p : emitted("notch-notify")) out.push_back(jsonx::json::parse(p)["body"].get<std::string>());
    return out;
  }
  void page_event(int64_t ts, const std::string& url, const std::string& text) {
    exec(fmt::format("INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, "
                     "char_count, page_url) VALUES ({}, 'Safari', 'Page {}', 'accessibility', '{}', 'h{}', {}, '{}')",
                     ts, ts, text, ts, text.size(), url));
  }
  bool settle(const storage::ProgressEffect& effect) {
    return tasks::settle_progress_effects(app, s, {effect}, kNow);
  }
};

TEST_F(ProgressTest, PagesShownDoneCloseOrProposeTheirLoops) {
  add("a", "Pay the invoice");
  add("b", "Turn on 2FA");
  const std::vector<storage::TaskBrief> loops = {{"a", "Pay the invoice"}, {"b", "Turn on 2FA"}};
  const std::vector<storage::ScreenPage> pages = {
      page(kNow, " Billing ", "https://pay.example/", "Payment received"),
      page(kNow, "Settings", "https://s.example/", "Two-factor login is now on")};
  server.enqueue_for("progress_screen", Reply::json(
      200, chat_reply(R"({"matches":[{"task":1,"page":1,"confidence":"high","quote":"Payment received","why":" paid "},)"
                      R"({"task":2,"page":2,"confidence":"low","quote":"login is now on","why":"on"}]})")));
  vlog::Capture cap;
  EXPECT_TRUE(tasks::check_pages_for_done_tasks(app, s, pages, loops));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(purpose(0), "progress_screen");
  auto body = jsonx::json::parse(server.requests()[0].body);
  EXPECT_EQ(body["messages"][0]["content"], std::string(tasks::kProgressScreenPrompt));
  const std::string when = user_text(0).substr(user_text(0).find("1. [") + 4, 12);
  EXPECT_TRUE(std::regex_match(when, std::regex(R"(\d\d [A-Z][a-z]{2} \d\d:\d\d)"))) << when;
  EXPECT_EQ(user_text(0), fmt::format("OPEN TASKS:\n1. Pay the invoice\n2. Turn on 2FA\n\nPAGES ON SCREEN:\n"
                                      "1. [{}] Billing (https://pay.example/)\nPayment received\n\n"
                                      "2. [{}] Settings (https://s.example/)\nTwo-factor login is now on",
                                      when, when));
  EXPECT_EQ(status("a"), "done");
  EXPECT_EQ(one("SELECT completed_by, completion_evidence FROM tasks WHERE id = 'a'"),
            "auto|seen on Billing: \u201cPayment received\u201d");
  EXPECT_EQ(status("b"), "open");
  EXPECT_EQ(count("SELECT count(*) FROM review_signals WHERE task_id = 'b'"), 1);
  EXPECT_EQ(notices(), std::vector<std::string>{"Done: Pay the invoice"});
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE kind = 'audit_resolution'"), R"({"task_id":"a"})");
  // Loop texts, titles and reasons stay out of the log.
  EXPECT_NE(cap.text().find("[progress] <15 bytes withheld> closed on screen: <7 bytes withheld> (<4 bytes withheld>)"),
            std::string::npos)
      << cap.text();
  EXPECT_EQ(cap.text().find("invoice"), std::string::npos);

  // Closed already: the store refuses and nothing changes; no loops: no call.
  server.enqueue_for("progress_screen", Reply::json(
      200, chat_reply(R"({"matches":[{"task":1,"page":1,"confidence":"high","quote":"Payment received"}]})")));
  EXPECT_FALSE(tasks::check_pages_for_done_tasks(app, s, pages, loops));
  EXPECT_FALSE(tasks::check_pages_for_done_tasks(app, s, pages, {}));
  EXPECT_EQ(server.request_count(), 2u);
  server.enqueue_for("progress_screen", Reply::json(500, "{}"));
  vlog::Capture failed;
  EXPECT_FALSE(tasks::check_pages_for_done_tasks(app, s, pages, loops));
  EXPECT_NE(failed.text().find("[progress] could not judge 2 page(s) against the open tasks"), std::string::npos);
}

TEST_F(ProgressTest, TheLookBackJudgesThirtyDaysOfPagesOnceInBatchesOfThirty) {
  add("a", "Pay the invoice");
  add("r", "Answer Ann", "kind = 'reply'");
  for (int i = 0; i < 95; ++i) page_event(kNow - 1000 - i, fmt::format("https://p{}.example/", i), "some page text");
  page_event(kNow - 2'592'000'000, "https://old.example/", "too old");
  for (int i = 0; i < 4; ++i) server.enqueue_for("progress_screen", Reply::json(200, chat_reply(R"({"matches":[]})")));
  vlog::Capture cap;
  tasks::progress_lookback(app, s);
  ASSERT_EQ(server.request_count(), 4u);
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(purpose(i), "progress_screen");
    std::string u = user_text(i);
    EXPECT_TRUE(u.starts_with("OPEN TASKS:\n1. Pay the invoice\n\nPAGES ON SCREEN:\n1. [")) << u.substr(0, 80);
    size_t n = 0;
    for (size_t at = u.find(" (https://p"); at != std::string::npos; at = u.find(" (https://p", at + 1)) ++n;
    sizes.push_back(n);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{30, 30, 30, 5}));
  EXPECT_EQ(s.get_string_setting("screen_done_backfilled_v3"), "done");
  EXPECT_NE(cap.text().find("[progress] looked once over 95 page(s) from the last 30 days for 1 open task(s)"),
            std::string::npos);
  tasks::progress_lookback(app, s);
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(ProgressTest, AMessageSayingTheDocumentIsDoneClosesOrProposes) {
  // A message about a document is only handed over for a loop whose
  // document work is being followed.
  for (const char* id : {"a", "b", "c"}) {
    add(id, std::string("Loop ") + id);
    storage::record_assistant_progress(s, id, "Q3 deck", "Keynote", "Keynote", kNow - 1000, kNow);
  }
  server.enqueue_for("progress_judge", Reply::json(200, chat_reply(R"({"finished":true,"confidence":"HIGH","why":"sent it"})")));
  server.enqueue_for("progress_judge", Reply::json(200, chat_reply(R"({"finished":true,"confidence":"low","why":"think so"})")));
  server.enqueue_for("progress_judge", Reply::json(200, chat_reply(R"({"finished":true,"confidence":"high","why":"  "})")));
  EXPECT_TRUE(settle(storage::ProgressMentioned{"a", "Send the Q3 deck", "Q3 deck", "sent it, check your inbox",
                                                "Slack with Ann"}));
  EXPECT_EQ(purpose(0), "progress_judge");
  EXPECT_EQ(user_text(0),
            "THE DOCUMENT: Q3 deck\nTHE TASK: Send the Q3 deck\nTHE MESSAGE THEY SENT: \"sent it, check your inbox\"");
  EXPECT_EQ(one("SELECT status, completion_evidence, completion_understanding FROM tasks WHERE id = 'a'"),
            "done|said in Slack with Ann: \u201csent it, check your inbox\u201d|sent it");
  EXPECT_EQ(one("SELECT signal_kind FROM task_progress WHERE task_id = 'a'"), "mentioned");
  EXPECT_EQ(notices(), std::vector<std::string>{"Done: Send the Q3 deck"});
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'audit_resolution'"), 1);

  EXPECT_TRUE(settle(storage::ProgressMentioned{"b", "Write the memo", "Memo", "done i think", "Slack"}));
  EXPECT_EQ(status("b"), "open");
  EXPECT_EQ(one("SELECT kind, reasoning FROM review_signals WHERE task_id = 'b'"), "document_finished_proposed|think so");

  EXPECT_TRUE(settle(storage::ProgressMentioned{"c", "Share the plan", "Plan", "done", "Slack"}));
  EXPECT_EQ(one("SELECT completion_understanding FROM tasks WHERE id = 'c'"), "You said it was done.");
}

TEST_F(ProgressTest, AssistantAndXSessions) {
  add("a", "Create launch video");
  add("b", "Announce the benchmark");
  const std::vector<storage::TaskBrief> loops = {{"a", "Create launch video"}, {"b", "Announce the benchmark"}};
  const storage::AssistantSession session{"Claude", "Claude", kNow - 60'000, kNow, 3, "script for the launch film",
                                          loops};
  for (const char* reply : {R"({"task":0,"topic":"launch film"})", R"({"task":"1","topic":"launch film"})",
                            R"({"task":3,"topic":"launch film"})", R"({"task":1,"topic":"  "})", "oops"}) {
    server.enqueue_for("progress_assistant", Reply::json(200, chat_reply(reply)));
    vlog::Capture cap;
    EXPECT_FALSE(settle(session)) << reply;
    EXPECT_NE(cap.text().find("[progress] Claude session matched no open task"), std::string::npos) << reply;
  }
  EXPECT_EQ(user_text(0), "OPEN TASKS:\n1. Create launch video\n2. Announce the benchmark\n\n"
                          "THE Claude SESSION (what was on screen):\nscript for the launch film");
  EXPECT_EQ(purpose(0), "progress_assistant");
  server.enqueue_for("progress_assistant", Reply::json(200, chat_reply(R"({"task":1,"topic":" Launch film script ","why":"writing it"})")));
  EXPECT_TRUE(settle(session));
  EXPECT_EQ(one("SELECT artifact, tool, app_name, active_ms FROM task_progress WHERE task_id = 'a'"),
            "Launch film script|Claude|Claude|60000");

  const storage::SocialVisit visit{"Safari", "X", kNow - 60'000, kNow, "Sam @sam\nOur benchmark is out: 2x faster",
                                   loops};
  server.enqueue_for("progress_social", Reply::json(200, chat_reply(R"({"task":2,"done":true,"evidence":"2x fast","why":"posted"})")));
  EXPECT_TRUE(settle(visit));
  EXPECT_EQ(purpose(6), "progress_social");
  EXPECT_EQ(user_text(6), "OPEN TASKS:\n1. Create launch video\n2. Announce the benchmark\n\n"
                          "WHAT WAS ON SCREEN ON X:\nSam @sam\nOur benchmark is out: 2x faster");
  EXPECT_EQ(status("b"), "open");
  EXPECT_EQ(one("SELECT artifact, state FROM task_progress WHERE task_id = 'b'"), "On X|in_progress");
  server.enqueue_for("progress_social", Reply::json(
      200, chat_reply(R"({"task":2,"done":true,"evidence":"our  BENCHMARK is out","why":"posted"})")));
  EXPECT_TRUE(settle(visit));
  EXPECT_EQ(one("SELECT status, completion_evidence FROM tasks WHERE id = 'b'"),
            "done|posted on X: \u201cour  BENCHMARK is out\u201d");
  EXPECT_EQ(notices(), std::vector<std::string>{"Done: Announce the benchmark"});
}

TEST_F(ProgressTest, APassRunsAloneAndAnEmptyPassOnlyReportsItself) {
  {
    vlog::Capture cap;
    tasks::track_progress_from_capture(app, s);
    EXPECT_TRUE(std::regex_search(cap.text(), std::regex(R"(^\[progress\] pass in \d+ms: 0 effect\(s\)\n$)")))
        << cap.text();
  }
  EXPECT_TRUE(events.empty());

  // A pass waiting on its model call keeps a second one out.
  clock.advance_ms(10'000);
  add("a", "Pay the invoice");
  page_event(kNow + 5000, "https://pay.example/", "Payment received");
  server.enqueue_for("progress_screen", Reply::stream(200, {{"Content-Type", "application/json"}})
                     .piece(chat_reply(R"({"matches":[]})"), std::chrono::milliseconds(400)));
  std::thread first([&] { tasks::track_progress_from_capture(app, s); });
  ASSERT_TRUE(server.wait_for_requests(1));
  {
    vlog::Capture cap;
    tasks::track_progress_from_capture(app, s);
    EXPECT_EQ(cap.text(), "");
  }
  first.join();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(emitted("tasks-changed").empty());
}

TEST_F(ProgressTest, AClosedEffectIsAnnouncedAndAudited) {
  vlog::Capture cap;
  EXPECT_TRUE(settle(storage::ProgressClosed{"a", "Send the deck", "renamed to \u201cDeck FINAL\u201d in Keynote"}));
  EXPECT_EQ(notices(), std::vector<std::string>{"Done: Send the deck"});
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE kind = 'audit_resolution'"), R"({"task_id":"a"})");
  EXPECT_NE(cap.text().find("[progress] <13 bytes withheld> closed -- <"), std::string::npos) << cap.text();
}

}  // namespace
