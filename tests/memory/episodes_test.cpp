// The episode builder on a real store with the loopback model: how ended
// sessions are cut into runs and moments, which drafts are kept, and what
// a failed model call leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

#include "core/json.h"
#include "loops/loops_fixture.h"
#include "memory/episodes.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"

namespace {

using testsupport::Reply;
using loops_test::chat_reply;
using loops_test::kNow;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;

class Episodes : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    sign_in_with_key();
  }

  // An ended session; times are minutes before now.
  void session(const std::string& id, int64_t start_ago_min, int64_t length_ms, const std::string& app = "Code") {
    const int64_t start = kNow - start_ago_min * kMin;
    exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                     "VALUES ('{}', 't', 'work', '{}', {}, {}, 'ended')",
                     id, app, start, start + length_ms));
  }
  // `n` sessions of two minutes, 30 s apart, the first `start_ago_min` ago.
  std::vector<std::string> run(const std::string& prefix, int n, int64_t start_ago_min) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      ids.push_back(fmt::format("{}{}", prefix, i));
      const int64_t start = kNow - start_ago_min * kMin + i * 150'000;
      exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                       "VALUES ('{}', 't', 'work', '{}', {}, {}, 'ended')",
                       ids.back(), i % 2 ? "Firefox" : "Code", start, start + 2 * kMin));
    }
    return ids;
  }
  void answer(const std::string& content) { server.enqueue_for("episode", Reply::json(200, chat_reply(content))); }
  std::string mark(const std::string& id) { return one("SELECT COALESCE(episode_id, 'waiting') FROM sessions WHERE id = '" + id + "'"); }
  std::string user_text(size_t i) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][1]["content"].get<std::string>() : "";
  }
  static size_t moments_in(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find("MOMENT ", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::string episodes() { return one("SELECT count(*) FROM episodes"); }
};

TEST_F(Episodes, RunsSplitAtTwentyFourSessionsAndAtLongGapsAndShortRunsAreSetAside) {
  auto many = run("a", 25, 5 * 60);  // 25 in a row: 24 and 1
  run("b", 1, 3 * 60);               // alone, 2 min: its own request
  run("c", 1, 3 * 60 - 27);          // 25 minutes after b ended
  session("short", 30, 80'000);      // an 80 s run: no request
  session("fresh", 2, kMin);         // ended a minute ago: waits
  for (int i = 0; i < 4; ++i) answer(R"({"episodes": []})");
  ASSERT_TRUE(episodes::build_pass(s));
  ASSERT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(moments_in(user_text(0)), 24u);
  EXPECT_EQ(moments_in(user_text(1)), 1u);
  EXPECT_EQ(moments_in(user_text(2)), 1u);
  EXPECT_EQ(moments_in(user_text(3)), 1u);
  EXPECT_NE(user_text(0).find("MOMENT 23\n"), std::string::npos);
  EXPECT_NE(user_text(1).find("MOMENT 0\n"), std::string::npos);
  for (const auto& id : {many[0], many[24], std::string("b0"), std::string("c0"), std::string("short")})
    EXPECT_EQ(mark(id), "discarded") << id;
  EXPECT_EQ(mark("fresh"), "waiting");
  EXPECT_EQ(server.requests().at(0).header("x-nimbo-purpose"), "episode");
}

TEST_F(Episodes, MomentsCarryTheSpansSignalsAndLongRunsKeepOneUrl) {
  auto ids = run("m", 9, 60);
  const int64_t start = kNow - 60 * kMin;
  for (int k = 0; k < 2; ++k) {
    auto [again, id] = storage::insert_event(s, "Code", std::nullopt, fmt::format("main.cpp {}", k), "screen",
                                             fmt::format("int main {}", k), fmt::format("h{}", k), 10, 0, k, 0.5);
    storage::set_event_time(s, id, start + 10'000 + k);
    storage::set_event_page_url(s, id, fmt::format("https://example.test/{}", k));
  }
  answer(R"({"episodes": []})");
  ASSERT_TRUE(episodes::build_pass(s));
  const std::string text = user_text(0);
  EXPECT_EQ(text.substr(0, text.find("MOMENT 1\n")),
            fmt::format("MOMENT 0\n  time: {} for 2 min\n  app: Code\n  windows: main.cpp 0 | main.cpp 1\n"
                        "  pages: https://example.test/0\n  text: int main 0 // int main 1\n",
                        storage::time_label(start)));
  EXPECT_NE(text.find("MOMENT 1\n  time: " + storage::time_label(start + 150'000) + " for 2 min\n  app: Firefox\n"
                      "MOMENT 2\n"),
            std::string::npos);
}

TEST_F(Episodes, DraftsAreKeptOnlyWhenWhole) {
  const std::string title120(120, 'x');
  struct Case {
    std::string draft;  // one element of "episodes"
    std::string kept;   // the stored "title|activity|subject|summary", or "" for none
  } cases[] = {
      {R"({"start_index":0,"end_index":2,"title":" Fixing the parser ","activity":" Work ","subject":" lexer ","summary":"  "})",
       "Fixing the parser|work|lexer|NULL"},
      {R"({"start_index":0,"end_index":3,"title":"T","activity":"work"})", ""},
      {R"({"start_index":-1,"end_index":1,"title":"T","activity":"work"})", ""},
      {R"({"start_index":0,"end_index":2.5,"title":"T","activity":"work"})", ""},
      {R"({"start_index":2,"end_index":1,"title":"T","activity":"work"})", ""},
      {R"({"start_index":0,"end_index":2,"title":"  ","activity":"work"})", ""},
      {R"({"start_index":0,"end_index":2,"title":")" + title120 + R"(","activity":"comms","subject":7})",
       title120 + "|comms|NULL|NULL"},
      {R"({"start_index":0,"end_index":2,"title":")" + title120 + "y" + R"(","activity":"work"})", ""},
      {R"({"start_index":0,"end_index":2,"title":"T","activity":"gaming"})", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    exec("DELETE FROM episodes");
    auto ids = run(fmt::format("d{}-", n), 3, 100 + 10 * n);
    ++n;
    answer(R"({"episodes": [)" + c.draft + "]}");
    ASSERT_TRUE(episodes::build_pass(s));
    const std::string got = one("SELECT title, activity, COALESCE(subject, 'NULL'), COALESCE(summary, 'NULL') FROM episodes");
    EXPECT_EQ(got, c.kept.empty() ? "<none>" : c.kept) << c.draft;
    // Kept or not, no session is left waiting.
    for (const auto& id : ids) EXPECT_EQ(mark(id) == "discarded", c.kept.empty()) << c.draft << " " << id;
  }
}

TEST_F(Episodes, RepliesThatAreNotStrictJsonSetTheRunAside) {
  const char* replies[] = {
      "not json", R"({"episodes": 3})",
      R"({"episodes": [{"start_index":0,"end_index":0,"title":"T","activity":"work","title":"U"}]})",
      R"([{"start_index":0,"end_index":0,"title":"T","activity":"work"}])"};
  int n = 0;
  for (const char* reply : replies) {
    auto ids = run(fmt::format("j{}-", n), 2, 200 - 10 * n);
    ++n;
    answer(reply);
    ASSERT_TRUE(episodes::build_pass(s));
    for (const auto& id : ids) EXPECT_EQ(mark(id), "discarded") << reply;
  }
  EXPECT_EQ(episodes(), "0");
}

TEST_F(Episodes, AnEpisodeCoversItsMomentsAndTheRestAreSetAside) {
  auto ids = run("e", 4, 90);
  answer(R"({"episodes": [{"start_index":0,"end_index":1,"title":"Parser work","activity":"work",)"
         R"("summary":"Fixed the tokenizer."},{"start_index":1,"end_index":2,"title":"Review chat","activity":"comms"}]})");
  // The pass tells how many episodes it wrote.
  EXPECT_EQ(episodes::build_pass(s).value_or(99), 2u);
  const int64_t start = kNow - 90 * kMin;
  EXPECT_EQ(one("SELECT started_at, ended_at, apps FROM episodes WHERE title = 'Parser work'"),
            fmt::format("{}|{}|[\"Code\",\"Firefox\"]", start, start + 150'000 + 2 * kMin));
  const std::string first = one("SELECT id FROM episodes WHERE title = 'Parser work'");
  const std::string second = one("SELECT id FROM episodes WHERE title = 'Review chat'");
  EXPECT_EQ(mark(ids[0]), first);
  EXPECT_EQ(mark(ids[1]), second);  // covered twice: the later draft wins
  EXPECT_EQ(mark(ids[2]), second);
  EXPECT_EQ(mark(ids[3]), "discarded");
}

TEST_F(Episodes, LeisureFollowsTheSettingAndOnlyLongOnesAreSighted) {
  const std::string film =
      R"({"episodes": [{"start_index":0,"end_index":0,"title":"Watching Arrival","activity":"leisure","subject":"Arrival"}]})";
  // No setting: recorded, and two minutes with a subject is a sighting.
  auto a = run("l", 1, 300);
  answer(film);
  ASSERT_TRUE(episodes::build_pass(s));
  EXPECT_EQ(one("SELECT activity FROM episodes"), "leisure");
  EXPECT_EQ(one("SELECT subject, context FROM leisure_sightings"), "Arrival|Watching Arrival");
  // 90 seconds: stored, not sighted.
  exec("DELETE FROM leisure_sightings");
  session("short-film", 250, 90'000, "Firefox");
  answer(film);
  ASSERT_TRUE(episodes::build_pass(s));
  EXPECT_EQ(episodes(), "2");
  EXPECT_EQ(one("SELECT count(*) FROM leisure_sightings"), "0");
  // Set to "false": the sessions are set aside, nothing stored.
  s.set_string_setting("record_leisure", "false");
  auto b = run("n", 1, 200);
  answer(film);
  EXPECT_EQ(episodes::build_pass(s).value_or(99), 0u);  // set aside is not written
  EXPECT_EQ(episodes(), "2");
  EXPECT_EQ(mark(b[0]), "discarded");
}

TEST_F(Episodes, AMeetingDraftIsFiledWithTheOverlappingNote) {
  run("call", 2, 120);
  const int64_t start = kNow - 120 * kMin;
  exec(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, ended_at) VALUES "
                   "('note-1', 'Zoom', 'Roadmap sync', {}, {})",
                   start + kMin, start + 30 * kMin));
  answer(R"({"episodes": [{"start_index":0,"end_index":1,"title":"Roadmap sync call","activity":"meeting"}]})");
  ASSERT_TRUE(episodes::build_pass(s));
  EXPECT_EQ(one("SELECT meeting_id FROM episodes"), "note-1");
}

TEST_F(Episodes, AFailedCallStopsThePassAndLeavesLaterRunsWaiting) {
  auto first = run("f", 2, 400);
  auto second = run("g", 2, 300);
  auto third = run("h", 2, 200);
  answer(R"({"episodes": [{"start_index":0,"end_index":1,"title":"Parser work","activity":"work"}]})");
  server.enqueue_for("episode", Reply::json(400, R"({"error":{"message":"bad request"}})"));
  auto r = episodes::build_pass(s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(mark(first[0]), one("SELECT id FROM episodes"));
  for (const auto& id : second) EXPECT_EQ(mark(id), "waiting");
  for (const auto& id : third) EXPECT_EQ(mark(id), "waiting");
  // The next pass takes up where this one stopped.
  answer(R"({"episodes": []})");
  answer(R"({"episodes": []})");
  ASSERT_TRUE(episodes::build_pass(s));
  for (const auto& id : third) EXPECT_EQ(mark(id), "discarded");
}

TEST_F(Episodes, AnEpisodeAndItsSessionsAreWrittenTogether) {
  run("t", 2, 100);
  // A session whose mark cannot be written: the episode must not stay.
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF episode_id ON sessions WHEN NEW.id = 't1' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  storage::NewEpisode e;
  e.started_at = 1;
  e.ended_at = 2;
  e.title = "T";
  e.activity = "work";
  EXPECT_FALSE(storage::insert_episode(s, e, {"t0", "t1"}));
  EXPECT_EQ(episodes(), "0");
  EXPECT_EQ(mark("t0"), "waiting");
  exec("DROP TRIGGER refuse");
  auto id = storage::insert_episode(s, e, {"t0", "t1"});
  ASSERT_TRUE(id);
  EXPECT_EQ(mark("t1"), *id);
}

// The window: economy reads 20 sessions of the last 48 hours, otherwise 60
// of the last 120. The switch is read once per process, so each test
// checks the window of the mode its process runs in.
class EpisodeWindow : public Episodes {
 protected:
  void check(bool economy) {
    // One session each just inside and just outside 48 and 120 hours, and
    // 70 short ones (set aside without a call) to test the count.
    session("in48", 47 * 60, 2 * kMin);
    session("out48", 49 * 60, 2 * kMin);
    session("out120", 121 * 60, 2 * kMin);
    for (int i = 0; i < 70; ++i) session(fmt::format("s{:02}", i), 40 * 60 - i * 30, 10'000);
    answer(R"({"episodes": []})");
    answer(R"({"episodes": []})");
    ASSERT_TRUE(episodes::build_pass(s));
    EXPECT_EQ(mark("out120"), "waiting");
    EXPECT_EQ(mark("out48"), economy ? "waiting" : "discarded");
    EXPECT_EQ(mark("in48"), "discarded");
    EXPECT_EQ(one("SELECT count(*) FROM sessions WHERE episode_id = 'discarded'"), economy ? "20" : "60");
  }
};

TEST_F(EpisodeWindow, EconomyLooksBackTwoDays) {
  setenv("NIMBO_ECONOMY", "1", 1);
  check(openai::economy());
  unsetenv("NIMBO_ECONOMY");
}

TEST_F(EpisodeWindow, OtherwiseFiveDays) {
  unsetenv("NIMBO_ECONOMY");
  check(openai::economy());
}

}  // namespace
