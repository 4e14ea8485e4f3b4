// The situation pass's checks and triggers: quotes that must occur in the
// story, the model's reply read into a decision entry by entry, and when a
// pass gets queued (switch, people kinds, chat debounce, calls, booked
// calls, the one-time catch-up), on a real database with a set clock.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "memory/situation/situation.h"
#include "storage/jobs/jobs.h"
#include "storage/situation/situation.h"
#include "storage/tasks_fixture.h"

namespace {

using storage::situation::Story;
using storage::situation::StoryItem;
using tasks_test::kNow;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;

// A loop opened at kNow, evidence around it, and lines of every kind.
Story story() {
  Story s;
  s.person_id = "p1";
  s.name = "Ana Lima";
  s.items = {
      {kNow, "L1", "Open loop (the reader owes): Send the deck", "t-open"},
      {kNow, "L2", "Open loop without an id", std::nullopt},
      {kNow - kHour, "D1", "Closed loop: Pay invoice -- done", "t-done"},
      {std::nullopt, "B1", "Booked call: Intro call", "t-booked"},
      {kNow - 11 * kMin, "M1", "Slack: Ana Lima: \u201CThe deck arrived, thanks!\u201D", std::nullopt},
      {kNow - 9 * kMin, "M2", "Slack: Ana Lima: \u201CGot the   deck, it's   great\u201D", std::nullopt},
      {kNow + kMin, "C1", "Call: Zoom. We agreed Ana sends the budget by friday", std::nullopt},
      {kNow + kMin, "G1", "In the group \u201CTeam\u201D: Bo: \u201Cdeck is done\u201D", std::nullopt},
  };
  return s;
}

TEST(SituationQuotes, NormaliseAndVerify) {
  EXPECT_EQ(situation::without_quotes("\"a\" 'b' \u2018c\u2019 \u201Cd\u201D"), " a   b   c   d ");
  EXPECT_EQ(situation::normalise("  It\u2019s \u201CDONE\u201D\t\nnow\u00A0 "), "it s done now");

  const Story s = story();
  struct Case {
    const char* from;
    const char* quote;
    std::optional<std::string> want;
  } cases[] = {
      {"M2", "got the deck", "M2: \u201Cgot the deck\u201D"},
      // Case, quote marks and spacing differ; the model's words are kept, trimmed.
      {"M2", "  GOT THE DECK, IT\u2019S GREAT ", "M2: \u201CGOT THE DECK, IT\u2019S GREAT\u201D"},
      {" [m2] ", "it's great", "M2: \u201Cit's great\u201D"},
      {"M2", "ok", std::nullopt},                // two characters
      {"M2", "\u00E9\u00E9", std::nullopt},      // two characters in four bytes
      {"M2", "\" ' \u201C", std::nullopt},       // only quote marks
      {"M2", "the deck arrived", std::nullopt},  // another line's words
      {"M9", "got the deck", std::nullopt},
      {"", "got the deck", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " / " + c.quote);
    EXPECT_EQ(situation::verified_quote(s, c.from, c.quote), c.want);
  }
}

TEST(SituationDecision, DoneEntries) {
  const Story s = story();
  struct Case {
    const char* entry;
    std::optional<std::string> loop;  // kept, for this loop id
    bool sure = false;
  } cases[] = {
      {R"({"loop":"L1","from":"M2","quote":"got the deck","sure":true,"why":" seen "})", "t-open", true},
      // Evidence 9 minutes before the loop counts; 11 minutes does not.
      {R"({"loop":"L1","from":"M1","quote":"the deck arrived","sure":true})", std::nullopt},
      // A booked call has no such limit.
      {R"({"loop":"B1","from":"M1","quote":"the deck arrived","sure":true})", "t-booked", true},
      {R"({"loop":" [l1] ","from":"c1","quote":"agreed Ana sends"})", "t-open", false},
      // Only open loops and booked calls that carry a loop id can be closed.
      {R"({"loop":"D1","from":"M2","quote":"got the deck","sure":true})", std::nullopt},
      {R"({"loop":"M2","from":"M2","quote":"got the deck","sure":true})", std::nullopt},
      {R"({"loop":"C1","from":"C1","quote":"we agreed","sure":true})", std::nullopt},
      {R"({"loop":"L2","from":"M2","quote":"got the deck","sure":true})", std::nullopt},
      {R"({"loop":"L1","from":"M2","quote":"no such words","sure":true})", std::nullopt},
      {R"({"loop":"L1","quote":"got the deck","sure":true})", std::nullopt},
      {R"({"loop":"L1","from":"M2","quote":"gd","sure":true})", std::nullopt},
      {R"({"loop":1,"from":"M2","quote":"got the deck"})", std::nullopt},
      {R"("L1")", std::nullopt},
      // sure must be a boolean.
      {R"({"loop":"L1","from":"M2","quote":"got the deck","sure":"true"})", "t-open", false},
      // Anyone writes in a group: a sure close there becomes a question.
      {R"({"loop":"L1","from":"G1","quote":"deck is done","sure":true})", "t-open", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto d = situation::read_decision(s, std::string(R"({"done":[)") + c.entry + "]}", kNow);
    ASSERT_TRUE(d.readable);
    if (!c.loop) {
      EXPECT_TRUE(d.done.empty());
      EXPECT_EQ(d.dropped, 1);
      continue;
    }
    ASSERT_EQ(d.done.size(), 1u);
    EXPECT_EQ(d.dropped, 0);
    EXPECT_EQ(d.done[0].loop_id, *c.loop);
    EXPECT_EQ(d.done[0].sure, c.sure);
  }
  auto d = situation::read_decision(s, R"({"done":[{"loop":"L1","from":"M2","quote":" got the deck ","why":" seen "},
                                              {"loop":"L1","from":"M2","quote":"great","why":""}]})",
                                    kNow);
  ASSERT_EQ(d.done.size(), 2u);
  EXPECT_EQ(d.done[0].quote, "M2: \u201Cgot the deck\u201D");
  EXPECT_EQ(d.done[0].why, "seen");
  EXPECT_FALSE(d.done[1].why);
}

TEST(SituationDecision, NewEntries) {
  const Story s = story();
  struct Case {
    const char* entry;
    std::optional<std::string> text;
    std::string whose;
    std::optional<std::string> due;
  } cases[] = {
      {R"({"text":" Ana sends the budget ","whose":"theirs","due":"friday","quote":"sends the budget","from":"C1"})",
       "Ana sends the budget", "theirs", "friday"},
      {R"({"text":"Send the notes","whose":"Theirs","due":"null","quote":"we agreed","from":"C1"})", "Send the notes",
       "mine", std::nullopt},
      {R"({"text":"Send the notes","due":" ","quote":"we agreed","from":"C1"})", "Send the notes", "mine", std::nullopt},
      {R"({"text":"Send the notes","due":null,"whose":"their","quote":"we agreed","from":"C1"})", "Send the notes",
       "mine", std::nullopt},
      {R"({"text":"Send the notes \u2014 today","quote":"we agreed","from":"C1"})", "Send the notes, today", "mine",
       std::nullopt},
      {R"({"text":"  ","quote":"we agreed","from":"C1"})", std::nullopt, "", std::nullopt},
      {R"({"text":"Send the notes","quote":"we agreed","from":"M2"})", std::nullopt, "", std::nullopt},
      {R"({"text":"Send the notes","quote":"we agreed"})", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto d = situation::read_decision(s, std::string(R"({"new":[)") + c.entry + "]}", kNow);
    ASSERT_TRUE(d.readable);
    if (!c.text) {
      EXPECT_TRUE(d.new_items.empty());
      EXPECT_EQ(d.dropped, 1);
      continue;
    }
    ASSERT_EQ(d.new_items.size(), 1u);
    EXPECT_EQ(d.new_items[0].text, *c.text);
    EXPECT_EQ(d.new_items[0].whose, c.whose);
    EXPECT_EQ(d.new_items[0].due, c.due);
  }
}

TEST(SituationDecision, NextStepsAreTheFirstTwoValidOnes) {
  const Story s = story();
  auto d = situation::read_decision(s, R"({"summary":"  Deck sent. Budget due friday. ","next":[
      {"kind":"email","text":" Thank Ana ","why":" nice ","quote":"got the deck","from":"M2"},
      {"kind":"call_prep","text":"Prepare the budget talk","quote":"the budget by friday","from":"C1"},
      {"kind":"doc","text":"A third","quote":"got the deck","from":"M2"}]})",
                                    kNow);
  ASSERT_TRUE(d.readable);
  EXPECT_EQ(d.summary, "Deck sent. Budget due friday.");
  ASSERT_EQ(d.next.size(), 2u);
  EXPECT_EQ(d.dropped, 0);  // the third is not looked at
  const auto& n = d.next[0];
  EXPECT_EQ(n.id, fmt::format("sit-p1-{}-0", kNow));
  EXPECT_EQ(n.person, "Ana Lima");
  EXPECT_EQ(n.kind, "email");
  EXPECT_EQ(n.text, "Thank Ana");
  EXPECT_EQ(n.why, "nice");
  EXPECT_EQ(n.quote, "got the deck");
  EXPECT_EQ(n.quote_source, s.items[5].text);
  EXPECT_EQ(n.created_at, kNow);
  EXPECT_EQ(d.next[1].id, fmt::format("sit-p1-{}-1", kNow));

  // A rejected first entry keeps its index; a later valid one is not moved up.
  d = situation::read_decision(s, R"({"next":[
      {"kind":"meeting","text":"Meet","quote":"got the deck","from":"M2"},
      {"kind":"research","text":"Look up budgets","quote":"budget","from":"C1"},
      {"kind":"email","text":"Ignored","quote":"got the deck","from":"M2"}]})",
                              kNow);
  ASSERT_EQ(d.next.size(), 1u);
  EXPECT_EQ(d.next[0].id, fmt::format("sit-p1-{}-1", kNow));
  EXPECT_EQ(d.dropped, 1);

  struct Case {
    const char* entry;
  } bad[] = {{R"({"kind":"email","text":" ","quote":"got the deck","from":"M2"})"},
             {R"({"kind":"email","text":"T","quote":"missing words","from":"M2"})"},
             {R"({"kind":" EMAIL","text":"T","quote":"got the deck","from":"M2"})"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.entry);
    d = situation::read_decision(s, std::string(R"({"next":[)") + c.entry + "]}", kNow);
    EXPECT_TRUE(d.next.empty());
    EXPECT_EQ(d.dropped, 1);
  }
  // The 160-character cut counts characters.
  Story longer = s;
  std::string ue;
  for (int i = 0; i < 200; ++i) ue += "\u00FC";
  longer.items.push_back({kNow, "M3", "ship it " + ue, std::nullopt});
  d = situation::read_decision(longer, R"({"next":[{"kind":"email","text":"T","quote":"ship it","from":"M3"}]})", kNow);
  ASSERT_EQ(d.next.size(), 1u);
  EXPECT_EQ(d.next[0].quote_source, "ship it " + ue.substr(0, 2 * 152));
}

TEST(SituationDecision, RepliesThatAreNotOneObjectAreUnreadable) {
  const Story s = story();
  std::string deep(129, '[');
  deep += std::string(129, ']');
  const std::string good = R"({"summary":"x","done":[{"loop":"L1","from":"M2","quote":"got the deck"}]})";
  for (const std::string& reply : {"```json\n" + good + "\n```", std::string("not json"), std::string(""),
                                  std::string(R"({"summary":"a","summary":"b"})"), R"({"summary":"a","x":)" + deep + "}",
                                  std::string("[1]"), good + " trailing"}) {
    SCOPED_TRACE(reply.substr(0, 40));
    auto d = situation::read_decision(s, reply, kNow);
    EXPECT_FALSE(d.readable);
    EXPECT_TRUE(d.done.empty());
    EXPECT_EQ(d.dropped, 0);
  }
  auto d = situation::read_decision(s, "\n  " + good + "\n", kNow);
  EXPECT_TRUE(d.readable);
  EXPECT_EQ(d.done.size(), 1u);
  // Lists of the wrong type are empty ones.
  d = situation::read_decision(s, R"({"summary":5,"done":{"loop":"L1"},"new":"x","next":null})", kNow);
  EXPECT_TRUE(d.readable);
  EXPECT_EQ(d.summary, "");
  EXPECT_EQ(d.dropped, 0);
}

TEST(SituationDecision, OnlyClosedLoopsAreNotWorthReading) {
  Story s;
  EXPECT_FALSE(situation::worth_reading(s));
  s.items.push_back({kNow, "D1", "done", "t"});
  EXPECT_FALSE(situation::worth_reading(s));
  s.items.push_back({kNow, "", "a line without a token", std::nullopt});
  EXPECT_TRUE(situation::worth_reading(s));
  s.items.back().token = "R1";
  EXPECT_TRUE(situation::worth_reading(s));
  EXPECT_EQ(situation::story_hash(""), situation::story_hash(""));
  EXPECT_NE(situation::story_hash("[M1] a"), situation::story_hash("[M1] b"));
  EXPECT_EQ(situation::story_hash("[M1] a").size(), 16u);
}

class SituationTriggers : public tasks_test::LoopStoreTest {
 protected:
  SituationTriggers() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void person(const std::string& id, const std::string& name, const std::string& kind = "person",
              const std::string& app = "Slack") {
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', '{}', 1)", id, name,
                     kind));
    exec(fmt::format("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('{}', '{}', '{}')", id, app,
                     name));
  }
  // Queued situation jobs as "payload@run_after".
  std::vector<std::string> jobs() {
    std::vector<std::string> out;
    auto guard = db_lock::lock(s.db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(guard.conn(),
                       "SELECT payload, run_after FROM jobs WHERE kind = 'situation' AND status = 'queued' ORDER BY id",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back(fmt::format("{}@{}", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                sqlite3_column_int64(st, 1)));
    sqlite3_finalize(st);
    return out;
  }
  static std::string job(const std::string& person, const std::string& trigger, int64_t at) {
    return fmt::format(R"({{"person_id":"{}","trigger":"{}"}}@{})", person, trigger, at);
  }
  using V = std::vector<std::string>;
};

TEST_F(SituationTriggers, TheSwitchAndThePeopleKinds) {
  person("ana", "Ana Lima");
  person("newbie", "Nia Okafor", "unresolved");
  person("shop", "Acme Shop", "handle");
  for (const char* off : {"false", "", "TRUE", "yes"}) {
    s.set_string_setting("situation_pass", off);
    situation::queue_pass(s, "ana", "call:m1");
    situation::after_messages(s, "Slack", "Ana Lima", false);
  }
  EXPECT_EQ(jobs(), V{});
  s.set_string_setting("situation_pass", "true");
  situation::queue_pass(s, "ana", "call:m1");
  situation::queue_pass(s, "ana", "call:m1");  // already queued
  situation::queue_pass(s, "shop", "call:m1");
  situation::queue_pass(s, "nobody", "call:m1");
  situation::queue_pass(s, "newbie", "checkin:t1");
  EXPECT_EQ(jobs(), (V{job("ana", "call:m1", kNow), job("newbie", "checkin:t1", kNow)}));
  exec("DELETE FROM jobs");
  exec("DELETE FROM settings WHERE key = 'situation_pass'");

  struct Case {
    const char* sender;
    bool group;
    std::optional<std::string> person;
  } cases[] = {
      {"Nia Okafor", true, std::nullopt},  // unresolved, in a group or mail
      {"Nia Okafor", false, "newbie"},
      {"Acme Shop", false, std::nullopt},  // a handle, either way
      {"Acme Shop", true, std::nullopt},
      {"Ana Lima", true, "ana"},
      {" A ", false, std::nullopt},  // too short to be anyone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} group={}", c.sender, c.group));
    situation::after_messages(s, "Slack", c.sender, c.group);
    EXPECT_EQ(jobs(), c.person ? V{job(*c.person, "messages", kNow + 2 * kMin)} : V{});
    exec("DELETE FROM jobs");
  }
}

TEST_F(SituationTriggers, ChatPassesAreDebouncedAndSpacedOut) {
  person("ana", "Ana Lima");
  const int64_t start = kNow;
  // Ten messages within a minute: one job, two minutes after the last.
  for (int i = 0; i < 10; ++i) {
    clock.set_now_ms(start + i * 6'000);
    situation::after_messages(s, "Slack", "Ana Lima", false);
  }
  EXPECT_EQ(jobs(), V{job("ana", "messages", start + 54'000 + 2 * kMin)});
  // A steady trickle moves it on, but never past ten minutes after the first.
  for (int64_t t = start + kMin; t <= start + 15 * kMin; t += kMin) {
    clock.set_now_ms(t);
    situation::after_messages(s, "Slack", "Ana Lima", false);
  }
  EXPECT_EQ(jobs(), V{job("ana", "messages", start + 10 * kMin)});

  // A stored situation spaces chat passes 20 minutes apart; other triggers
  // are not held back.
  exec("DELETE FROM jobs");
  clock.set_now_ms(start);
  storage::save_situation(s, "ana", "summary", "hash", start - 5 * kMin);
  situation::after_messages(s, "Slack", "Ana Lima", false);
  EXPECT_EQ(jobs(), V{});
  situation::queue_pass(s, "ana", "booked:t9");
  EXPECT_EQ(jobs(), V{job("ana", "booked:t9", start)});
  exec("DELETE FROM jobs");
  storage::save_situation(s, "ana", "summary", "hash", start - 25 * kMin);
  situation::after_messages(s, "Slack", "Ana Lima", false);
  EXPECT_EQ(jobs(), V{job("ana", "messages", start + 2 * kMin)});
}

TEST_F(SituationTriggers, ACallQueuesOnePassPerPerson) {
  person("ana", "Ana Lima", "person", "Call");
  // No note row: the service is "Call" and only the extra names count.
  situation::after_call(s, "m1", {"Ana Lima", " ana lima ", "ANA LIMA", "X"});
  situation::after_call(s, "m1", {"Ana Lima"});
  EXPECT_EQ(jobs(), V{job("ana", "call:m1", kNow)});
  // A roster name seen for the first time becomes a person of its own.
  situation::after_call(s, "m2", {"Ravi Shankar"});
  auto got = jobs();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find(R"(","trigger":"call:m2"})"), std::string::npos) << got[1];
  EXPECT_EQ(one("SELECT count(*) FROM people WHERE display_name = 'Ravi Shankar'"), "1");
}

TEST_F(SituationTriggers, BookedCallsJustPastAreQueuedOnce) {
  person("ana", "Ana Lima");
  person("bo", "Bo Berg", "person", "Calendar");
  add("b11", "Intro call", fmt::format("kind = 'meeting', person_id = 'ana', deadline_ts = {}", kNow - 11 * kHour));
  add("b13", "Old call", fmt::format("kind = 'meeting', person_id = 'ana', deadline_ts = {}", kNow - 13 * kHour));
  add("b20m", "Soon", fmt::format("kind = 'meeting', person_id = 'ana', deadline_ts = {}", kNow - 20 * kMin));
  add("bc", "Call Bo", fmt::format("kind = 'meeting', contact = 'Bo Berg', deadline_ts = {}", kNow - kHour));
  add("bx", "Call nobody", fmt::format("kind = 'meeting', deadline_ts = {}", kNow - kHour));
  add("bd", "Done call", fmt::format("kind = 'meeting', person_id = 'ana', status = 'done', deadline_ts = {}",
                                     kNow - kHour));
  s.set_int_setting("situation_caught_up_v1", 1);
  situation::tick(s);
  EXPECT_EQ(jobs(), (V{job("ana", "booked:b11", kNow), job("bo", "booked:bc", kNow)}));
  EXPECT_EQ(one("SELECT count(*) FROM situation_runs WHERE applied = 'queued' AND story_chars = 0 AND decision = ''"),
            "2");
  // Handled once, also after its job ran.
  exec("DELETE FROM jobs");
  clock.set_now_ms(kNow + 5 * kMin);
  situation::tick(s);
  EXPECT_EQ(jobs(), V{});

  // The run row is written even when the switch kept the job out.
  add("b2", "Second call", fmt::format("kind = 'meeting', person_id = 'ana', deadline_ts = {}", kNow - 2 * kHour));
  s.set_string_setting("situation_pass", "false");
  situation::tick(s);
  EXPECT_EQ(jobs(), V{});
  EXPECT_TRUE(storage::situation_ran_for(s, "booked:b2"));
}

TEST_F(SituationTriggers, TheCatchUpRunsOnce) {
  person("ana", "Ana Lima", "person", "Zoom");
  person("bo", "Bo Berg");
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, participants) VALUES "
                   "('m1', 'Zoom', {}, {}, '[\"Ana Lima\"]'), ('old', 'Zoom', {}, {}, '[\"Ana Lima\"]')",
                   kNow - 2 * kHour, kNow - kHour, kNow - 22 * 24 * kHour, kNow - 22 * 24 * kHour + kHour));
  exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                   "last_message_at, is_group) VALUES ('dm', 'Slack', 'dm', 'Bo Berg', 1, 1, 1, 0)"));
  exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES "
                   "('dm', 'Bo Berg', 'incoming', 'hi', 'h1', {})",
                   kNow - kHour));
  {
    vlog::Capture log;
    situation::tick(s);
    EXPECT_NE(log.text().find("[situation] caught up: 1 call(s), 1 sender(s)"), std::string::npos) << log.text();
  }
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'situation_caught_up_v1'"), "1");
  EXPECT_EQ(jobs(), (V{job("ana", "call:m1", kNow), job("bo", "messages", kNow + 2 * kMin)}));
  exec("DELETE FROM jobs");
  vlog::Capture log;
  situation::tick(s);
  EXPECT_EQ(log.text().find("caught up"), std::string::npos);
  EXPECT_EQ(jobs(), V{});
}

}  // namespace
