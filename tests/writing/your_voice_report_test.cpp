// The writing report on a real encrypted store at a fixed moment: the
// month counts and their edges, the average, what the user's messages are
// measured on, one draft per batch, the lessons with their scopes, the stock
// phrases among the avoided ones, and how the on switch is read.
#include "writing/your_voice_report.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "writing/your_voice_samples.h"

namespace {

using your_voice::WritingLesson;

constexpr int64_t kNow = 1'760'000'000'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kMonth = 30 * kDay;

struct Draft {
  std::string batch;
  int64_t at;
  std::string text;
  int64_t score = 0;
  std::string outcome = "waiting";
  std::string purpose = "reply_card";
  std::string learned = "[]";
};

class Report : public ::testing::Test {
 protected:
  Report() : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())) { vclock::install(&clock); }
  ~Report() override { vclock::install(nullptr); }

  void exec(const std::string& sql) {
    auto guard = db_lock::lock(db.db());
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  }
  void add(const Draft& d) {
    exec(fmt::format("INSERT INTO voice_drafts (id, batch, at, purpose, app, thread, text, score, outcome, learned) "
                     "VALUES ('d{}', '{}', {}, '{}', 'Slack', 'design', '{}', {}, '{}', '{}')",
                     ++drafts, d.batch, d.at, d.purpose, d.text, d.score, d.outcome, d.learned));
  }
  void lesson(const std::string& id, const std::string& kind, const std::string& text, const std::string& app = "",
              const std::string& thread = "", int64_t count = 1, const std::string& state = "on") {
    exec(fmt::format("INSERT INTO voice_lessons (id, kind, text, app, thread, count, state, created_at, last_at) "
                     "VALUES ('{}', '{}', '{}', '{}', '{}', {}, '{}', 1, 1)",
                     id, kind, text, app, thread, count, state));
  }
  your_voice::YourWritingSummary report(const std::vector<std::string>& phrases = {}) {
    return your_voice::writing_report(db, phrases, kNow);
  }

  storage_test::TempDir dir;
  storage::Storage db;
  vclock::ManualClock clock{kNow};
  int drafts = 0;
};

TEST_F(Report, NothingYetWritesEveryKeyInOrder) {
  const auto r = report({"circle back"});
  EXPECT_EQ(your_voice::writing_report_json(r).dump(),
            R"({"on":true,"this_month":[0,0],"last_month":[0,0],"average":null,"measured_on":0,"drafts":[],)"
            R"("lessons":[],"avoid":[{"id":"starter:circle back","kind":"avoid","text":"circle back","scope":"",)"
            R"("count":0}]})");
}

TEST_F(Report, DraftAndLessonRecordsWriteNullsAndLists) {
  your_voice::WritingDraft d;
  d.id = "d1";
  d.at = 5;
  d.app = "Slack";
  d.purpose = "ask";
  d.text = "ok";
  d.outcome = "waiting";
  EXPECT_EQ(your_voice::writing_draft_json(d).dump(),
            R"({"id":"d1","at":5,"app":"Slack","thread":"","purpose":"ask","first_try":null,"first_score":null,)"
            R"("text":"ok","score":null,"sent_text":null,"outcome":"waiting","learned":[],"kind":null,"title":null,)"
            R"("note_id":null,"sent_score":null})");
  EXPECT_EQ(your_voice::writing_lesson_json({"l1", "rule", "No greeting", "Slack", 3}).dump(),
            R"({"id":"l1","kind":"rule","text":"No greeting","scope":"Slack","count":3})");
}

TEST_F(Report, MonthsCountBatchesSentAndSentAsDrafted) {
  // This month runs from 30 days ago (in) to a day ahead (out); the month
  // before ends where it starts.
  add({"a", kNow - kMonth, "x", 0, "sent_as_is"});
  add({"a", kNow - kMonth, "y", 0, "offered"});
  add({"b", kNow + kDay - 1, "x", 0, "edited"});
  add({"c", kNow + kDay, "x", 0, "sent_as_is"});          // out of both
  add({"d", kNow - kMonth - 1, "x", 0, "sent_as_is"});    // last month
  add({"e", kNow - 2 * kMonth, "x", 0, "edited"});        // last month's first moment
  add({"f", kNow - 2 * kMonth - 1, "x", 0, "sent_as_is"});  // too old
  add({"g", kNow - kDay, "x", 0, "waiting"});              // not settled
  add({"h", kNow - kDay, "x", 0, "not_sent"});
  add({"p", kNow - kDay, "x", 0, "sent_as_is", "piece"});  // pieces never count
  const auto r = report();
  EXPECT_EQ(r.this_month, std::make_pair(int64_t{2}, int64_t{1}));
  EXPECT_EQ(r.last_month, std::make_pair(int64_t{2}, int64_t{1}));
  bool piece_shown = false;
  for (const auto& d : r.drafts) piece_shown |= d.purpose == "piece";
  EXPECT_TRUE(piece_shown) << "pieces are still listed among the drafts";
}

TEST_F(Report, AverageLeavesOutUnscoredDraftsAndRoundsHalvesUp) {
  add({"a", kNow - kDay, "x", 70});
  add({"b", kNow - kDay, "x", 71});
  add({"c", kNow - kDay, "x", 0});
  add({"d", kNow - kMonth - 1, "x", 10});  // older than 30 days
  const auto r = report();
  EXPECT_EQ(r.average, 71) << "70.5 rounds away from zero; the 0 pulls nothing down";
  const auto unscored = std::find_if(r.drafts.begin(), r.drafts.end(), [](const auto& d) { return d.id == "d3"; });
  ASSERT_NE(unscored, r.drafts.end());
  EXPECT_FALSE(unscored->score.has_value()) << "a score of 0 is shown as null";
}

TEST_F(Report, OneDraftPerBatchShowsWhatTheUserUsed) {
  // Three takes of one batch: the best scored was only offered, the user
  // sent the second as drafted.
  add({"b1", kNow - 3 * kDay, "first take", 90, "offered"});
  add({"b1", kNow - 3 * kDay, "second take", 60, "sent_as_is"});
  add({"b1", kNow - 3 * kDay, "third take", 40, "offered"});
  // A batch still waiting shows its best-scored take.
  add({"b2", kNow - kDay, "plain", 50});
  add({"b2", kNow - kDay, "best", 80});
  add({"b3", kNow - 2 * kDay, "learned from", 0, "edited", "reply_card", R"(["No greeting","Lowercase"])"});
  add({"b4", kNow - 4 * kDay, "bad mark", 0, "edited", "reply_card", "not json"});
  const auto r = report();
  ASSERT_EQ(r.drafts.size(), 4u);
  EXPECT_EQ(r.drafts[0].text, "best");
  EXPECT_EQ(r.drafts[1].text, "learned from");
  EXPECT_EQ(r.drafts[1].learned, (std::vector<std::string>{"No greeting", "Lowercase"}));
  EXPECT_EQ(r.drafts[2].text, "second take");
  EXPECT_EQ(r.drafts[2].outcome, "sent_as_is");
  EXPECT_EQ(r.drafts[3].learned, std::vector<std::string>{}) << "a mark that does not parse reads as none";
}

TEST_F(Report, OnlyTheThirtyNewestBatchesAreShown) {
  for (int i = 0; i < 31; ++i) add({"batch" + std::to_string(i), kNow - i * 1000, "take " + std::to_string(i), 50});
  const auto r = report();
  ASSERT_EQ(r.drafts.size(), 30u);
  EXPECT_EQ(r.drafts.front().text, "take 0");
  EXPECT_EQ(r.drafts.back().text, "take 29");
}

TEST_F(Report, OneBatchAlgorithmKeepsOrderAndReplacesOnlyAnOfferedDraft) {
  auto row = [](std::string batch, std::string text, std::string outcome) {
    your_voice::BatchedDraft b;
    b.batch = std::move(batch);
    b.draft.text = std::move(text);
    b.draft.outcome = std::move(outcome);
    return b;
  };
  const auto kept = your_voice::one_per_batch({row("a", "a1", "offered"), row("b", "b1", "edited"),
                                               row("a", "a2", "offered"), row("a", "a3", "edited"),
                                               row("b", "b2", "sent_as_is"), row("a", "a4", "sent_as_is")},
                                              30);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "a3") << "the first take that was not only offered";
  EXPECT_EQ(kept[1].text, "b1") << "a kept draft that was used is never replaced";
  EXPECT_EQ(your_voice::one_per_batch({row("a", "a1", "x"), row("b", "b1", "x")}, 1).size(), 1u);
}

TEST_F(Report, MeasuredOnCountsTheUsersRecentSampleSizedMessages) {
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at) "
       "VALUES ('c1', 'Slack', 'k1', 'design', 1, 1, 1)");
  struct Message {
    size_t chars;
    const char* direction;
    int64_t at;
  } messages[] = {
      {11, "outgoing", kNow},  {12, "outgoing", kNow},      {400, "outgoing", kNow},
      {401, "outgoing", kNow}, {50, "incoming", kNow},      {50, "outgoing", kNow - 120 * kDay},
      {50, "outgoing", kNow - 120 * kDay - 1},
  };
  int n = 0;
  for (const auto& m : messages) {
    // Characters, not bytes: each é is two bytes.
    std::string text;
    for (size_t i = 0; i < m.chars; ++i) text += "\u00e9";
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) "
                     "VALUES ('c1', '{}', '{}', 'h{}', {})",
                     m.direction, text, ++n, m.at));
  }
  EXPECT_EQ(report().measured_on, 3);
}

TEST_F(Report, LessonsWithTheirScopesAndTheStockPhrasesStillInForce) {
  lesson("r1", "rule", "No greeting", "Slack", "design", 1);
  lesson("r2", "rule", "Lowercase", "Slack", "", 5);
  lesson("r3", "rule", "Short", "", "", 9);
  lesson("r4", "rule", "Switched off", "", "", 20, "off");
  lesson("a1", "avoid", "Circle back");
  lesson("a2", "avoid", "\u00c9lan");
  lesson("w1", "allow", "delve");
  const auto r = report({"circle back", "touch base", "\u00e9lan"});
  ASSERT_EQ(r.lessons.size(), 3u);
  EXPECT_EQ(r.lessons[0].text, "Short") << "most counted first";
  EXPECT_EQ(r.lessons[0].scope, "");
  EXPECT_EQ(r.lessons[1].scope, "Slack");
  EXPECT_EQ(r.lessons[2].scope, "Slack \u00b7 design");
  std::vector<std::string> avoid;
  for (const auto& l : r.avoid) avoid.push_back(l.id + "|" + l.text + "|" + l.scope + "|" + std::to_string(l.count));
  // "Circle back" stands for the built-in; a lesson that differs only in the
  // case of a non-ASCII letter does not.
  EXPECT_EQ(avoid, (std::vector<std::string>{"a1|Circle back|cut|1", "a2|\u00c9lan|cut|1",
                                             "starter:touch base|touch base||0",
                                             "starter:\u00e9lan|\u00e9lan||0"}));
}

TEST_F(Report, TheSwitchIsOffOnlyForAnIntegerZero) {
  struct Case {
    std::optional<std::string> stored;
    bool on;
  } cases[] = {{std::nullopt, true}, {"1", true}, {"0", false}, {"00", false}, {"-0", false}, {"+0", false},
               {"x", true},          {"", true},  {" 0", true}, {"2", true},   {"0.0", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(your_voice::voice_on_text(c.stored), c.on) << c.stored.value_or("<missing>");
    if (c.stored) db.set_string_setting("your_voice_on", *c.stored);
    else exec("DELETE FROM settings WHERE key = 'your_voice_on'");
    EXPECT_EQ(report().on, c.on) << c.stored.value_or("<missing>");
  }
}

TEST_F(Report, ScopeTable) {
  struct Case {
    const char* kind;
    const char* app;
    const char* thread;
    const char* scope;
  } cases[] = {
      {"rule", "Slack", "design", "Slack \u00b7 design"}, {"rule", "Slack", "", "Slack"}, {"rule", "", "", ""},
      {"rule", "", "design", "design"},                   {"avoid", "Slack", "x", "cut"}, {"avoid", "", "", "cut"},
  };
  for (const auto& c : cases) EXPECT_EQ(your_voice::lesson_scope(c.kind, c.app, c.thread), c.scope) << c.app << c.thread;
}

TEST_F(Report, APhraseToAvoidIsAPhraseNotAPaste) {
  // Far longer than a phrase: refused, nothing recorded. At the limit,
  // counted in characters rather than bytes: kept.
  for (const std::string& long_one : {std::string(10000, 'x'), std::string(201, 'x')}) {
    auto refused = your_voice::add_avoid(db, long_one);
    ASSERT_FALSE(refused) << long_one.size();
    EXPECT_EQ(refused.error(), "That is too long for a phrase to avoid: keep it to 200 characters or fewer.");
  }
  EXPECT_EQ(your_voice::writing_status(db).avoid.size(), your_voice::builtin_stock_phrases().size());
  std::string at_limit;
  for (int i = 0; i < 200; ++i) at_limit += "\u00e9";
  auto kept = your_voice::add_avoid(db, at_limit);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(std::any_of(kept->avoid.begin(), kept->avoid.end(), [&](const WritingLesson& l) { return l.text == at_limit; }));
}

TEST_F(Report, EditsAnswerTheStatus) {
  // A phrase of spaces records nothing; a real one is trimmed and avoided
  // everywhere, taking its built-in entry's place.
  auto r = *your_voice::add_avoid(db, "   ");
  EXPECT_EQ(r.avoid.size(), your_voice::builtin_stock_phrases().size());
  r = *your_voice::add_avoid(db, "  circle back ");
  const auto stored = std::find_if(r.avoid.begin(), r.avoid.end(), [](const WritingLesson& l) {
    return l.text == "circle back";
  });
  ASSERT_NE(stored, r.avoid.end());
  EXPECT_FALSE(stored->id.starts_with("starter:"));
  EXPECT_EQ(stored->scope, "cut");
  EXPECT_EQ(r.avoid.size(), your_voice::builtin_stock_phrases().size());
  const std::string id = stored->id;

  // Allowing a built-in takes it off the list.
  r = your_voice::remove_lesson(db, "starter:delve");
  for (const auto& l : r.avoid) EXPECT_NE(l.text, "delve");
  // Removing the stored phrase brings the built-in entry back.
  r = your_voice::remove_lesson(db, id);
  EXPECT_TRUE(std::any_of(r.avoid.begin(), r.avoid.end(),
                          [](const WritingLesson& l) { return l.id == "starter:circle back"; }));

  EXPECT_FALSE(your_voice::set_writing_on(db, false).on);
  EXPECT_EQ(db.get_string_setting("your_voice_on"), "0");
  EXPECT_TRUE(your_voice::set_writing_on(db, true).on);
}

}  // namespace
