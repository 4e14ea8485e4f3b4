// The situation store: summaries, next steps and runs, the lookups around
// a pass, and the Meet title readers they use.
#include <gtest/gtest.h>

#include "meetings_fixture.h"
#include "storage/situation/situation.h"
#include "storage/text_helpers/text_helpers.h"

namespace meetings_test {
namespace {

using storage::situation::SituationNext;

class SituationStore : public MeetingStoreTest {
 protected:
  void title_event(int64_t ts, const std::string& title) {
    exec(fmt::format("INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, "
                     "char_count) VALUES ({}, 'Chrome', '{}', 'accessibility', 'x', 'h{}', 1)",
                     ts, title, ts));
  }
  void person(const std::string& id, const std::string& name, const std::string& kind = "person") {
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', '{}', 1)", id, name,
                     kind));
  }
  static SituationNext step(const std::string& id, const std::string& text) {
    return {id, "ignored label", "reply", text, "why", "quote", "thread", 5};
  }
  std::vector<std::string> open_ids(const std::string& name, int64_t since) {
    std::vector<std::string> out;
    for (const auto& s : storage::situation_next_for(s_(), name, since)) out.push_back(s.id);
    return out;
  }
  const storage::Storage& s_() { return s; }
};

TEST_F(SituationStore, NextStepsTurnStaleWhenReplacedAndAreFoundBySamePerson) {
  storage::replace_situation_next(s, "Grace Hopper", {step("a", "Send the deck"), step("b", "Book lunch")}, kNow);
  EXPECT_EQ(one("SELECT person, created_at, state FROM situation_next WHERE id = 'a'"),
            fmt::format("Grace Hopper|{}|open", kNow));
  // A label the same-person rule matches finds the steps; newest first.
  storage::replace_situation_next(s, "Alan", {step("c", "Call back")}, kNow + 5);
  EXPECT_EQ(open_ids("grace hopper", kNow), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(open_ids("Grace", kNow), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(open_ids("Grace", kNow + 1).empty());  // created one ms before `since`

  // A taken id is skipped, its old row stays stale, the others go in.
  storage::replace_situation_next(s, "Grace Hopper", {step("a", "Again"), step("d", "New")}, kNow + 10);
  EXPECT_EQ(one("SELECT state, text FROM situation_next WHERE id = 'a'"), "stale|Send the deck");
  EXPECT_EQ(open_ids("Grace Hopper", 0), (std::vector<std::string>{"d"}));
  // An empty list clears the label's open steps and leaves others alone.
  storage::replace_situation_next(s, "Grace Hopper", {}, kNow + 20);
  EXPECT_TRUE(open_ids("Grace Hopper", 0).empty());
  EXPECT_EQ(open_ids("Alan", 0), (std::vector<std::string>{"c"}));
}

TEST_F(SituationStore, SummariesAndRuns) {
  EXPECT_FALSE(storage::situation_last(s, "p1"));
  storage::save_situation(s, "p1", "   ", "h1", 10);
  EXPECT_FALSE(storage::situation_summary(s, "p1"));  // blank
  storage::save_situation(s, "p1", "  Waiting on the contract. ", "h2", 20);
  EXPECT_EQ(storage::situation_summary(s, "p1"), "  Waiting on the contract. ");
  auto last = storage::situation_last(s, "p1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->story_hash, "h2");
  EXPECT_EQ(last->updated_at, 20);
  EXPECT_EQ(one("SELECT COUNT(*) FROM situations"), "1");

  storage::log_situation_run(s, "p2", 30, "call:n1", 1234, "unchanged", "");
  EXPECT_EQ(one("SELECT person_id, at, trigger, story_chars, decision, applied FROM situation_runs"),
            "p2|30|call:n1|1234|unchanged|");
  EXPECT_TRUE(storage::situation_ran_for(s, "call:n1"));
  EXPECT_FALSE(storage::situation_ran_for(s, "Call:n1"));
  EXPECT_FALSE(storage::situation_ran_for(s, "call:n1 "));
}

TEST_F(SituationStore, MeetingPeopleKeepEachNameOnceInSourceOrder) {
  EXPECT_TRUE(storage::meeting_people(s, "missing").empty());
  note("n", kNow, "participants = '[\"Ada Byron\", \"  ada byron \", \"Grace\"]', ended_at = " +
                      std::to_string(kNow + kHour));
  title_event(kNow + 5 * kMin, "Meet - Grace & Alan Turing \u2013 Chrome");
  add("loop", "Sync", fmt::format("kind = 'meeting', contact = 'Linus', deadline_ts = {}", kNow + 10 * kMin));
  EXPECT_EQ(storage::meeting_people(s, "n"), (std::vector<std::string>{"Ada Byron", "Grace", "Alan Turing", "Linus"}));
  // The roster as the notes store writes it, one name per line; a JSON
  // text that is no array of strings adds no names.
  note("lines", kNow + 3 * kHour, "participants = ' Ada\nGrace\n'");
  EXPECT_EQ(storage::meeting_people(s, "lines"), (std::vector<std::string>{"Ada", "Grace"}));
  note("bad", kNow + 4 * kHour, "participants = '[\"Ada\", 3]'");
  EXPECT_TRUE(storage::meeting_people(s, "bad").empty());
  EXPECT_EQ(storage::meeting_service(s, "n"), "Zoom");
  EXPECT_FALSE(storage::meeting_service(s, "missing"));
  // Only finished notes count as recent meetings.
  auto recent = storage::recent_meeting_ids(s, kNow);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].id, "n");
}

TEST_F(SituationStore, MeetWindowTitlesOfARunningCallReachThreeHours) {
  note("live", kNow);
  title_event(kNow + 3 * kHour, "Meet - Ada and Grace - Chrome");
  auto guard = db_lock::lock(s.db());
  EXPECT_EQ(storage::held::meet_window_titles(guard.conn(), kNow, std::nullopt),
            (std::vector<std::string>{"Ada", "Grace"}));
  EXPECT_EQ(storage::held::meet_window_titles(guard.conn(), kNow, kNow + kHour), std::nullopt);
}

TEST_F(SituationStore, BookedCallsAndPersonKinds) {
  add("due", "Call", fmt::format("kind = 'meeting', contact = 'Ann', deadline_ts = {}", kNow));
  add("done", "Call", fmt::format("kind = 'meeting', status = 'done', deadline_ts = {}", kNow));
  add("late", "Call", fmt::format("kind = 'meeting', deadline_ts = {}", kNow + 1));
  auto calls = storage::booked_calls_just_past(s, kNow - kHour, kNow);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].task_id, "due");
  EXPECT_EQ(calls[0].contact, "Ann");
  EXPECT_FALSE(calls[0].person_id);

  person("p", "Ada", "person");
  person("u", "Someone", "unresolved");
  person("b", "Acme", "business");
  struct Case {
    const char* id;
    bool known, not_a_person;
  } cases[] = {{"p", true, false}, {"u", false, false}, {"b", false, true}, {"none", false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(storage::person_is_known_person(s, c.id), c.known) << c.id;
    EXPECT_EQ(storage::person_is_not_a_person(s, c.id), c.not_a_person) << c.id;
  }
}

TEST_F(SituationStore, RememberPersonNeedsTwoCharacters) {
  for (const char* name : {"A", "  A  ", ""}) EXPECT_FALSE(storage::remember_person(s, "Slack", name)) << name;
  EXPECT_EQ(one("SELECT COUNT(*) FROM people"), "0");
  auto id = storage::remember_person(s, "Slack", "Grace Hopper");
  ASSERT_TRUE(id);
  EXPECT_EQ(storage::remember_person(s, "Slack", "Grace Hopper"), id);
}

TEST_F(SituationStore, RecentSendersGroupBySenderAndApp) {
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, is_group) "
       "VALUES ('dm', 'Slack', 'k1', 'Ann', 1, 1, 1, 0), ('grp', 'Slack', 'k2', 'Team', 1, 1, 1, 1), "
       "('mail', 'Thunderbird', 'k3', 'Inbox', 1, 1, 1, NULL)");
  auto msg = [&](const char* conv, const char* sender, const char* dir, int64_t ts) {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) "
                     "VALUES ('{}', '{}', '{}', 't', '{}{}', {})",
                     conv, sender, dir, conv, ts, ts));
  };
  msg("dm", "Ann", "incoming", kNow - 3);
  msg("grp", "Ann", "incoming", kNow - 1);   // same sender and app as the direct chat
  msg("mail", "Bob", "incoming", kNow - 2);
  msg("dm", "Me", "outgoing", kNow);
  msg("dm", "Old", "incoming", kNow - kHour);
  auto got = storage::recent_senders(s, kNow - kMin, 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sender, "Ann");
  EXPECT_TRUE(got[0].not_direct);  // one of its chats is a group
  EXPECT_EQ(got[1].sender, "Bob");
  EXPECT_EQ(got[1].app_name, "Thunderbird");
  EXPECT_TRUE(got[1].not_direct);  // a mail client
  EXPECT_EQ(storage::recent_senders(s, kNow - kMin, 1).size(), 1u);
  EXPECT_TRUE(storage::recent_senders(s, kNow - kMin, 0).empty());
}

TEST(MeetTitles, SubjectsAndNames) {
  struct Case {
    const char* title;
    std::optional<std::string> subject;
    std::vector<std::string> names;
  } cases[] = {
      {"Meet - Ada Byron & Grace Hopper - Google Chrome", "Ada Byron & Grace Hopper", {"Ada Byron", "Grace Hopper"}},
      {"  Meet \u2013 Ann and Bob O'Neil \u2013 Chromium", "Ann and Bob O'Neil", {"Ann", "Bob O'Neil"}},
      {"Meet - Budget review - Chrome", "Budget review", {}},          // lower-case words are no names
      {"Meet - Ann - Chrome", "Ann", {}},                              // one part only
      {"Meet - abc-defg-hij - Chrome", std::nullopt, {}},              // the meeting's code
      {"Meet -   - Chrome", std::nullopt, {}},
      {"Meeting - Ann and Bob", std::nullopt, {}},
      {"Google Meet - Ann and Bob", std::nullopt, {}},
      {"Meet - Ann and Bob Carl Dee Eve Fay", "Ann and Bob Carl Dee Eve Fay", {}},  // five words
      {"Meet - Ann and Jean-Luc J. Picard", "Ann and Jean-Luc J. Picard", {"Ann", "Jean-Luc J. Picard"}},
  };
  for (const auto& c : cases) {
    auto subject = storage::meet_title_name(c.title);
    EXPECT_EQ(subject, c.subject) << c.title;
    if (subject) { EXPECT_EQ(storage::names_in_title(*subject), c.names) << c.title; }
  }
}

}  // namespace
}  // namespace meetings_test
