// The user's day through the real program: ended sessions seeded before
// the start become an episode (and a short one is set aside) by the job
// queued at start-up, the day's story is told from that episode, and the
// journal lands as a file in the notes folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/timeref.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

TEST(DayProgram, SessionsBecomeAnEpisodeWhoseDayIsToldAndJournalled) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = vclock::SystemClock().now_ms();
  const int64_t start = now - 2 * 3'600'000;
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    auto guard = db_lock::lock(db.db());
    for (int i = 0; i < 3; ++i) {
      const int64_t at = start + i * 300'000;
      const std::string insert = "INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                              "VALUES ('s" + std::to_string(i) + "', 'parser.cpp', 'work', 'Code', " +
                              std::to_string(at) + ", " + std::to_string(at + 240'000) + ", 'ended')";
      ASSERT_TRUE(storage::sql::exec(guard.conn(), insert.c_str()));
    }
    const std::string lone = "INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                             "VALUES ('lone', 'x', 'work', 'Files', " + std::to_string(start - 3'600'000) + ", " +
                             std::to_string(start - 3'600'000 + 20'000) + ", 'ended')";
    ASSERT_TRUE(storage::sql::exec(guard.conn(), lone.c_str()));
  }

  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.route("/v1/chat/completions", "episode",
               Reply::json(200, chat_reply(R"({"episodes": [{"start_index": 0, "end_index": 2, "title": )"
                                           R"("Fixing the <b>parser</b>", "activity": "work", "subject": "lexer", )"
                                           R"("summary": "Rewrote the tokenizer."}]})")));
  server.route("/v1/chat/completions", "day_narrative", Reply::json(200, chat_reply("A morning on the parser.")));
  server.route("/v1/chat/completions", "journal", Reply::json(200, chat_reply("*Quiet.*\n## What you got done")));
  server.set_fallback(Reply::json(200, chat_reply("{}")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-day",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(child);
  child.wait_for(R"(\[episodes\] wrote 1 episode\(s\))");
  const std::string token = token_of(home);

  const json episodes = json::parse(invoke(port, token, "list_episodes").body);
  ASSERT_EQ(episodes.size(), 1u) << episodes.dump();
  EXPECT_EQ(episodes[0]["title"], "Fixing the <b>parser</b>");
  EXPECT_EQ(episodes[0]["started_at"], start);
  EXPECT_EQ(json::parse(invoke(port, token, "episodes_pending").body), 0);

  const int64_t day = *timeref::local_day_start(start);
  Response story = invoke(port, token, "day_narrative", {{"dayStart", day}});
  ASSERT_EQ(story.status, 200) << story.body;
  EXPECT_EQ(json::parse(story.body), "A morning on the parser.");
  bool asked = false;
  for (const auto& r : server.requests())
    if (r.header("x-nimbo-purpose") == "day_narrative")
      asked = r.body.find("EPISODES:\\n") != std::string::npos &&
              r.body.find("Fixing the <b>parser</b> -- lexer") != std::string::npos;
  EXPECT_TRUE(asked);

  Response note = invoke(port, token, "export_to_apple_notes");
  ASSERT_EQ(note.status, 200) << note.body;
  const std::string title = json::parse(note.body);
  EXPECT_TRUE(title.starts_with("Journal, ")) << title;
  EXPECT_TRUE(std::filesystem::exists(home.root() / ".local/share/Quillet/Notes" / (title + ".html")));
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  auto guard = db_lock::lock(db.db());
  auto st = storage::sql::prepare(guard.conn(), "SELECT count(*) FROM sessions WHERE episode_id = 'discarded'");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), SQLITE_ROW);
  EXPECT_EQ(st->int64(0), 1);
}

}  // namespace
