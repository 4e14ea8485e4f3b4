// Sessions and their turns on a real store: turn numbering under
// concurrent writers, the exchanges read back as context, answer sources,
// the listings and their edge cases, ratings and voice timings.
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "events_fixture.h"
#include "storage/sessions/sessions.h"

namespace {

using namespace storage_test;
using storage::Exchange;

class SessionTurns : public EventStore {
 protected:
  std::string open(std::string_view app, std::string_view kind, int64_t at) {
    auto id = storage::open_session(s, app, kind, at);
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  void turns(const std::string& session, std::initializer_list<std::pair<const char*, const char*>> said) {
    for (const auto& [speaker, text] : said) storage::insert_session_turn(s, session, speaker, text);
  }
};

TEST_F(SessionTurns, EachSessionNumbersItsTurnsAndNamesTheirPerson) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p-anna', 'Anna Berg', 'person', 0)");
  auto chat = open("Quillet", "chat", kT0);
  auto other = open("Nimbo Voice", "voice", kT0);
  turns(chat, {{"nimbo", "Morning brief"}, {"user", "What did Anna Berg send?"}});
  turns(other, {{"user", "hello"}});
  EXPECT_EQ(one("SELECT group_concat(turn_index || ':' || speaker || ':' || coalesce(person_id, '-'), ' ') FROM "
                "(SELECT * FROM session_turns WHERE session_id = '" + chat + "' ORDER BY id)"),
            "0:nimbo:- 1:user:p-anna");
  EXPECT_EQ(one("SELECT turn_index || '|' || created_at FROM session_turns WHERE session_id = '" + other + "'"),
            "0|" + std::to_string(kT0));
}

TEST_F(SessionTurns, TwoWritersToOneSessionNeverShareAnIndex) {
  auto chat = open("Quillet", "chat", kT0);
  auto write = [&](const char* speaker) {
    for (int i = 0; i < 40; ++i) storage::insert_session_turn(s, chat, speaker, "turn");
  };
  std::thread a(write, "user"), b(write, "nimbo");
  a.join();
  b.join();
  EXPECT_EQ(one("SELECT count(DISTINCT turn_index) || '|' || min(turn_index) || '|' || max(turn_index) FROM "
                "session_turns"),
            "80|0|79");
}

TEST_F(SessionTurns, AFailedInsertIsLoggedAndSavesNothing) {
  auto chat = open("Quillet", "chat", kT0);
  exec("CREATE TRIGGER no_turns BEFORE INSERT ON session_turns BEGIN SELECT RAISE(ABORT, 'turns refused'); END");
  vlog::Capture log;
  storage::insert_session_turn(s, chat, "user", "a secret question");
  EXPECT_EQ(count("SELECT count(*) FROM session_turns"), 0);
  EXPECT_NE(log.text().find("[storage] session turn not saved for " + chat + ": turns refused"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

// A question held while it is answered lists its chat and reads back as a
// turn, is no exchange of its own chat meanwhile (an unanswered question of
// before still is), and goes when released.
TEST_F(SessionTurns, AHeldQuestionListsItsChatUntilReleased) {
  auto chat = open("Quillet", "chat", kT0);
  auto id = storage::hold_question(s, chat, "When is the launch?");
  ASSERT_TRUE(id);
  ASSERT_EQ(storage::list_chats(s, 10).size(), 1u);
  EXPECT_EQ(storage::get_session_turns(s, chat).size(), 1u);
  EXPECT_TRUE(storage::recent_session_exchanges(s, chat, 2).empty());
  turns(chat, {{"user", "When is the launch?"}, {"nimbo", "In May."}});
  EXPECT_EQ(storage::recent_session_exchanges(s, chat, 2), (std::vector<Exchange>{{"When is the launch?", ""}, {"When is the launch?", "In May."}}));
  storage::release_question(s, chat, "When is the launch?", *id);
  EXPECT_EQ(one("SELECT group_concat(speaker || ':' || text, ' | ') FROM (SELECT * FROM session_turns ORDER BY turn_index)"),
            "user:When is the launch? | nimbo:In May.");
  // Released, the same text asked again and left unanswered reads as a question.
  turns(chat, {{"user", "And the party?"}});
  EXPECT_EQ(storage::recent_session_exchanges(s, chat, 1), (std::vector<Exchange>{{"And the party?", ""}}));
  auto other = open("Quillet", "chat", kT0);
  EXPECT_TRUE(storage::hold_question(s, other, "And the party?"));
  EXPECT_EQ(storage::recent_session_exchanges(s, chat, 1), (std::vector<Exchange>{{"And the party?", ""}}));
}

TEST_F(SessionTurns, ExchangesPairTheNewestAnswerWithTheQuestionBeforeIt) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> said;  // oldest first
    int64_t n;
    std::vector<Exchange> session, since;
  } cases[] = {
      {{{"user", "A"}, {"nimbo", "X"}, {"nimbo", "Y"}, {"user", "B"}, {"nimbo", "Z"}},
       5,
       {{"A", "Y"}, {"B", "Z"}},
       {{"A", "Y"}, {"B", "Z"}}},
      // Nimbo wrote first, unasked: kept while the whole session was read.
      {{{"nimbo", "F"}, {"user", "Q"}, {"nimbo", "R"}},
       5,
       {{"(nothing; Nimbo wrote this first, unasked)", "F"}, {"Q", "R"}},
       {{"Q", "R"}}},
      {{{"nimbo", "F"}, {"user", "Q"}, {"nimbo", "R"}}, 1, {{"Q", "R"}}, {{"Q", "R"}}},
      // A question not answered yet.
      {{{"user", "Q"}, {"nimbo", "R"}, {"user", "S"}}, 5, {{"Q", "R"}, {"S", ""}}, {{"Q", "R"}, {"S", ""}}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM session_turns");
    auto chat = open("Quillet", "chat", kT0);
    for (const auto& [speaker, text] : c.said) storage::insert_session_turn(s, chat, speaker, text);
    EXPECT_EQ(storage::recent_session_exchanges(s, chat, c.n), c.session) << c.said.size() << " n=" << c.n;
    EXPECT_EQ(storage::recent_ask_exchanges_since(s, kT0, c.n), c.since) << c.said.size() << " n=" << c.n;
  }
  // Turns before `since` are not read.
  EXPECT_TRUE(storage::recent_ask_exchanges_since(s, kT0 + 1, 5).empty());
}

TEST_F(SessionTurns, SessionListCountsOpenSessionsToOneNow) {
  open("Cursor", "coding", kT0 - 90'000);                     // open, 90 s
  auto closed = open("Mail", "other", kT0 - 10 * kMinute);    // 2.5 minutes
  storage::close_session(s, closed, kT0 - 10 * kMinute + 150'000);
  open("Notes", "writing", kT0 + kMinute);                    // starts in the future
  auto rows = storage::list_sessions(s, 10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].source_app + "|" + std::to_string(rows[0].duration_minutes), "Notes|0");
  EXPECT_EQ(rows[1].source_app + "|" + std::to_string(rows[1].duration_minutes), "Cursor|1");
  EXPECT_EQ(rows[2].source_app + "|" + std::to_string(rows[2].duration_minutes) + "|" + rows[2].status,
            "Mail|2|assisted");
  EXPECT_EQ(storage::list_sessions(s, 1).size(), 1u);
  // An open session's count grows with each listing; a closed one's stays.
  clock.advance_ms(2 * kMinute);
  rows = storage::list_sessions(s, 10);
  EXPECT_EQ(rows[1].source_app + "|" + std::to_string(rows[1].duration_minutes), "Cursor|3");
  EXPECT_EQ(rows[2].source_app + "|" + std::to_string(rows[2].duration_minutes), "Mail|2");
}

TEST_F(SessionTurns, StoredSourcesReadBackOrEmpty) {
  auto chat = open("Quillet", "chat", kT0);
  const std::vector<storage::AnswerSource> two = {{7, "Firefox", "Plan - Docs", kT0 - 5, "https://docs.example/plan"},
                                                  {9, "Slack", std::nullopt, kT0 - 3, std::nullopt}};
  // No answer turn yet: nothing is written.
  turns(chat, {{"user", "Q1"}});
  storage::set_last_answer_sources(s, chat, two);
  EXPECT_EQ(count("SELECT count(*) FROM session_turns WHERE sources IS NOT NULL"), 0);
  turns(chat, {{"nimbo", "R1"}, {"nimbo", "R2"}});
  storage::set_last_answer_sources(s, chat, two);
  EXPECT_EQ(one("SELECT sources FROM session_turns WHERE text = 'R2'"),
            fmt::format(R"([{{"event_id":7,"app":"Firefox","title":"Plan - Docs","ts":{},"url":"https://docs.example/plan"}},)"
                        R"({{"event_id":9,"app":"Slack","title":null,"ts":{}}}])",
                        kT0 - 5, kT0 - 3));
  EXPECT_EQ(one("SELECT sources FROM session_turns WHERE text = 'R1'"), "NULL");
  auto read = storage::get_session_turns(s, chat);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2].sources, two);
  EXPECT_TRUE(read[0].sources.empty());

  for (const char* stored : {"[]", "not json", R"([{"event_id":1,"app":"A","app":"B","ts":2}])",
                             R"([{"event_id":1,"ts":2}])", R"({"event_id":1,"app":"A","ts":2})"}) {
    exec(fmt::format("UPDATE session_turns SET sources = '{}' WHERE text = 'R2'", stored));
    EXPECT_TRUE(storage::get_session_turns(s, chat)[2].sources.empty()) << stored;
  }
}

TEST_F(SessionTurns, ListingsTellChatsVoiceAndEmptySessionsApart) {
  auto voice = open("Nimbo Voice", "voice", kT0);
  turns(voice, {{"user", "hi"}});
  auto empty = open("Quillet", "chat", kT0 + 1);
  storage::update_session_title(s, empty, "Plans");
  auto chat = open("Quillet", "chat", kT0 - kHour);
  storage::update_session_title(s, chat, "Plans");
  turns(chat, {{"user", "hi"}, {"nimbo", "hello"}});
  storage::close_session(s, chat, kT0 - kMinute);
  storage::close_session(s, voice, kT0 + 5);

  auto chats = storage::list_chats(s, 10);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].id, chat);
  EXPECT_EQ(chats[0].updated_at, kT0 - kMinute);
  auto asks = storage::recent_ask_sessions(s, 10);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].id + "|" + std::to_string(asks[0].turns), voice + "|1");
  EXPECT_EQ(asks[1].id + "|" + std::to_string(asks[1].turns), chat + "|2");
  EXPECT_TRUE(storage::session_has_turns(s, chat));
  EXPECT_FALSE(storage::session_has_turns(s, voice));
  EXPECT_FALSE(storage::session_has_turns(s, empty));
  EXPECT_EQ(storage::newest_session_titled(s, "Plans"), chat);
  EXPECT_EQ(storage::list_sessions(s, 10).size(), 3u);
  EXPECT_EQ(storage::get_open_session_id(s), empty);
  EXPECT_EQ(storage::get_most_recent_session_id_for_app(s, "Quillet"), empty);
  EXPECT_EQ(storage::get_most_recent_session_id_for_app(s, "Zoom"), std::nullopt);
  EXPECT_FALSE(storage::delete_chat(s, voice));
  EXPECT_EQ(count("SELECT count(*) FROM session_turns WHERE session_id = '" + voice + "'"), 1);
}

TEST_F(SessionTurns, UserTurnsOfTheLastThirtyDays) {
  auto chat = open("Quillet", "chat", kT0 - 40 * kDay);
  auto coding = open("Cursor", "coding", kT0 - kDay);
  auto add = [&](const std::string& session, const char* speaker, const std::string& text, int64_t at) {
    exec(fmt::format("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) "
                     "VALUES ('{}', 0, '{}', '{}', {})",
                     session, speaker, text, at));
  };
  add(chat, "user", "eleven char", kT0 - kHour);             // 11 characters
  add(chat, "user", "twelve chars", kT0 - kHour);            // 12
  add(chat, "nimbo", "an answer of some length", kT0 - kHour);
  add(coding, "user", "typed into another app", kT0 - kHour);
  add(chat, "user", "on the thirty-day line", kT0 - 30 * kDay);
  add(chat, "user", "a day older than that", kT0 - 30 * kDay - 1);
  auto got = storage::user_turns_since(s, kT0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "twelve chars");
  EXPECT_EQ(got[1].first + "|" + std::to_string(got[1].second),
            "on the thirty-day line|" + std::to_string(kT0 - 30 * kDay));
  for (int i = 0; i < 50; ++i) add(chat, "user", fmt::format("question number {}", i), kT0 - kDay + i);
  got = storage::user_turns_since(s, kT0);
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got.front().first, "twelve chars");
  EXPECT_EQ(got.back().first, "question number 11");
}

TEST_F(SessionTurns, TurnsAboutAPersonOnTheHeldConnection) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p-lee', 'Anna Lee', 'person', 0)");
  auto chat = open("Quillet", "chat", kT0);
  turns(chat, {{"user", "Call Anna Lee"}});
  clock.advance_ms(1);
  turns(chat, {{"nimbo", "Anna Lee is away"}, {"user", "ok"}});
  auto guard = db_lock::lock(s.db());
  auto texts = storage::held::turns_about_person(guard.conn(), "p-lee");
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"Anna Lee is away", "Call Anna Lee"}));
}

TEST_F(SessionTurns, RatingsKeepOneRowPerAnswer) {
  // The table does not exist until the first rating.
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'answer_ratings'"), "0");
  storage::rate_answer(s, "c1", "never rated", "A0", std::nullopt, kT0);  // nothing to take back
  storage::rate_answer(s, "c1", "first question", "A1", true, kT0);
  storage::rate_answer(s, "c1", "second question", "A1", false, kT0 + 5);
  storage::rate_answer(s, "c1", "q", "A2", true, kT0);
  storage::rate_answer(s, "c2", "q", "A1", true, kT0);
  EXPECT_EQ(one("SELECT group_concat(chat_id || ':' || answer || ':' || question || ':' || good || ':' || rated_at, ' ') "
                "FROM (SELECT * FROM answer_ratings ORDER BY chat_id, answer)"),
            fmt::format("c1:A1:first question:0:{} c1:A2:q:1:{} c2:A1:q:1:{}", kT0 + 5, kT0, kT0));
  storage::rate_answer(s, "c1", "q", "A2", std::nullopt, kT0);
  EXPECT_EQ(count("SELECT count(*) FROM answer_ratings"), 2);
}

TEST_F(SessionTurns, VoiceTimingsAreOneRowEach) {
  storage::record_voice_turn(s, "v1", kT0, {0, 2400, 900, 1200, 2, true});
  storage::record_voice_turn(s, "v1", kT0 + 1, {800, 1500, 400, 700, 0, false});
  EXPECT_EQ(one("SELECT group_concat(session_id || ':' || at || ':' || waited_ms || ':' || total_ms || ':' || think_ms "
                "|| ':' || speak_ms || ':' || tool_calls || ':' || filler, ' ') FROM voice_turns"),
            fmt::format("v1:{}:0:2400:900:1200:2:1 v1:{}:800:1500:400:700:0:0", kT0, kT0 + 1));
  EXPECT_EQ(storage::clear_model_answers(s), 0);
}

}  // namespace
