// The overnight review through the real program, headless, with a temporary
// home holding three open loops and the judge played by a loopback server:
// "Run now" starts one pass only, the report tells what was done and left,
// and a loop's verdict asked twice is judged once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/clock.h"
#include "review/dream.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

std::string seed_loop(const storage::Storage& db, const std::string& description, int64_t at) {
  storage::NewTask t;
  t.description = description;
  t.source_app_name = "Notes";
  t.confidence = "high";
  t.at = at;
  return storage::insert_task_at(db, t).id;
}

size_t judge_requests(const testsupport::LoopbackServer& model) {
  size_t n = 0;
  for (const auto& r : model.requests())
    if (r.header("x-nimbo-purpose") == std::optional<std::string>("dream_judge")) ++n;
  return n;
}

TEST(DreamProgram, RunNowJudgesThePassOnceAndReportsWhatItLeft) {
  testsupport::TempHome home;
  past_first_run();
  std::string research, venue, third;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("procedures_learned_at", std::to_string(vclock::get().now_ms()));
    const int64_t now = vclock::get().now_ms();
    research = seed_loop(db, "Research flights to Oslo", now - 3'000);
    venue = seed_loop(db, "Decide the venue", now - 2'000);
    third = seed_loop(db, "Book the dentist", now - 1'000);
  }
  const json verdicts = {{"loops",
                          {{{"id", research}, {"verdict", "do"}, {"kind", "research"}, {"what", "a short report"}},
                           {{"id", venue}, {"verdict", "needs_say"}, {"why", "Which city?"}}}}};
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.header("x-nimbo-purpose") != std::optional<std::string>("dream_judge")) return std::nullopt;
    auto reply = Reply::json(200, chat_reply(verdicts.dump()));
    reply.gate_first();
    return reply;
  });
  model.set_fallback(Reply::json(200, chat_reply("{}")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-dream",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);

  auto first = invoke(port, token, "dream_run_now");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(json::parse(first.body), true);
  ASSERT_TRUE(model.wait_for_requests(1));
  // The judge's reply is held, so the pass is still under way.
  auto second = invoke(port, token, "dream_run_now");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(json::parse(second.body), false);
  model.open_gate();

  app.wait_for(R"(\[dream\] pass done: \d+ loop)");
  auto got = invoke(port, token, "dream_report");
  ASSERT_EQ(got.status, 200) << got.body;
  const json view = json::parse(got.body);
  ASSERT_FALSE(view["running"].get<bool>()) << view.dump(2);
  const json& report = view["report"];
  std::vector<std::string> texts;
  for (const auto& line : report["log"]) {
    // Each log line is written with its time first.
    EXPECT_EQ(line.begin().key(), "at");
    texts.push_back(line["text"]);
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Left \u201cDecide the venue\u201d alone: Which city?"), texts.end())
      << report.dump(2);
  // No agents service answers here, so the doable loop is told as not given.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Couldn\u2019t give \u201cResearch flights to Oslo\u201d to an agent this time."),
            texts.end())
      << report.dump(2);
  ASSERT_GE(report["left"].size(), 1u) << report.dump(2);
  bool venue_left = false;
  for (const auto& l : report["left"])
    if (l.value("task_id", "") == venue || l.dump().find("Which city?") != std::string::npos) venue_left = true;
  EXPECT_TRUE(venue_left) << report.dump(2);

  ASSERT_EQ(judge_requests(model), 1u);
  for (const auto& r : model.requests())
    if (r.header("x-nimbo-purpose") == std::optional<std::string>("dream_judge")) {
      EXPECT_NE(r.body.find("OPEN LOOPS:"), std::string::npos);
    }

  // A loop's verdict asked twice goes to the model once.
  model.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.header("x-nimbo-purpose") != std::optional<std::string>("dream_judge")) return std::nullopt;
    return Reply::json(200, chat_reply(json{{"loops", {{{"id", third}, {"verdict", "needs_say"}, {"why", "When?"}}}}}.dump()));
  });
  const size_t before = judge_requests(model);
  for (int i = 0; i < 2; ++i) {
    auto v = invoke(port, token, "dream_loop_verdict", {{"taskId", third}});
    ASSERT_EQ(v.status, 200) << v.body;
  }
  EXPECT_EQ(judge_requests(model), before + 1);

  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  EXPECT_GT(dream::marker(db, "dream_last_pass"), 0);
}

}  // namespace
