// Work sessions over a real encrypted database: the rows the tracker opens,
// continues and closes, their daily minutes, their titles (from a loopback
// model server, or the kind's fallback), and the title threads' lifetime.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/sessions.h"
#include "core/clock.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace std::chrono_literals;
using storage_test::RawDb;
using storage_test::TempDir;
using testsupport::Reply;

constexpr int64_t kT0 = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

std::string model_reply(const std::string& content) {
  nlohmann::json message = {{"role", "assistant"}, {"content", content}};
  nlohmann::json choice = {{"index", 0}, {"message", message}};
  return nlohmann::json{{"id", "x"}, {"choices", nlohmann::json::array({choice})}}.dump();
}

struct Sessions : ::testing::Test {
  vclock::ManualClock clock{kT0};
  TempDir dir;
  std::shared_ptr<storage::Storage> db = std::make_shared<storage::Storage>(
      storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
  std::optional<capture::WorkSession> state;
  testsupport::LoopbackServer server;
  // Declared last: destroyed first, so every title is written before the
  // database and the server go.
  capture::TitleThreads titles;

  Sessions() {
    vclock::install(&clock);
    setenv("TZ", "UTC", 1);
    tzset();
    // No credentials unless a test gives one; the model interface is the
    // loopback server.
    unsetenv("OPENAI_API_KEY");
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
    setenv("NIMBO_OPENAI_URL", server.base_url().c_str(), 1);
    endpoints::Table t;
    t.openai = server.base_url();
    endpoints::set(t);
  }
  ~Sessions() override {
    titles.close();
    backend::reset_for_tests();
    endpoints::set({});
    vclock::install(nullptr);
  }

  std::optional<capture::ClosedSession> track(std::string_view app, int64_t at) {
    return capture::track_work_session(db, state, titles, app, at);
  }
  void capture_text(std::string_view app, std::string_view text, int64_t at) {
    clock.set_now_ms(at);
    storage::insert_event(*db, app, std::nullopt, std::nullopt, "ax", text, text, static_cast<int64_t>(text.size()), 0, 0, 0.5);
  }
  std::vector<std::string> rows(const std::string& sql) { return RawDb(dir / "vellory.db").rows(sql); }
  std::vector<std::string> sessions() {
    return rows("SELECT kind, source_app, started_at, coalesce(ended_at, 'open'), title, status FROM sessions "
                "ORDER BY started_at");
  }
};

TEST_F(Sessions, SameKindContinuesAnotherKindCloses) {
  EXPECT_FALSE(track("Cursor", kT0));
  EXPECT_EQ(sessions(), (std::vector<std::string>{fmt::format("coding|Cursor|{}|open|Cursor session|assisted", kT0)}));
  EXPECT_FALSE(track("Xcode", kT0 + 2 * kMinute));
  EXPECT_EQ(state->app, "Xcode");
  auto closed = track("Safari", kT0 + 3 * kMinute);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, "coding");
  EXPECT_EQ(closed->app, "Xcode");
  EXPECT_EQ(closed->ended_at, kT0 + 3 * kMinute);
  EXPECT_EQ(state->kind, "research");
  titles.close();
  // Nothing was captured in its span: the kind's title, without a model call.
  EXPECT_EQ(sessions(),
            (std::vector<std::string>{
                fmt::format("coding|Xcode|{}|{}|coding session|assisted", kT0, kT0 + 3 * kMinute),
                fmt::format("research|Safari|{}|open|Safari session|assisted", kT0 + 3 * kMinute)}));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(rows("SELECT payload FROM jobs WHERE kind = 'extract_session'"),
            (std::vector<std::string>{nlohmann::json{{"session_id", closed->id},
                                                     {"app_name", "Xcode"},
                                                     {"started_at", kT0},
                                                     {"ended_at", kT0 + 3 * kMinute}}
                                          .dump()}));
  EXPECT_EQ(rows("SELECT date, coworking_minutes, minutes_by_kind_json FROM daily_stats"),
            (std::vector<std::string>{R"(2023-11-14|3.0|{"coding":3.0})"}));
}

TEST_F(Sessions, TenMinutesWithoutCapturesEndsAtTheLastCapture) {
  track("Notes", kT0);
  EXPECT_FALSE(track("Notes", kT0 + 599'999));
  auto closed = track("Notes", kT0 + 599'999 + 600'000);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->ended_at, kT0 + 599'999);
  EXPECT_EQ(state->started_at, kT0 + 599'999 + 600'000);
  titles.close();
  EXPECT_EQ(sessions(), (std::vector<std::string>{
                            fmt::format("writing|Notes|{}|{}|writing session|assisted", kT0, kT0 + 599'999),
                            fmt::format("writing|Notes|{}|open|Notes session|assisted", kT0 + 1'199'999)}));
  // The minutes counted are the session's, not the gap's.
  auto minutes = nlohmann::json::parse(rows("SELECT minutes_by_kind_json FROM daily_stats").at(0));
  EXPECT_DOUBLE_EQ(minutes.at("writing").get<double>(), 599'999 / 60'000.0);
}

// A session row that could not be written leaves nothing to continue or
// close: no extraction job for a session without an id.
TEST_F(Sessions, UnwrittenSessionIsNotTracked) {
  RawDb(dir / "vellory.db").exec("DROP TABLE session_turns; DROP TABLE sessions;");
  EXPECT_FALSE(track("Cursor", kT0));
  EXPECT_FALSE(state);
  EXPECT_FALSE(track("Safari", kT0 + kMinute));
  EXPECT_FALSE(state);
  EXPECT_EQ(storage::queued_job_count(*db, "extract_session"), 0);
}

TEST(SessionKind, AppsByNameOrLinuxIdentity) {
  struct Case {
    const char* app;
    const char* kind;
  } cases[] = {{"Cursor", "coding"},       {"gnome-terminal-server", "coding"}, {"LibreOffice Writer", "writing"},
               {"firefox-esr", "research"}, {"Inkscape", "design"},            {"code", "coding"},
               {"Codex", "other"},
               {"", "other"}};
  for (const auto& c : cases) EXPECT_EQ(capture::session_kind(c.app), c.kind) << c.app;
}

TEST_F(Sessions, ClosedSessionIsTitledByTheModelFromItsCapturedText) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.enqueue(Reply::json(200, model_reply("  \"Q3 budget sheet review.\"  ")));
  track("Numbers", kT0);
  capture_text("Numbers", "Q3 budget: travel 1200", kT0 + kMinute);
  capture_text("Numbers", "Q3 budget: hiring plan", kT0 + 2 * kMinute);
  capture_text("Safari", "after the session", kT0 + 4 * kMinute);
  track("Numbers", kT0 + 2 * kMinute);
  ASSERT_TRUE(track("Safari", kT0 + 3 * kMinute));
  titles.close();
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE kind = 'other'"),
            (std::vector<std::string>{"Q3 budget sheet review"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("x-nimbo-purpose"), "session_title");
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["messages"][1]["content"], "Q3 budget: travel 1200\n---\nQ3 budget: hiring plan");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("answer with the single word: unclear"),
            std::string::npos);
}

TEST_F(Sessions, UnusableAnswersAndNoBackEndKeepTheKindsTitle) {
  struct Case {
    std::optional<std::string> answer;  // none: signed out, no key
  } cases[] = {{std::nullopt}, {"Unclear."}, {std::string(130, 'x')}};
  int64_t at = kT0;
  for (const auto& c : cases) {
    if (c.answer) {
      setenv("OPENAI_API_KEY", "sk-test", 1);
      server.enqueue(Reply::json(200, model_reply(*c.answer)));
    } else {
      unsetenv("OPENAI_API_KEY");
    }
    state.reset();
    capture::TitleThreads one;
    capture::track_work_session(db, state, one, "Figma", at);
    capture_text("Figma", fmt::format("Logo draft {}", at), at + 1);
    auto closed = capture::track_work_session(db, state, one, "Cursor", at + kMinute);
    ASSERT_TRUE(closed);
    one.close();
    EXPECT_EQ(rows(fmt::format("SELECT title FROM sessions WHERE id = '{}'", closed->id)),
              (std::vector<std::string>{"design session"}))
        << c.answer.value_or("signed out");
    at += 10 * kMinute;
  }
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(SessionTitle, AnswersAreTidiedOrFallBack) {
  struct Case {
    Result<std::string> answer;
    std::string title;
  } cases[] = {
      {std::string("Unclear."), "coding session"},
      {std::string("UNCLEAR"), "coding session"},
      {std::string(130, 'x'), "coding session"},
      {std::string(120, 'x'), std::string(120, 'x')},
      {std::string("  \"Budget review for Q3.\"  "), "Budget review for Q3"},
      {fail("not signed in"), "coding session"},
      {std::string("\"\""), "coding session"},
      // An empty answer in JSON, or JSON where a title was asked for.
      {std::string("{}"), "coding session"},
      {std::string("```json\n{}\n```"), "coding session"},
      {std::string(R"({"title": "Budget review"})"), "coding session"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::tidy_title(c.answer, "coding"), c.title);
}

// Stopping waits for a title whose model call is still out, so it is
// written before the database can go; a title asked for after the stop
// never starts, and its session keeps the title it was opened with.
TEST_F(Sessions, StoppingWaitsForStartedTitlesAndRefusesNewOnes) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}})
                     .piece(model_reply("Slow answer about the roadmap"), 300ms));
  track("Pages", kT0);
  capture_text("Pages", "Roadmap for the spring release", kT0 + 1);
  auto first = track("Cursor", kT0 + kMinute);
  ASSERT_TRUE(first);
  ASSERT_TRUE(server.wait_for_requests(1));
  titles.close();
  EXPECT_EQ(rows(fmt::format("SELECT title FROM sessions WHERE id = '{}'", first->id)),
            (std::vector<std::string>{"Slow answer about the roadmap"}));

  auto second = track("Safari", kT0 + 2 * kMinute);
  ASSERT_TRUE(second);
  EXPECT_FALSE(capture::spawn_title_generation(titles, db, *second));
  EXPECT_EQ(rows(fmt::format("SELECT title FROM sessions WHERE id = '{}'", second->id)),
            (std::vector<std::string>{"Cursor session"}));
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
