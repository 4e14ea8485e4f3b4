// The situation story of one person: which rows belong to the person, the
// line templates of every source, the caps, and finding a line by token.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "meetings_fixture.h"
#include "storage/situation/situation.h"

namespace meetings_test {
namespace {

class SituationStory : public MeetingStoreTest {
 protected:
  SituationStory() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void person(const std::string& id, const std::string& name, std::vector<std::string> aliases = {}) {
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', 'person', 1)", id,
                     name));
    for (const auto& a : aliases)
      exec(fmt::format("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('{}', 'Slack', '{}')", id,
                       a));
  }
  void chat(const std::string& id, const std::string& title, int is_group) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at, is_group) VALUES ('{}', 'Slack', '{}', '{}', 1, 1, 1, {})",
                     id, id, title, is_group));
  }
  void message(const std::string& conv, const std::string& sender, const std::string& dir, const std::string& body,
               int64_t ts, const std::string& person_id = "NULL") {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, person_id) "
                     "VALUES ('{}', {}, '{}', '{}', '{}', {}, {})",
                     conv, sender, dir, body, ts, ts, person_id));
  }
  void mail(const std::string& id, const std::string& sender, const std::string& summary, int64_t at) {
    exec(fmt::format("INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at) "
                     "VALUES ('{}', 'Thunderbird', 'person', '{}', '{}', 'excerpt', {})",
                     id, sender, summary, at));
  }
  std::vector<std::string> lines(const std::string& id) {
    std::vector<std::string> out;
    auto story = storage::situation_story(s, id, kNow);
    if (story)
      for (const auto& i : story->items) out.push_back(fmt::format("[{}] {}", i.token, i.text));
    return out;
  }
};

TEST_F(SituationStory, GoldenStoryWithEveryKindOfLine) {
  person("p1", "Grace Hopper", {"grace hopper", "Gracie H"});
  add("open", "Send the contract",
      fmt::format("kind = 'reply', contact = '  GRACE HOPPER ', deadline_ts = {}, source_line = 'Can you  send\nit?'",
                  kNow + kHour),
      kNow - 2 * kHour);
  add("paid", "Pay invoice",
      fmt::format("kind = 'followup', contact = 'Grace', status = 'done', completed_at = {}", kNow - kHour));
  add("intro", "Intro call", fmt::format("kind = 'meeting', person_id = 'p1', deadline_ts = {}", kNow - 3 * kHour));
  add("other", "Not hers", "contact = 'Alan'");
  // The call names nobody, but the booked call was due at its start.
  note("call", kNow - 3 * kHour, fmt::format("ended_at = {}, summary = '  '", kNow - 3 * kHour + 30'000));
  chat("dm", "Gracie H", 0);
  message("dm", "'Gracie H'", "incoming", "Hi", kNow - 50 * kMin);
  message("dm", "NULL", "outgoing", "Hello", kNow - 40 * kMin);
  chat("grp", "Team", 1);
  message("grp", "NULL", "incoming", "ask grace about it", kNow - 30 * kMin);
  message("grp", "'Bob'", "incoming", "lunch?", kNow - 25 * kMin);
  exec(fmt::format("INSERT INTO offer_log (id, moment, key, kind, person, state, created_at, decided_at) VALUES "
                   "('o1', 'm', 'k', 'draft', 'Grace', 'dismissed', 1, {}), "
                   "('o2', 'm', 'k2', 'draft', '', 'dismissed', 1, {})",
                   kNow - 20 * kMin, kNow - 19 * kMin));
  exec(fmt::format("INSERT INTO review_signals (id, kind, task_id, description, created_at, reviewed, confirmed) "
                   "VALUES ('r1', 'situation_done_proposed', 'open', 'Send the contract', {}, 1, 0), "
                   "('r2', 'situation_done_proposed', 'x', 'Nowhere', {}, 1, 0)",
                   kNow - 10 * kMin, kNow - 9 * kMin));
  mail("e1", "Grace Hopper <grace@navy.mil>", "Contract attached", kNow - 5 * kMin);

  auto story = storage::situation_story(s, "p1", kNow);
  ASSERT_TRUE(story);
  EXPECT_EQ(story->name, "Grace Hopper");
  EXPECT_EQ(story->render(),
            "[L1] Open loop (the reader owes a reply): Send the contract. Since Tue 14 Nov 8:13 PM, due Tue 14 Nov "
            "11:13 PM. From: \u201cCan you send it?\u201d\n"
            "[D1] Closed loop (they owe the reader): Pay invoice -- done, Tue 14 Nov 9:13 PM\n"
            "[B1] Booked call: Intro call at Tue 14 Nov 7:13 PM (still listed as owed)\n"
            "[C1] Call: Zoom, Tue 14 Nov 7:13 PM, 1 min. Nothing was written down.\n"
            "[M1] Slack, Tue 14 Nov 9:23 PM: Gracie H: \u201cHi\u201d\n"
            "[M2] Slack, Tue 14 Nov 9:33 PM: The reader: \u201cHello\u201d\n"
            "[G1] In the group \u201cTeam\u201d, Tue 14 Nov 9:43 PM: someone: \u201cask grace about it\u201d\n"
            "[R1] The reader turned down Nimbo's offer of a draft for Grace, Tue 14 Nov 9:53 PM\n"
            "[R2] Nimbo asked whether \u201cSend the contract\u201d was settled; the reader said no, Tue 14 Nov 10:03 PM\n"
            "[E1] Mail from Grace Hopper <grace@navy.mil>, Tue 14 Nov 10:08 PM: Contract attached");
  EXPECT_EQ(story->items[0].loop_id, "open");
  EXPECT_EQ(story->items[2].loop_id, "intro");
  EXPECT_FALSE(story->items[3].loop_id);

  // Tokens are found in any case, bracketed, with spaces around.
  for (const char* token : {"L1", "l1", " [l1] ", "[[L1]]"}) {
    auto item = story->item(token);
    ASSERT_TRUE(item) << token;
    EXPECT_EQ(item->loop_id, "open");
  }
  EXPECT_FALSE(story->item("[ L1]"));
  EXPECT_FALSE(story->item("L9"));
}

TEST_F(SituationStory, UnknownAndQuietPeople) {
  EXPECT_FALSE(storage::situation_story(s, "nobody", kNow));
  person("p", "Quiet Person");
  auto story = storage::situation_story(s, "p", kNow);
  ASSERT_TRUE(story);
  EXPECT_TRUE(story->items.empty());
  EXPECT_EQ(story->render(), "");
}

TEST_F(SituationStory, AShortFirstNameMatchesOnlyThroughAnAlias) {
  person("al", "Al Gore");
  add("a", "Ask about slides", "contact = 'Al'");
  add("b", "Reply to Al", "contact = 'al gore'");
  EXPECT_EQ(lines("al").size(), 1u);
  exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('al', 'Slack', 'Al')");
  EXPECT_EQ(lines("al").size(), 2u);
}

TEST_F(SituationStory, ClosedLoopsAndBookedCalls) {
  person("p", "Grace Hopper");
  add("dis", "Old ask", "contact = 'Grace', status = 'dismissed'");  // no completed_at: created_at counts
  add("cls", "Tidy", fmt::format("contact = 'Grace', status = 'dismissed', dismissal_classification = "
                                 "'correct_unwanted', completed_at = {}",
                                 kNow));
  add("ev", "Send deck", fmt::format("contact = 'Grace', status = 'done', completion_evidence = 'sent  it\n', "
                                     "completed_at = {}",
                                     kNow));
  add("call", "Past call", "kind = 'meeting', contact = 'Grace', status = 'done'");
  add("gone", "Ancient", fmt::format("contact = 'Grace', status = 'done', completed_at = {}", kNow - 22 * 24 * kHour));
  auto story = storage::situation_story(s, "p", kNow);
  ASSERT_TRUE(story);
  ASSERT_EQ(story->items.size(), 4u);
  EXPECT_EQ(story->items[0].text, "Closed loop (the reader owes): Old ask -- the reader dismissed it, ");
  EXPECT_FALSE(story->items[0].at);
  EXPECT_EQ(story->items[1].text,
            "Closed loop (the reader owes): Tidy -- the reader dismissed it (correct_unwanted), Tue 14 Nov 10:13 PM");
  EXPECT_EQ(story->items[2].text, "Closed loop (the reader owes): Send deck -- done: sent it, Tue 14 Nov 10:13 PM");
  EXPECT_EQ(story->items[3].text, "Booked call: Past call at an unknown time (done)");
  EXPECT_FALSE(story->items[3].loop_id);
}

TEST_F(SituationStory, CallsAreCappedAndNearBookedTimesCount) {
  person("p", "Grace Hopper");
  add("b", "Booked", fmt::format("kind = 'meeting', person_id = 'p', deadline_ts = {}", kNow - 10 * kHour));
  struct Case {
    const char* id;
    int64_t start;
    std::string extra;
    bool taken;
  } cases[] = {
      {"two-hours", kNow - 8 * kHour, "", true},
      {"two-hours-one-ms", kNow - 8 * kHour + 1, "", false},
      {"named", kNow - 5 * kHour, "participants = 'Ann Lee\ngrace\n'", true},  // as the notes store writes it
      {"transcript", kNow - 4 * kHour, "", true},
      {"fourth", kNow - 12 * kHour, "participants = '[\"Grace Hopper\"]'", false},  // three already taken
  };
  std::string transcript;
  for (int i = 0; i < 5000; ++i) transcript += (i % 50 == 49) ? '\n' : static_cast<char>('a' + i % 26);
  for (const auto& c : cases) note(c.id, c.start, c.extra);
  exec(fmt::format("UPDATE meeting_notes SET transcript = '{}', participants = '[\"Grace\"]' WHERE id = 'transcript'",
                   transcript));
  auto story = storage::situation_story(s, "p", kNow);
  ASSERT_TRUE(story);
  std::vector<std::string> calls;
  for (const auto& i : story->items)
    if (i.token.starts_with('C')) calls.push_back(i.text);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "Call: Zoom, Tue 14 Nov 6:13 PM, still going, with Grace. Transcript, last part: " +
                          storage::situation::clip_text(transcript.substr(5000 - 1600), 10'000));
  EXPECT_FALSE(calls[0].ends_with("\u2026"));
  EXPECT_EQ(calls[1], "Call: Zoom, Tue 14 Nov 5:13 PM, still going, with Ann Lee, grace. Nothing was written down.");
  EXPECT_EQ(calls[2], "Call: Zoom, Tue 14 Nov 2:13 PM, still going. Nothing was written down.");
}

TEST_F(SituationStory, MessagesAndMailPickTheirSpeakersAndCaps) {
  person("p", "Grace Hopper");
  chat("grp", "Team", 1);
  message("grp", "'Bob'", "incoming", "linked by person", kNow - 3 * kMin, "'p'");
  message("grp", "'Bob'", "incoming", "50%_off", kNow - 2 * kMin);
  for (int i = 0; i < 7; ++i) mail(fmt::format("m{}", i), i == 3 ? "Alan" : "grace@x.org", "hi", kNow - i * kMin);
  auto all = lines("p");
  ASSERT_EQ(all.size(), 6u);  // one group message, five mails
  EXPECT_EQ(all[0], "[G1] In the group \u201cTeam\u201d, Tue 14 Nov 10:10 PM: Bob: \u201clinked by person\u201d");
  EXPECT_EQ(all[5].substr(0, 5), "[E5] ");
  EXPECT_NE(all[5].find("10:08 PM"), std::string::npos);  // the sixth match (m6) is left out, Alan skipped
}

TEST_F(SituationStory, ADirectChatTitleIsComparedWithUnicodeCaseAndSpace) {
  person("p", "\u00c9mile Zola");
  chat("dm", "\u00a0\u00c9MILE ZOLA ", 0);  // no-break space, capital É
  message("dm", "NULL", "incoming", "bonjour", kNow - 2 * kMin);
  auto all = lines("p");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].substr(0, 5), "[M1] ");
  EXPECT_NE(all[0].find("\u201cbonjour\u201d"), std::string::npos);
}

TEST_F(SituationStory, AFirstNameIsMatchedLiterallyInGroupMessages) {
  person("p", "Jo_y Bell");
  chat("grp", "Team", 1);
  message("grp", "'Bob'", "incoming", "jozy is late", kNow - 3 * kMin);
  message("grp", "'Bob'", "incoming", "ask jo_y", kNow - 2 * kMin);
  auto all = lines("p");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("ask jo_y"), std::string::npos);
}

TEST(ClipText, CollapsesAndCuts) {
  struct Case {
    const char* in;
    size_t n;
    const char* out;
  } cases[] = {
      {"a  b\n\nc  d  e", 5, "a b c\u2026"},
      {"  short  ", 10, "short"},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},  // characters, not bytes
      {"exact", 5, "exact"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::situation::clip_text(c.in, c.n), c.out) << c.in;
}

}  // namespace
}  // namespace meetings_test
