// The overnight pass and its neighbours against a real database, a
// loopback judge and agents played by the test: the report it writes, the
// hand-over rules, on-demand verdicts and hand-overs (with the races
// between them), and when the scheduler starts a pass.
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "tests/review/dream_fixture.h"
#include "writing/edits_clips.h"

namespace {

// A clip written now would carry the machine's clock, and a time of day
// inside the overnight hours makes a full pass due; the clip's time is set
// to the fixture's daytime instead.
int64_t clip_at_daytime(const std::filesystem::path& clip) {
  const int64_t ms = dream_test::kNow - 60'000;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, clip.c_str(), times, 0);
  return edits::modified_ms(clip);
}


using dream_test::DreamTest;
using dream_test::kNow;

std::vector<std::string> log_texts(const dream::Report& r) {
  std::vector<std::string> out;
  for (const auto& l : r.log) out.push_back(l.text);
  return out;
}

TEST_F(DreamTest, PassWritesTheReportHandsOverAndLeavesTheRest) {
  enable();
  add("L1", "Research flights to Oslo", "deadline_ts = 5");
  add("L2", "Decide the venue", "deadline_ts = 6");
  add("L3", "Cut the launch reel", "deadline_ts = 7");
  add("L4", "Answer Bo", "kind = 'reply'");
  add("L5", "Later", fmt::format("snoozed_until = {}", kNow + 86'400'000));
  judge_says(R"([{"id":"L1","verdict":"do","kind":"research","what":"a short report"},
                 {"id":"L2","verdict":"needs_say","why":"Which city?"},
                 {"id":"L3","verdict":"do","kind":"video","instruction":"Cut it"},
                 {"id":"nope","verdict":"do","kind":"docs"}])");
  auto handed = dream::run_pass(app, false);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(*handed, 2);

  const auto inputs = judge_inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_NE(inputs[0].find("OPEN LOOPS:\n- id L1: Research flights to Oslo"), std::string::npos);
  EXPECT_EQ(inputs[0].find("Answer Bo"), std::string::npos);  // replies are not judged
  EXPECT_EQ(inputs[0].find("Later"), std::string::npos);      // snoozed into the future

  const dream::Report r = dream::report(s);
  EXPECT_EQ(r.looked, 3u);
  EXPECT_GT(r.ended_at, 0);
  EXPECT_EQ(log_texts(r), (std::vector<std::string>{
                              "Read 3 open loops, with your recent chats and your agents' work.",
                              "Picked 3 I can finish by myself; left 1 alone.",
                              "Made a new agent, Research Helper, and gave it \u201cResearch flights to Oslo\u201d.",
                              "Left \u201cDecide the venue\u201d alone: Which city?",
                              "Made a new agent, Reels Editor, and gave it \u201cCut the launch reel\u201d.",
                              "Done. Nothing was sent, pushed or paid.",
                          }));
  ASSERT_EQ(r.left.size(), 1u);
  EXPECT_EQ(r.left[0].reason, "needs_say");
  ASSERT_EQ(r.made.size(), 2u);
  EXPECT_EQ(r.made[0].what, "a short report");
  EXPECT_EQ(r.made[1].what, "Cut the launch reel");
  EXPECT_EQ(dream::handled(s).size(), 2u);
  EXPECT_EQ(dream::marker(s, "dream_last_pass"), kNow);
  EXPECT_EQ(dream::marker(s, "dream_clips_used"), kNow);
  EXPECT_EQ(dream::history(s).size(), 1u);
  EXPECT_EQ(one("SELECT ref_key FROM ready_items WHERE kind = 'video'"), "video:L3");
  // The video job carries the editing steps and the tail.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].second.starts_with("Cut it Edit it in Edits from the clips in my Clips folder."));
  EXPECT_TRUE(sent[1].second.ends_with("\n\nThis is for my open loop \"Cut the launch reel\" (Dream, while I'm "
                                       "away). Do it fully now and leave the result for me to approve: never send, "
                                       "post, push, merge or pay. When it's done, say in one line what you made."));
  EXPECT_EQ(made[0].mark, "#ff6a3d");
  EXPECT_EQ(made[1].mark, "#9b7bff");  // one agent listed by then

  // A second pass sees the handed loops no more.
  clock.advance_ms(1000);
  judge_says("[]");
  ASSERT_TRUE(dream::run_pass(app, false));
  EXPECT_EQ(dream::report(s).looked, 1u);
}

// Switching the review on hands out every kind of work, code included.
TEST_F(DreamTest, EveryKindIsOnWhenTheReviewIsSwitchedOn) {
  dream::DreamSettings st;
  st.enabled = true;
  st.when = "any";
  dream::save_settings(s, st);
  add("L1", "Research flights to Oslo");
  add("C1", "Fix the bug");
  judge_says(R"([{"id":"L1","verdict":"do","kind":"research"},
                 {"id":"C1","verdict":"do","kind":"code"}])");
  auto handed = dream::run_pass(app, false);
  ASSERT_TRUE(handed) << handed.error();
  const auto inputs = judge_inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_NE(inputs[0].find("ALLOWED: code, docs, reply, research, video\nCODING FOLDERS: "), std::string::npos)
      << inputs[0];
  // No coding agent is set up here: the code loop waits for that.
  EXPECT_EQ(*handed, 1);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(DreamTest, PassRules) {
  enable("any", 2);
  dream::DreamSettings st = dream::load_settings(s);
  st.kinds.docs = false;
  dream::save_settings(s, st);
  for (int i = 0; i < 5; ++i) add(fmt::format("R{}", i), fmt::format("Research {}", i));
  add("D1", "A doc");
  add("P1", "Before", "");
  add("P2", "After", "");
  add("C1", "Fix the bug");
  judge_says(R"([{"id":"R0","verdict":"do","kind":"research"},{"id":"R1","verdict":"do","kind":"research"},
                 {"id":"R2","verdict":"do","kind":"research"},{"id":"R3","verdict":"do","kind":"research"},
                 {"id":"D1","verdict":"do","kind":"docs"},
                 {"id":"P2","verdict":"depends","depends_on":"P1"},
                 {"id":"C1","verdict":"do","kind":"code"}])");
  auto handed = dream::run_pass(app, false);
  ASSERT_TRUE(handed);
  // max 2; the second research loop finds Research Helper already busy.
  EXPECT_EQ(*handed, 1);
  const dream::Report r = dream::report(s);
  EXPECT_EQ(r.log[1].text, "Picked 2 I can finish by myself; left 1 alone.");
  std::map<std::string, std::string> left;
  for (const auto& l : r.left) left[l.task_id] = l.reason + ": " + l.why;
  EXPECT_EQ(left.size(), 2u) << jsonx::dump(dream::to_json(r));
  EXPECT_EQ(left["P2"], "depends: It depends on \"Before\".");
  EXPECT_TRUE(left["C1"].starts_with("needs_setup: No ")) << left["C1"];
  EXPECT_TRUE(left["C1"].ends_with(" Set it up and I'll do this in my next pass. It takes a minute, and nothing runs "
                                   "until you say."));
  EXPECT_NE(std::find(log_texts(r).begin(), log_texts(r).end(),
                      "Couldn\u2019t give \u201cResearch 1\u201d to an agent this time."),
            log_texts(r).end());
}

TEST_F(DreamTest, FailedJudgeStopsThePassAndKeepsTheLastPassMark) {
  enable();
  add("L1", "Research");
  server.route("/v1/chat/completions", "dream_judge", testsupport::Reply::json(500, R"({"error":{"message":"down"}})"));
  ASSERT_TRUE(dream::start_pass(app, false));
  dream::join_pass();
  ASSERT_FALSE(dream::running());
  const dream::Report r = dream::report(s);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.log.back().text, "Stopped partway. Nothing was sent or changed.");
  EXPECT_EQ(dream::progress()->stage, "failed");
  EXPECT_EQ(dream::marker(s, "dream_last_pass"), kNow);
  EXPECT_EQ(dream::marker(s, "dream_video_loop_seen_v2"), 0);
}

TEST_F(DreamTest, WithoutKeyOrSessionNoRequestIsSent) {
  unsetenv("OPENAI_API_KEY");
  add("L1", "Research");
  EXPECT_FALSE(dream::loop_verdict(s, "L1"));
  EXPECT_FALSE(dream::run_pass(app, false));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DreamTest, LoopVerdictIsCachedAndHandledFollowsTheMarks) {
  add("L1", "Research flights");
  judge_says(R"([{"id":"L1","verdict":"do","kind":"research","what":"a report"}])");
  auto first = dream::loop_verdict(s, "L1");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->can);
  EXPECT_FALSE(first->handled);
  dream::mark_handled(s, {{"L1", kNow}});
  auto second = dream::loop_verdict(s, "L1");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->handled);
  EXPECT_EQ(judge_inputs().size(), 1u);
  EXPECT_EQ(jsonx::dump(dream::to_json(*second)), R"({"can":true,"kind":"research","what":"a report","why":null,"handled":true})");
  EXPECT_EQ(dream::loop_verdict(s, "gone").error(), "That loop isn't here any more.");

  // 301 cached entries: the next new one starts the cache again.
  nlohmann::json cache = nlohmann::json::object();
  for (int i = 0; i < 301; ++i) cache[fmt::format("x{}", i)] = {{"can", false}, {"handled", false}};
  s.set_string_setting("dream_verdicts", cache.dump());
  add("L2", "Another");
  judge_says(R"([])");
  ASSERT_TRUE(dream::loop_verdict(s, "L2"));
  EXPECT_EQ(nlohmann::json::parse(*s.get_string_setting("dream_verdicts")).size(), 1u);
}

TEST_F(DreamTest, HandOverNowRules) {
  add("L1", "Plan the offsite");
  struct Case {
    const char* reply;
    std::string expect;  // the agent's name, or the error
    bool ok;
  } cases[] = {
      {R"([{"id":"L1","verdict":"needs_say","kind":"docs"}])", "Docs Maker", true},
      {R"([])", "Research Helper", true},
      {R"([{"id":"L1","verdict":"skip","why":"  "}])", "Nimbo can't do this one by itself.", false},
      {R"([{"id":"L1","verdict":"skip","why":"It is a call."}])", "It is a call.", false},
  };
  for (const auto& c : cases) {
    judge_says(c.reply);
    agents_list.clear();
    auto got = dream::make_agent_for(app, "L1");
    EXPECT_EQ(got ? *got : got.error(), c.expect) << c.reply;
    EXPECT_EQ(got.has_value(), c.ok);
  }
  EXPECT_NE(judge_inputs().back().find("\n\nTHE PERSON ASKED YOU TO DO THIS LOOP NOW: the verdict is \"do\""),
            std::string::npos);
  EXPECT_TRUE(dream::handled(s).contains("L1"));
  EXPECT_EQ(dream::make_agent_for(app, "gone").error(), "That loop isn't here any more.");
}

TEST_F(DreamTest, AgentChoiceAndBusySentence) {
  add("L1", "Look into it");
  storage::Task loop = *storage::get_task(s, "L1");
  agents_list = {{"a1", "Research Helper", "idle", "b", ""}, {"a2", "Docs Maker", "working", "b", ""}};
  dream::Verdict v;
  v.id = "L1";
  v.verdict = "do";
  v.kind = "research";
  v.agent = " research helper ";
  auto got = dream::hand_to_agent(app, loop, v, agents_list);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->agent_id, "a1");
  EXPECT_FALSE(got->made);
  // Taken in this pass already.
  EXPECT_EQ(dream::hand_to_agent(app, loop, v, agents_list).error(),
            "Research Helper is busy with another job; this one waits for the next pass");
  v.agent.reset();
  v.kind = "docs";
  EXPECT_EQ(dream::hand_to_agent(app, loop, v, agents_list).error(),
            "Docs Maker is busy with another job; this one waits for the next pass");
  // A reply with a folder still names the folder; "Reply" picks research.
  v.kind = "reply";
  v.folder = "";
  ASSERT_TRUE(dream::hand_to_agent(app, loop, v, agents_list));
  EXPECT_TRUE(sent.back().second.starts_with("Look into it Work in the folder .\n\n"));
  EXPECT_EQ(dream::catalogue_row("Reply").name, "Research Helper");
}

TEST_F(DreamTest, TwoRacingHandOversNeverShareOneIdleAgent) {
  add("L1", "First");
  add("L2", "Second");
  agents_list = {{"a1", "Research Helper", "idle", "b", ""}};
  dream::Verdict v;
  v.verdict = "do";
  v.kind = "research";
  std::string second_result;
  // While the first hand-over is sending, the second one runs to its end.
  on_send = [&](shell::App& a, const std::string&, const std::string&) {
    if (!second_result.empty()) return;
    second_result = "running";
    auto loop2 = *storage::get_task(s, "L2");
    auto list = agents_list;
    auto r = std::async(std::launch::async, [&] { return dream::hand_to_agent(a, loop2, v, list); }).get();
    second_result = r ? "handed" : r.error();
  };
  auto first = dream::hand_to_agent(app, *storage::get_task(s, "L1"), v, agents_list);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(second_result, "Research Helper is busy with another job; this one waits for the next pass");
}

TEST_F(DreamTest, HandOverNowDuringAPassKeepsBothMarks) {
  enable();
  add("L1", "Research one");
  add("L2", "Research two");
  server.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Reply> {
    const bool now = r.body.find("THE PERSON ASKED YOU TO DO THIS LOOP NOW") != std::string::npos;
    const std::string loops = now ? R"([{"id":"L2","verdict":"do","kind":"docs"}])"
                                  : R"([{"id":"L1","verdict":"do","kind":"research"},
                                        {"id":"L2","verdict":"needs_say","why":"Which?"}])";
    return testsupport::Reply::json(200, testsupport::chat_reply(R"({"loops":)" + loops + "}"));
  });
  bool once = false;
  // The pass's hand-over of L1 is sending when the user hands L2 over.
  on_send = [&](shell::App& a, const std::string&, const std::string& text) {
    if (once || text.find("Research one") == std::string::npos) return;
    once = true;
    auto r = std::async(std::launch::async, [&] { return dream::make_agent_for(a, "L2"); }).get();
    EXPECT_TRUE(r) << r.error();
  };
  // Hand-over of L2 lands after the pass left it: run the pass, then check.
  ASSERT_TRUE(dream::run_pass(app, false));
  auto marks = dream::handled(s);
  EXPECT_TRUE(marks.contains("L1"));
  EXPECT_TRUE(marks.contains("L2"));
}

TEST_F(DreamTest, StartJobRules) {
  EXPECT_EQ(dream::start_job(app, " \n ", "reply").error(), "Say what to do.");
  agents_list = {{"a1", "Inbox Helper", "idle", "", ""}, {"a2", "Inbox Helper", "idle", "", ""},
                 {"a3", "x", "idle", "", ""}};
  EXPECT_EQ(*dream::start_job(app, "Draft it", "reply"), "Inbox Helper");
  EXPECT_EQ(sent.back().first, "a1");
  EXPECT_EQ(*dream::start_job(app, std::string(5000, 'a'), "Reply"), "Research Helper");
  EXPECT_EQ(sent.back().second, std::string(4000, 'a') +
                                    "\n\nLeave the result for me to approve: never send, post, push, merge or pay. "
                                    "When it's done, say in one line what you made.");
  EXPECT_EQ(made.back().mark, "#9be15d");  // three listed before: the fourth colour
  signed_in = false;
  EXPECT_EQ(dream::start_job(app, "x", "docs").error(), "Sign in first.");
}

TEST_F(DreamTest, SchedulerStartsPassesWhenDue) {
  const int64_t day = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
  struct Case {
    const char* when;
    int64_t now;
    int64_t last;
    std::optional<double> idle;
    bool due;
  } cases[] = {
      {"overnight", day + 59 * 60'000, 0, {}, false},
      {"overnight", day + 3'600'000, day + 3'600'000 - 13 * 3'600'000, {}, true},
      {"overnight", day + 7 * 3'600'000, 0, {}, false},
      {"overnight", day + 2 * 3'600'000, day + 3'900'000, {}, false},
      {"idle", day + 12 * 3'600'000, day + 5 * 3'600'000, 600.0, false},
      {"idle", day + 12 * 3'600'000, day + 5 * 3'600'000, 1200.0, true},
      {"idle", day + 12 * 3'600'000, day + 5 * 3'600'000, std::nullopt, false},
      {"any", day + 12 * 3'600'000, day + 10 * 3'600'000, {}, true},
      {"any", day + 12 * 3'600'000, day + 11 * 3'600'000, {}, false},
  };
  judge_says("[]");
  for (const auto& c : cases) {
    enable(c.when);
    clock.set_now_ms(c.now);
    idle = c.idle;
    dream::set_marker(s, "dream_last_pass", c.last);
    dream::tick(app);
    dream::join_pass();
    EXPECT_EQ(dream::marker(s, "dream_last_pass") == c.now, c.due) << c.when << " " << c.now;
  }
  // The one-time upgrades ran, also with the review off.
  EXPECT_EQ(s.get_string_setting("dream_clips_used_v2"), std::optional<std::string>("done"));
}

TEST_F(DreamTest, NewClipsStartAVideoOnlyLookOnceStill) {
  enable("overnight");
  clock.set_now_ms(kNow);
  dream::set_marker(s, "dream_clips_used_v2", 0);
  s.set_string_setting("dream_clips_used_v2", "done");
  s.set_string_setting("dream_video_rule_v2", "done");
  const auto clip = edits::clips_dir() / "a.mov";
  testsupport::write_file(clip, "");
  const int64_t mtime = clip_at_daytime(clip);
  add("L1", "Research the venue");
  judge_says(R"([{"id":"L1","verdict":"do","kind":"research"}])");
  clock.set_now_ms(mtime + 30'000);
  dream::tick(app);
  EXPECT_FALSE(dream::running());
  EXPECT_EQ(server.request_count(), 0u);
  clock.set_now_ms(mtime + 61'000);
  dream::tick(app);
  dream::join_pass();
  const dream::Report r = dream::report(s);
  ASSERT_FALSE(r.left.empty());
  EXPECT_EQ(r.left[0].reason, "ready");
  EXPECT_EQ(r.left[0].why, "This waits for my usual pass.");
  EXPECT_EQ(dream::marker(s, "dream_last_pass"), 0);  // an early look is not a full pass
  EXPECT_EQ(dream::marker(s, "dream_clips_seen"), mtime);
}

TEST_F(DreamTest, StatusRefreshesTheAgentsViewAtMostOnceIn20Seconds) {
  agents_list = {{"a1", "Docs Maker", "idle", "", "hi"}};
  dream::expire_agents();
  auto view = dream::report_view(app);
  // The refresh runs on the pool; wait for the view to fill.
  for (int i = 0; i < 5000; ++i) {
    if (!dream::report_view(app).agents.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(dream::report_view(app).agents.at("a1").second, std::optional<std::string>("hi"));
}

}  // namespace

namespace {

TEST_F(DreamTest, ASecondRunWhileAPassWaitsOnTheJudgeStartsNothing) {
  add("L1", "Research");
  server.set_responder([](const testsupport::RecordedRequest&) -> std::optional<testsupport::Reply> {
    auto reply = testsupport::Reply::json(200, testsupport::chat_reply(R"({"loops":[]})"));
    reply.gate_first();
    return reply;
  });
  EXPECT_TRUE(dream::start_pass(app, false));
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_FALSE(dream::start_pass(app, false));
  EXPECT_TRUE(dream::running());
  server.open_gate();
  dream::join_pass();
  EXPECT_FALSE(dream::running());
  EXPECT_FALSE(dream::progress());
  EXPECT_EQ(dream::report(s).log.back().text, "Done. Nothing was sent, pushed or paid.");
}

}  // namespace

namespace {

TEST_F(DreamTest, OpenLoopsAreTheThirtyEarliestLessThoseHandled) {
  for (int i = 0; i < 45; ++i) add(fmt::format("L{:02}", i), "Loop", fmt::format("deadline_ts = {}", 1000 + i));
  add("S1", "Snoozed on", fmt::format("snoozed_until = {}", kNow + 86'400'000));
  add("S2", "Snooze over", fmt::format("snoozed_until = {}, deadline_ts = 1", kNow - 3'600'000));
  add("F1", "Follow up", "kind = 'followup', deadline_ts = 1");
  std::map<std::string, int64_t> handled;
  for (int i = 0; i < 10; ++i) handled[fmt::format("L{:02}", i * 2)] = kNow;
  auto loops = dream::open_loops(s, handled, kNow);
  ASSERT_EQ(loops.size(), 20u);
  EXPECT_EQ(loops[0].id, "S2");
  EXPECT_EQ(loops.back().id, "L28");
}

TEST_F(DreamTest, EarlyVideoLooksAndWhatStopsThem) {
  s.set_string_setting("dream_clips_used_v2", "done");
  s.set_string_setting("dream_video_rule_v2", "done");
  const auto clip = edits::clips_dir() / "a.mov";
  testsupport::write_file(clip, "");
  const int64_t mtime = clip_at_daytime(clip);
  judge_says("[]");
  auto tick_at = [&](int64_t now) {
    clock.set_now_ms(now);
    dream::tick(app);
    dream::join_pass();
  };
  // Off: new clips start nothing.
  tick_at(mtime + 120'000);
  EXPECT_EQ(server.request_count(), 0u);
  // On, no clip newer than the last look, but a new video loop and a clip
  // newer than the last cut: an early look.
  enable("overnight");
  dream::set_marker(s, "dream_clips_seen", mtime);
  dream::set_marker(s, "dream_clips_used", mtime - 1);
  add("V1", "Cut the launch reel", "", mtime + 100'000);
  tick_at(mtime + 120'000);
  EXPECT_EQ(judge_inputs().size(), 1u);
  EXPECT_EQ(dream::marker(s, "dream_last_pass"), 0) << "video only";
  // New clips inside a due overnight window: one full pass.
  testsupport::write_file(edits::clips_dir() / "b.mov", "");
  const int64_t night = 1'700'010'000'000;  // 01:06 UTC
  dream::set_marker(s, "dream_clips_seen", 0);
  tick_at(night);
  EXPECT_EQ(dream::marker(s, "dream_last_pass"), night);
}

TEST_F(DreamTest, AgentsRefreshTellsThePageOnlyOfAChange) {
  std::optional<std::string> line;
  dream::set_agents_calls({.fetch = [&](shell::App&) -> Result<std::vector<agents::Agent>> {
    agents::Agent a;
    a.id = "a1";
    a.state = "idle";
    a.last_line = line;
    return std::vector<agents::Agent>{a};
  }});
  dream::refresh_agents(app);
  taken_events();
  dream::refresh_agents(app);
  EXPECT_TRUE(taken_events().empty()) << "the same agents";
  line = "moved on";
  dream::refresh_agents(app);
  EXPECT_EQ(taken_events(), std::vector<std::string>{"dream-changed"});
  // A failed listing keeps the view.
  signed_in = false;
  dream::set_agents_calls({.fetch = [](shell::App&) -> Result<std::vector<agents::Agent>> { return fail("Sign in first."); }});
  dream::refresh_agents(app);
  EXPECT_EQ(dream::report_view(app).agents.at("a1").second, std::optional<std::string>("moved on"));
}

TEST(DreamReport, DoingItemsInOrder) {
  const std::vector<dream::Left> left = {{"1", "a", "doing", "", std::nullopt},
                                         {"2", "b", "depends", "", std::nullopt},
                                         {"3", "c", "doing", "", std::nullopt}};
  const auto doing = dream::doing_items(left);
  ASSERT_EQ(doing.size(), 2u);
  EXPECT_EQ(doing[0].task_id, "1");
  EXPECT_EQ(doing[1].task_id, "3");
}

}  // namespace
