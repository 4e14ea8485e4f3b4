// The writing page's commands through the real program's headless
// transport, on a store seeded before the start with a batch of three
// drafts (the second sent as drafted) and one learned rule: the status and
// its key order, avoiding and allowing phrases, switching the voice off,
// the dictation words' summary and a refused about-you field.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"

namespace {

using namespace testapp;
using nlohmann::json;

void exec(const storage::Storage& db, const std::string& sql) {
  auto guard = db_lock::lock(db.db());
  ASSERT_EQ(sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

// The top-level keys of a reply, in the order they were written.
std::vector<std::string> keys_of(const std::string& body) {
  std::vector<std::string> out;
  const auto parsed = nlohmann::ordered_json::parse(body);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) out.push_back(it.key());
  return out;
}

bool avoids(const json& status, const std::string& text, const std::string& scope) {
  for (const auto& l : status["avoid"])
    if (l["text"] == text && l["scope"] == scope && !l["id"].get<std::string>().starts_with("starter:")) return true;
  return false;
}
bool lists_starter(const json& status, const std::string& phrase) {
  for (const auto& l : status["avoid"])
    if (l["id"] == "starter:" + phrase) return true;
  return false;
}

TEST(WritingProgram, StatusLessonsSwitchAndWordsOverTheTransport) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  past_first_run();
  {
    auto db = storage::Storage::open();
    const int64_t at = vclock::get().now_ms() - 3'600'000;
    exec(db, "INSERT INTO voice_drafts (id, batch, at, purpose, app, thread, text, score, outcome, sent_text) VALUES "
             "('t1', 'b1', " + std::to_string(at) + ", 'reply_card', 'Slack', 'design', 'Sure, Friday works.', 90, "
             "'offered', NULL), "
             "('t2', 'b1', " + std::to_string(at) + ", 'reply_card', 'Slack', 'design', 'friday works', 70, "
             "'sent_as_is', 'friday works'), "
             "('t3', 'b1', " + std::to_string(at) + ", 'reply_card', 'Slack', 'design', 'Friday is fine!', 50, "
             "'offered', NULL)");
    exec(db, "INSERT INTO voice_lessons (id, kind, text, app, thread, count, created_at, last_at) VALUES "
             "('r1', 'rule', 'No greeting', 'Slack', '', 1, 1, 1)");
  }
  Child child({"--headless"});
  const uint16_t port = ready_port(child);
  const std::string token = token_of(home);

  auto status = invoke(port, token, "your_writing");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(keys_of(status.body), (std::vector<std::string>{"on", "this_month", "last_month", "average", "measured_on",
                                                             "drafts", "lessons", "avoid"}));
  json report = json::parse(status.body);
  ASSERT_EQ(report["drafts"].size(), 1u) << report.dump();
  EXPECT_EQ(report["drafts"][0]["id"], "t2");
  EXPECT_EQ(report["drafts"][0]["outcome"], "sent_as_is");
  EXPECT_EQ(report["this_month"], json::array({1, 1}));
  EXPECT_EQ(report["average"], 70);
  ASSERT_EQ(report["lessons"].size(), 1u);
  EXPECT_EQ(report["lessons"][0]["scope"], "Slack");

  auto added = invoke(port, token, "add_writing_avoid", {{"text", "  circle back "}});
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_TRUE(avoids(json::parse(added.body), "circle back", "cut")) << added.body;

  ASSERT_TRUE(lists_starter(report, "delve"));
  auto allowed = invoke(port, token, "remove_writing_lesson", {{"id", "starter:delve"}});
  ASSERT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_FALSE(lists_starter(json::parse(allowed.body), "delve")) << "a removed starter entry leaves the list";

  auto off = invoke(port, token, "set_writing_on", {{"on", false}});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json::parse(off.body)["on"], false);
  EXPECT_EQ(invoke(port, token, "set_writing_on", {{"on", "no"}}).status, 422);

  auto words = invoke(port, token, "your_words");
  ASSERT_EQ(words.status, 200) << words.body;
  EXPECT_EQ(keys_of(words.body), (std::vector<std::string>{"learning", "this_week", "last_week", "rows"}));
  auto state = invoke(port, token, "set_your_word", {{"id", "any"}, {"state", "On"}});
  EXPECT_EQ(state.status, 422);
  EXPECT_EQ(json::parse(state.body), "Unknown state.");

  auto about = invoke(port, token, "save_about_you", {{"about", {{"name", nullptr}}}});
  EXPECT_EQ(about.status, 422) << about.body;
  EXPECT_EQ(json::parse(about.body),
            "invalid args `about` for command `save_about_you`: invalid type: null, expected a string");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT value FROM settings WHERE key = 'your_voice_on'"), "0");
  EXPECT_EQ(one(db, "SELECT kind || '|' || state FROM voice_lessons WHERE text = 'delve'"), "allow|on");
  EXPECT_EQ(one(db, "SELECT count(*) FROM voice_lessons WHERE kind = 'avoid' AND text = 'circle back'"), "1");
}

}  // namespace
