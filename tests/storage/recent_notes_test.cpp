// What was written down lately: Notepad notes, call cards and finished
// meeting notes from one window, newest first, read from a real store.
#include <gtest/gtest.h>

#include "core/log.h"
#include "meetings_fixture.h"
#include "storage/notes/notes.h"

namespace meetings_test {
namespace {

class RecentNotes : public MeetingStoreTest {
 protected:
  void notepad(const std::string& id, int64_t at, const std::string& title, const std::string& body) {
    exec(fmt::format("INSERT INTO nimbo_notes (id, title, body, origin, created_at) VALUES ('{}', '{}', '{}', "
                     "'written', {})",
                     id, title, body, at));
  }
  void helper_card(const std::string& id, const std::string& note_id, int64_t at, const std::string& title,
                   const std::string& say = "") {
    exec(fmt::format("INSERT INTO helper_cards (id, note_id, kind, title, body, say, created_at) VALUES ('{}', '{}', "
                     "'answer', '{}', 'card body', {}, {})",
                     id, note_id, title, say.empty() ? "NULL" : "'" + say + "'", at));
  }
  std::vector<std::string> listed(int64_t since, size_t limit) {
    std::vector<std::string> out;
    for (const auto& n : storage::recent_notes(s, since, limit)) {
      std::string people;
      for (const auto& p : n.people) people += (people.empty() ? "" : ",") + p;
      out.push_back(fmt::format("{} {} {} [{}] {}", n.kind, n.id, n.title, people, n.body));
    }
    return out;
  }
};

TEST_F(RecentNotes, NotesCardsAndFinishedCallsNewestFirstFromTheWindow) {
  const int64_t since = kNow - 7 * 24 * kHour;
  notepad("old", since - 1, "Too old", "left out");
  notepad("n1", since, "Groceries", "milk\neggs");
  note("call", kNow - 3 * kHour,
       fmt::format("ended_at = {}, title = 'Pricing sync', summary = 'We agreed on 12 euros', "
                   "participants = ' Ann \nMute\n\nBo', transcript = 'You: hello'",
                   kNow - 2 * kHour));
  note("plain", kNow - 5 * kHour, fmt::format("ended_at = {}, title = '  ', transcript = 'You: just words'", kNow));
  note("live", kNow - kHour, "transcript = 'still going'");
  helper_card("c1", "call", kNow - 3 * kHour + kMin, "Their last offer");
  helper_card("c2", "gone", kNow - 10 * kMin, "A card whose call is gone");

  EXPECT_EQ(listed(since, 20), (std::vector<std::string>{
                                   "card c2 A card whose call is gone [] card body",
                                   "card c1 Their last offer [Ann,Bo] card body",
                                   "meeting call Pricing sync [Ann,Bo] We agreed on 12 euros",
                                   "meeting plain Zoom [] You: just words",
                                   "note n1 Groceries [] milk\neggs",
                               }))
      << "a call still running and a note before the window are left out; a blank title reads as the service";
  EXPECT_EQ(listed(since, 2).size(), 2u);
  EXPECT_EQ(listed(kNow + 1, 20), std::vector<std::string>{});
  EXPECT_EQ(listed(since, 0), std::vector<std::string>{});
}

TEST_F(RecentNotes, AtOneTimeNotesComeBeforeCardsAndCardsBeforeMeetings) {
  const int64_t at = kNow - kHour;
  note("m", at, fmt::format("ended_at = {}, title = 'Call', summary = 'done'", kNow));
  helper_card("c", "m", at, "Card");
  notepad("n", at, "Note", "text");
  auto got = listed(0, 20);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].substr(0, 6), "note n");
  EXPECT_EQ(got[1].substr(0, 6), "card c");
  EXPECT_EQ(got[2].substr(0, 9), "meeting m");
}

// Notes saved within one millisecond: the one written last is listed first,
// so a limit never cuts it.
TEST_F(RecentNotes, NotesOfOneMillisecondGoNewestWrittenFirst) {
  for (const char* id : {"z", "a", "m"}) notepad(id, kNow, id, "same time");
  EXPECT_EQ(listed(0, 2), (std::vector<std::string>{"note m m [] same time", "note a a [] same time"}));
  EXPECT_EQ(storage::list_nimbo_notes(s, 1).at(0).id, "m");
}

TEST_F(RecentNotes, ALongTranscriptGivesItsStart) {
  // Multi-byte letters: the cut counts characters and never splits one.
  std::string words;
  for (int i = 0; i < 3000; ++i) words += "é";
  note("long", kNow - kHour, fmt::format("ended_at = {}, transcript = '  {}'", kNow, words));
  auto got = storage::recent_notes(s, 0, 5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().body.size(), 1500u * 2);
}

// A card keeps the words it offered the user to say.
TEST_F(RecentNotes, ACardKeepsItsSayLine) {
  helper_card("c1", "none", kNow - kHour, "Their offer", "  Ask for 12 euros  ");
  helper_card("c2", "none", kNow - 2 * kHour, "No words", "   ");
  EXPECT_EQ(listed(0, 20), (std::vector<std::string>{"card c1 Their offer [] card body\nSay: Ask for 12 euros",
                                                      "card c2 No words [] card body"}));
}

// One kind that cannot be read leaves the others listed.
TEST_F(RecentNotes, AKindThatCannotBeReadLeavesTheOthersListed) {
  notepad("n1", kNow - kHour, "Groceries", "milk");
  helper_card("c1", "m1", kNow - 2 * kHour, "Card");
  note("m1", kNow - 3 * kHour, fmt::format("ended_at = {}, title = 'Sync', summary = 'done'", kNow));
  exec("ALTER TABLE helper_cards RENAME TO helper_cards_away");
  vlog::Capture log;
  EXPECT_EQ(listed(0, 20), (std::vector<std::string>{"note n1 Groceries [] milk", "meeting m1 Sync [] done"}));
  EXPECT_NE(log.text().find("[notes] recent cards could not be read; the other kinds are still listed"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace meetings_test
