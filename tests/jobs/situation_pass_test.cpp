// The situation pass on a real store against the loopback model: what the
// model is asked, when it is not asked, how its reply closes, asks about
// and opens loops, and what a failed or unreadable reply leaves behind.
#include "jobs/situation_pass.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "core/now_line.h"
#include "loops/tasks.h"
#include "memory/situation/situation.h"
#include "memory/procedural/procedural.h"
#include "storage/loops/loops.h"
#include "storage/procedures/procedures.h"
#include "storage/situation/situation.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;
constexpr int64_t kMin = 60'000;

class SituationPass : public jobs_test::ChatAppTest {
 protected:
  void SetUp() override {
    ChatAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    sign_in_with_key();
    s.set_string_setting("user_name", "  Sam  ");
    exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Ana Lima', 'person', 1)");
    exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('p1', 'Slack', 'Ana Lima')");
    server.route("/v1/chat/completions", "is_broadcast", Reply::json(200, chat_reply(R"({"broadcast": false})")));
  }
  // A one-to-one chat with Ana.
  void chat_line(const char* direction, const std::string& text, int64_t ts) {
    if (one("SELECT count(*) FROM conversations WHERE id = 'dm'") == "0") {
      conversation("dm", "Ana Lima");
      exec("UPDATE conversations SET is_group = 0 WHERE id = 'dm'");
    }
    std::string quoted;  // as an SQL literal's inside
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    message("dm", std::string(direction) == "incoming" ? "Ana Lima" : nullptr, direction, quoted, ts);
  }
  Result<void> run(const std::string& trigger = "call:m1") {
    return situation::run_pass(app, s, nlohmann::json{{"person_id", "p1"}, {"trigger", trigger}});
  }
  void answer(const std::string& content) { server.enqueue_for("situation", Reply::json(200, chat_reply(content))); }
  // The newest run as "trigger|story_chars|applied".
  std::string last_run() {
    return one("SELECT trigger, story_chars, applied FROM situation_runs ORDER BY rowid DESC LIMIT 1");
  }
  size_t situation_calls() {
    size_t n = 0;
    for (const auto& p : purposes()) n += p == "situation";
    return n;
  }
  std::string rendered() { return storage::situation_story(s, "p1", kNow)->render(); }
};

TEST_F(SituationPass, AskedWithTheStoryAndOpensQuotedPromises) {
  chat_line("outgoing", "I'll send you the deck tomorrow", kNow - 10 * kMin);
  chat_line("incoming", "Great, I will book the venue for us", kNow - 5 * kMin);
  const std::string story = rendered();
  ASSERT_NE(story.find("[M1]"), std::string::npos) << story;
  ASSERT_NE(story.find("[M2]"), std::string::npos) << story;
  const std::string reply = R"({"summary":" Deck owed tomorrow; Ana books the venue. ",
    "new":[{"text":"Send Ana the deck","whose":"mine","due":"tomorrow","quote":"send you the deck","from":"M1"},
           {"text":"Ana books the venue","whose":"theirs","due":"null","quote":"book the venue","from":"M2"},
           {"text":"Unquoted promise","quote":"nothing like this","from":"M2"}],
    "next":[{"kind":"slides","text":"Polish the deck","why":"owed","quote":"the deck tomorrow","from":"M1"}]})";
  answer(reply);
  ASSERT_TRUE(run()) << "the pass failed";

  ASSERT_EQ(situation_calls(), 1u);
  const std::string system = system_text(0);
  EXPECT_TRUE(system.starts_with(std::string(situation::kSituationPrompt) + "\n\n")) << system;
  EXPECT_TRUE(system.ends_with(tasks::NO_DASH_RULE)) << system;
  EXPECT_EQ(user_text(0), commands::now_line(kNow) + "THE READER: Sam\nTHE PERSON: Ana Lima\n\nTHE STORY:\n" + story);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "situation");
  EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["response_format"]["type"], "json_object");

  EXPECT_EQ(one("SELECT kind, origin, person_id, contact, deadline_label, deadline_ts IS NOT NULL, source_app_name, "
                "source_window_title, source_snippet, source_line, reasoning, confidence, created_at FROM tasks "
                "WHERE description = 'Send Ana the deck'"),
            fmt::format("task|situation|p1|Ana Lima|tomorrow|1|Quillet|Ana Lima|M1: \u201Csend you the deck\u201D|"
                        "M1: \u201Csend you the deck\u201D|Read from everything with Ana Lima|high|{}",
                        kNow));
  EXPECT_EQ(one("SELECT kind, origin, deadline_label, deadline_ts FROM tasks WHERE description = 'Ana books the venue'"),
            "followup|situation|NULL|NULL");
  EXPECT_EQ(one("SELECT count(*) FROM tasks"), "2");
  EXPECT_EQ(last_run(), fmt::format("call:m1|{}|closed 0, asked 0, opened 2, next 1, dropped 1", story.size()));
  EXPECT_EQ(one("SELECT decision FROM situation_runs"), reply);
  EXPECT_EQ(one("SELECT summary, story_hash, updated_at FROM situations WHERE person_id = 'p1'"),
            fmt::format("Deck owed tomorrow; Ana books the venue.|{}|{}", situation::story_hash(story), kNow));
  EXPECT_EQ(one("SELECT id, person, kind, text, quote, state FROM situation_next"),
            fmt::format("sit-p1-{}-0|Ana Lima|slides|Polish the deck|the deck tomorrow|open", kNow));
  EXPECT_FALSE(emitted("tasks-changed").empty());
  EXPECT_TRUE(emitted("review-changed").empty());
}

// What Nimbo knows of how the user works goes between the names and the
// story, and counts as shown on the situation surface.
TEST_F(SituationPass, TheStandingPlaybookGoesBeforeTheStory) {
  chat_line("outgoing", "I'll send you the deck tomorrow", kNow - 10 * kMin);
  ASSERT_TRUE(storage::add_taught_procedure(s, "style", "", "Short replies", "", {}, kNow - kMin));
  const std::string block = procedural::standing_block(s, "test");
  ASSERT_NE(block.find("Short replies"), std::string::npos) << block;
  exec("DELETE FROM procedure_uses");
  answer(R"({"summary":"Deck owed."})");
  ASSERT_TRUE(run());
  EXPECT_EQ(user_text(0),
            commands::now_line(kNow) + "THE READER: Sam\nTHE PERSON: Ana Lima\n\n" + block + "\nTHE STORY:\n" + rendered());
  EXPECT_EQ(one("SELECT group_concat(surface) FROM procedure_uses"), "situation");
}

TEST_F(SituationPass, WhenTheModelIsNotAsked) {
  chat_line("incoming", "See you at the offsite", kNow - 5 * kMin);
  answer(R"({"summary":"Offsite soon."})");
  ASSERT_TRUE(run("messages"));
  EXPECT_EQ(situation_calls(), 1u);
  const auto chars = rendered().size();

  // The same story after messages is not read again; after a call it is.
  ASSERT_TRUE(run("messages"));
  EXPECT_EQ(situation_calls(), 1u);
  EXPECT_EQ(last_run(), fmt::format("messages|{}|unchanged", chars));
  EXPECT_EQ(one("SELECT decision FROM situation_runs ORDER BY rowid DESC LIMIT 1"), "");
  answer(R"({"summary":"Offsite soon."})");
  ASSERT_TRUE(run("call:m2"));
  EXPECT_EQ(situation_calls(), 2u);

  // A new line changes the story.
  chat_line("incoming", "Bring the badge", kNow - 2 * kMin);
  answer("{}");
  ASSERT_TRUE(run("messages"));
  EXPECT_EQ(situation_calls(), 3u);

  // Nothing but closed loops: nothing to read.
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p2', 'Bo Berg', 'person', 1)");
  add("t-done", "Pay Bo", fmt::format("person_id = 'p2', status = 'done', completed_at = {}", kNow - kMin));
  ASSERT_TRUE(situation::run_pass(app, s, nlohmann::json{{"person_id", "p2"}}));
  EXPECT_EQ(situation_calls(), 3u);
  const std::string only_done = storage::situation_story(s, "p2", kNow)->render();
  ASSERT_TRUE(only_done.starts_with("[D1]")) << only_done;
  EXPECT_EQ(last_run(), fmt::format("unknown|{}|unchanged", only_done.size()));

  // No such person: nothing at all; no person id: the job fails.
  const std::string runs = one("SELECT count(*) FROM situation_runs");
  EXPECT_TRUE(situation::run_pass(app, s, nlohmann::json{{"person_id", "nobody"}, {"trigger", "messages"}}));
  EXPECT_EQ(one("SELECT count(*) FROM situation_runs"), runs);
  for (const auto& payload : {nlohmann::json::object(), nlohmann::json{{"person_id", 7}}}) {
    auto r = situation::run_pass(app, s, payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no person");
  }
}

TEST_F(SituationPass, DoneEntriesCloseOrAsk) {
  add("t-sent", "Send Ana the contract", "person_id = 'p1'", kNow - 60 * kMin);
  add("t-maybe", "Book the venue with Ana", "person_id = 'p1'", kNow - 60 * kMin, "WhatsApp", "Ana L");
  add("t-group", "Share the roadmap with Ana", "person_id = 'p1', status = 'snoozed'", kNow - 60 * kMin);
  add("t-gone", "Old favour for Ana", "person_id = 'p1'", kNow - 60 * kMin);
  chat_line("incoming", "Contract received, signed and returned", kNow - 30 * kMin);
  chat_line("incoming", "I think the venue might be sorted", kNow - 20 * kMin);
  conversation("grp", "Team");
  exec("UPDATE conversations SET is_group = 1 WHERE id = 'grp'");
  // Someone else in the group says it is done.
  message("grp", "Bo Berg", "incoming", "the roadmap is done, shared it with Ana", kNow - 10 * kMin);
  const std::string story = rendered();
  auto token_of = [&](const std::string& words) {
    auto at = story.find(words);
    EXPECT_NE(at, std::string::npos) << words << " in " << story;
    auto open = story.rfind('[', at);
    return story.substr(open + 1, story.find(']', open) - open - 1);
  };
  const std::string sent = token_of("Send Ana the contract"), maybe = token_of("Book the venue"),
                    group = token_of("Share the roadmap"), gone = token_of("Old favour");
  const std::string contract_line = token_of("Contract received"), venue_line = token_of("venue might be"),
                    roadmap_line = token_of("roadmap is done");
  ASSERT_EQ(roadmap_line[0], 'G') << story;
  // The favour is settled by someone else while the model thinks.
  server.set_responder([this](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.header("x-nimbo-purpose") == "situation") exec("UPDATE tasks SET status = 'dismissed' WHERE id = 't-gone'");
    return std::nullopt;
  });
  answer(fmt::format(R"({{"done":[
      {{"loop":"{}","sure":true,"why":"signed","quote":"signed and returned","from":"{}"}},
      {{"loop":"{}","sure":false,"why":"sounds sorted","quote":"venue might be sorted","from":"{}"}},
      {{"loop":"{}","sure":true,"quote":"roadmap is done","from":"{}"}},
      {{"loop":"{}","sure":true,"quote":"signed and returned","from":"{}"}},
      {{"loop":"{}","sure":true,"quote":"nothing said","from":"{}"}}]}})",
                     sent, contract_line, maybe, venue_line, group, roadmap_line, gone, contract_line, maybe,
                     venue_line));
  ASSERT_TRUE(run());

  EXPECT_EQ(one("SELECT status, completed_by, completion_evidence, completion_understanding FROM tasks WHERE id = "
                "'t-sent'"),
            fmt::format("done|auto|{}: \u201Csigned and returned\u201D|signed", contract_line));
  EXPECT_EQ(status("t-maybe"), "open");
  EXPECT_EQ(status("t-group"), "snoozed");  // a group line only asks
  EXPECT_EQ(status("t-gone"), "dismissed");
  EXPECT_EQ(one("SELECT group_concat(kind || '|' || task_id || '|' || description || '|' || evidence || '|' || "
                "source_app_name || '|' || source_window_title || '|' || COALESCE(reasoning, '-') || '|' || "
                "COALESCE(confirmed, '-'), ' / ') FROM (SELECT * FROM review_signals ORDER BY task_id)"),
            fmt::format("situation_done_proposed|t-group|Share the roadmap with Ana|{}: \u201Croadmap is done\u201D|"
                        "Slack|Rezi|-|- / situation_done_proposed|t-maybe|Book the venue with Ana|{}: \u201Cvenue "
                        "might be sorted\u201D|WhatsApp|Ana L|sounds sorted|-",
                        roadmap_line, venue_line));
  EXPECT_EQ(last_run(), fmt::format("call:m1|{}|closed 1, asked 2, opened 0, next 0, dropped 1", story.size()));
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  EXPECT_EQ(emitted("review-changed").size(), 1u);
}

TEST_F(SituationPass, FailedAndUnreadableReplies) {
  chat_line("incoming", "Can we talk on friday?", kNow - 5 * kMin);
  storage::save_situation(s, "p1", "Known before.", "old-hash", kNow - 60 * kMin);
  storage::replace_situation_next(s, "Ana Lima", {{"sit-old", "Ana Lima", "email", "Write", "", "q", "src", 1}},
                                  kNow - 60 * kMin);

  // The gateway's error fails the job and nothing is written.
  server.enqueue_for("situation", Reply::json(500, R"({"error":{"message":"down"}})"));
  EXPECT_FALSE(run());
  unsetenv("OPENAI_API_KEY");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so situation cannot run -- sign in under Settings");
  EXPECT_EQ(one("SELECT count(*) FROM situation_runs"), "0");
  sign_in_with_key();

  // An unreadable reply changes nothing but is logged as it came.
  const std::string fenced =
      "```json\n{\"summary\":\"x\",\"new\":[{\"text\":\"Talk friday\",\"quote\":\"talk on friday\",\"from\":\"M1\"}]}\n```";
  answer(fenced);
  ASSERT_TRUE(run());
  EXPECT_EQ(one("SELECT count(*) FROM tasks"), "0");
  EXPECT_EQ(last_run(), fmt::format("call:m1|{}|closed 0, asked 0, opened 0, next 0, dropped 0", rendered().size()));
  EXPECT_EQ(one("SELECT decision FROM situation_runs"), fenced);
  EXPECT_EQ(one("SELECT summary, story_hash FROM situations"), "Known before.|old-hash");
  EXPECT_EQ(one("SELECT id, state FROM situation_next"), "sit-old|open");

  // A readable reply replaces both, also with nothing.
  answer(R"({"summary":""})");
  ASSERT_TRUE(run());
  EXPECT_EQ(one("SELECT summary FROM situations"), "");
  EXPECT_EQ(one("SELECT state FROM situation_next WHERE id = 'sit-old'"), "stale");
}

}  // namespace
