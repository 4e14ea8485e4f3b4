// The memory views' session commands over the registry and a real
// database: what each hands the windows, and the ratings and training
// commands' effects.
#include "commands/sessions.h"

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "storage/episodes/episodes.h"
#include "storage/jobs/jobs.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kHour = 3'600'000;

struct SessionCommands : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  SessionCommands() {
    vclock::install(&clock);
    commands::register_sessions(reg);
  }
  ~SessionCommands() override { vclock::install(nullptr); }

  void exec(const std::string& batch) {
    auto guard = db_lock::lock(db->db());
    auto r = storage::sql::exec(guard.conn(), batch.c_str());
    ASSERT_TRUE(r) << r.error();
  }
  std::string session(std::string_view kind, int64_t start, std::optional<int64_t> end) {
    auto id = storage::open_session(*db, "Quillet", kind, start).value_or("");
    if (end) storage::close_session(*db, id, *end);
    return id;
  }
};

TEST_F(SessionCommands, ListsReachTheWindowsAsRecords) {
  auto chat = session("chat", kNow - 90'000, std::nullopt);
  storage::insert_session_turn(*db, chat, "user", "What is due?");
  storage::insert_session_turn(*db, chat, "nimbo", "The deck.");
  storage::set_last_answer_sources(*db, chat, {{4, "Mail", std::nullopt, kNow, std::nullopt}});
  storage::attach_sessions_to_episode(*db, {chat}, "ep-1");
  storage::insert_episode(*db, {kNow - kHour, kNow, "Preparing the board deck", "work", std::nullopt, {"Keynote"},
                                std::nullopt, std::nullopt}).value();
  storage::find_or_create_workstream(*db, "Board deck", kNow);

  EXPECT_EQ(ok("list_sessions"),
            json::parse(fmt::format(R"([{{"id":"{}","title":"Quillet session","kind":"chat","source_app":"Quillet",)"
                                    R"("started_at":{},"duration_minutes":1,"status":"assisted"}}])",
                                    chat, kNow - 90'000)));
  EXPECT_EQ(call("get_episode_turns", R"({"episodeId":"ep-1"})").text,
            fmt::format(R"([{{"speaker":"user","text":"What is due?","created_at":{0},"sources":[]}},)"
                        R"({{"speaker":"nimbo","text":"The deck.","created_at":{0},"sources":[{{"event_id":4,)"
                        R"("app":"Mail","title":null,"ts":{0}}}]}}])",
                        kNow));
  auto episodes = ok("list_episodes");
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0]["apps"], json::array({"Keynote"}));
  EXPECT_TRUE(episodes[0]["summary"].is_null());
  EXPECT_EQ(episodes[0]["duration_minutes"], 60);
  auto streams = ok("list_workstreams");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["title"], "Board deck");
  const json detail = ok("workstream_detail", json{{"id", streams[0]["id"]}}.dump());
  EXPECT_EQ(detail["stream"]["title"], "Board deck") << detail;
  EXPECT_EQ(ok("workstream_detail", R"({"id":"none"})"), nullptr);
  EXPECT_EQ(ok("training_overview")["human_rows"], 0);
}

TEST_F(SessionCommands, PendingCountsEndedSessionsOfTheLastFiveDays) {
  session("coding", kNow - 2 * kHour, kNow - kHour);
  session("coding", kNow - kHour, std::nullopt);  // still open
  session("coding", kNow - 121 * kHour, kNow - 119 * kHour);
  auto done = session("writing", kNow - 3 * kHour, kNow - 2 * kHour);
  storage::attach_sessions_to_episode(*db, {done}, "ep-2");
  EXPECT_EQ(ok("episodes_pending"), 1);
}

TEST_F(SessionCommands, RatingsAreStoredReplacedAndTakenBack) {
  EXPECT_EQ(ok("rate_answer", R"({"chatId":"c1","question":"Q","answer":"A","good":true})"), nullptr);
  clock.advance_ms(5);
  ok("rate_answer", R"({"chatId":"c1","question":"Q","answer":"A","good":false})");
  auto rating = [&] {
    auto guard = db_lock::lock(db->db());
    auto r = storage::sql::query_text(guard.conn(), "SELECT good || '|' || rated_at FROM answer_ratings");
    return r && *r ? **r : std::string("<none>");
  };
  EXPECT_EQ(rating(), "0|" + std::to_string(kNow + 5));
  ok("rate_answer", R"({"chatId":"c1","question":"Q","answer":"A","good":null})");
  EXPECT_EQ(rating(), "<none>");
  EXPECT_NE(rejected("rate_answer", R"({"chatId":"c1","question":"Q"})").find("answer"), std::string::npos);
}

TEST_F(SessionCommands, RetryingPutsOnlyFailedJobsBackInTheQueue) {
  const int64_t a = storage::enqueue_job(*db, "embed_event", json{{"event_id", 1}});
  const int64_t b = storage::enqueue_job(*db, "embed_event", json{{"event_id", 2}});
  storage::enqueue_job(*db, "embed_event", json{{"event_id", 3}});
  storage::fail_job(*db, a, "broken", std::nullopt);
  storage::fail_job(*db, b, "broken", std::nullopt);
  vlog::Capture log;
  EXPECT_EQ(ok("retry_failed_jobs"), 2);
  EXPECT_EQ(log.text(), "[jobs] user retried 2 permanently-failed job(s)\n");
  EXPECT_EQ(storage::failed_job_count(*db), 0);
  EXPECT_EQ(storage::queued_job_count(*db, "embed_event"), 3);
  EXPECT_EQ(ok("retry_failed_jobs"), 0);
}

TEST_F(SessionCommands, TheTrainingLibraryBackfillReportsWhatItAdded) {
  exec("INSERT INTO review_signals (id, kind, task_id, description, created_at) VALUES "
       "('s1', 'undone_completion', 't1', 'Send the deck', 0)");
  vlog::Capture log;
  EXPECT_EQ(ok("backfill_training_library"), 1);
  EXPECT_EQ(ok("backfill_training_library"), 0);
  EXPECT_NE(log.text().find("[training] backfilled 1 example(s) from review signals"), std::string::npos);
  EXPECT_NE(log.text().find("[training] backfilled 0 example(s) from review signals"), std::string::npos);
  auto overview = ok("training_overview");
  EXPECT_EQ(overview["human_rows"], 1);
  EXPECT_EQ(overview["counts"][0], json::parse(R"({"kind":"resolution","label_source":"correction","rows":1})"));
}

}  // namespace

namespace {

// Reading a chat hands its turns over and marks what was delivered into it
// as seen: only the first read changes rows, and only then are the windows
// told.
TEST_F(SessionCommands, ReadingAChatMarksItsBriefsSeenOnce) {
  record("meeting-briefs-changed");
  record("ready-changed");
  auto chat = session("chat", kNow - 90'000, kNow - 60'000);
  storage::insert_session_turn(*db, chat, "user", "When is Atlas?");
  storage::insert_session_turn(*db, chat, "nimbo", "On 14 May.");
  storage::set_last_answer_sources(*db, chat, {{7, "Slack", "#launch", kNow, "https://chat.example.org/l"}});
  exec(fmt::format(
      "INSERT INTO meeting_briefs (task_id, message, chat_id, created_at) VALUES ('t1', 'brief', '{0}', 1), "
      "('t2', 'other chat', 'elsewhere', 1);"
      "INSERT INTO ready_items (id, kind, ref_key, title, why, source, chat_id, created_at, updated_at) VALUES "
      "('r1', 'brief', 'k1', 'Brief', 'why', 'src', '{0}', 1, 1), ('r2', 'reply', 'k2', 'Reply', 'why', 'src', '{0}', 1, 1);",
      chat));

  const std::string args = fmt::format(R"({{"sessionId":"{}"}})", chat);
  const std::string turns =
      fmt::format(R"([{{"speaker":"user","text":"When is Atlas?","created_at":{0},"sources":[]}},)"
                  R"({{"speaker":"nimbo","text":"On 14 May.","created_at":{0},"sources":[{{"event_id":7,)"
                  R"("app":"Slack","title":"#launch","ts":{0},"url":"https://chat.example.org/l"}}]}}])",
                  kNow);
  EXPECT_EQ(call("get_session_turns", args).text, turns);
  EXPECT_EQ(emitted("meeting-briefs-changed").size(), 1u);
  EXPECT_EQ(emitted("ready-changed").size(), 1u);
  {
    auto guard = db_lock::lock(db->db());
    EXPECT_EQ(storage::held::column_texts(guard.conn(), "SELECT task_id FROM meeting_briefs WHERE seen_at IS NULL"),
              std::vector<std::string>{"t2"});
    EXPECT_EQ(storage::held::column_texts(guard.conn(), "SELECT id || ':' || state FROM ready_items ORDER BY id"),
              (std::vector<std::string>{"r1:done", "r2:ready"}));
  }
  EXPECT_EQ(call("get_session_turns", args).text, turns);
  EXPECT_EQ(emitted("meeting-briefs-changed").size(), 1u);
  EXPECT_EQ(emitted("ready-changed").size(), 1u);
  EXPECT_EQ(ok("get_session_turns", R"({"sessionId":"no-such-chat"})"), json::array());
}

TEST_F(SessionCommands, MarkingABriefSeenTellsTheWindowsOnce) {
  record("meeting-briefs-changed");
  exec("INSERT INTO meeting_briefs (task_id, message, created_at) VALUES ('t1', 'brief', 1), ('t2', 'other', 1)");
  EXPECT_EQ(ok("mark_meeting_brief_seen", R"({"taskId":"t1"})"), json(nullptr));
  EXPECT_EQ(ok("mark_meeting_brief_seen", R"({"taskId":"t1"})"), json(nullptr));
  EXPECT_EQ(ok("mark_meeting_brief_seen", R"({"taskId":"nope"})"), json(nullptr));
  EXPECT_EQ(emitted("meeting-briefs-changed").size(), 1u);
  auto guard = db_lock::lock(db->db());
  EXPECT_EQ(storage::held::column_texts(guard.conn(), "SELECT task_id FROM meeting_briefs WHERE seen_at IS NULL"),
            std::vector<std::string>{"t2"});
}

}  // namespace
