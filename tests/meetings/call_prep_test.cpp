// Preparing the in-call helper when a call starts and the pre-meeting
// notes card, against a real store, the live state and a loopback model:
// who the call is with, the stored preparation, the "prep" card, and a
// call replaced while its preparation was being made.
#include <gtest/gtest.h>

#include <thread>

#include "core/db_lock.h"
#include "meetings/assist.h"
#include "meetings/call_prep.h"
#include "meetings/helper.h"
#include "meetings/meeting_audio.h"
#include "prep_fixture.h"

namespace {

using prep_test::kHour;
using prep_test::kNow;

class CallPrep : public prep_test::PrepTest {
 protected:
  CallPrep() {
    app.registry().manage(audio);
    meeting_assist::clear_queue();
  }
  ~CallPrep() override { meeting_assist::clear_queue(); }

  // A new call with that code and roster; its generation.
  uint64_t call(std::optional<std::string> code, std::vector<std::string> roster) {
    auto& s = meeting_helper::live();
    {
      std::lock_guard lock(s.code_mutex);
      s.meeting_code = std::move(code);
    }
    {
      std::lock_guard lock(s.participants_mutex);
      s.participants = roster;
    }
    {
      std::lock_guard lock(s.history_mutex);
      s.card_history.clear();
    }
    s.prepared = false;
    s.cards_shown = 0;
    {
      std::lock_guard lock(audio->details.mu);
      audio->details.details = capture::MeetingDetails{std::move(roster), std::nullopt};
    }
    return s.generation.fetch_add(1) + 1;
  }
  std::vector<std::string> participants() {
    std::lock_guard lock(meeting_helper::live().participants_mutex);
    return meeting_helper::live().participants;
  }
  std::vector<meeting_helper::Card> cards() {
    std::lock_guard lock(meeting_helper::live().history_mutex);
    return meeting_helper::live().card_history;
  }
  // A preparation made just now for a meeting an hour ahead.
  void prep(const std::string& id, std::optional<std::string> code, std::vector<std::string> people,
            std::string agenda = "") {
    meeting(id, "Sync " + id, kHour);
    storage::MeetingPrep p;
    p.task_id = id;
    p.code = std::move(code);
    p.participants = std::move(people);
    p.agenda = std::move(agenda);
    p.questions = {{"Budget?", std::nullopt}};
    p.predictions = {{"Pricing", "They asked", "memory: chat", std::nullopt}};
    p.meeting_at = kNow + kHour;
    p.updated_at = kNow;
    storage::save_meeting_prep(s, p);
  }

  std::shared_ptr<meeting_audio::MeetingAudio> audio = std::make_shared<meeting_audio::MeetingAudio>();
};

TEST_F(CallPrep, TheRosterLeavesOutTheUserAndRepeats) {
  s.set_string_setting("meeting_helper_mode", "subtle");
  reply("meeting_helper", R"({"agenda": ""})");
  // The group chat that carried the link names nobody.
  chat("WhatsApp", "Team", {{"Kai", "join https://meet.google.com/abc-defg-hij"}}, true);
  auto g = call("abc-defg-hij", {"Alex Kim", "Sam (you)", "sam lee", "ALEX KIM"});
  EXPECT_TRUE(meeting_helper::prepare_for_call(app, g));
  EXPECT_EQ(participants(), std::vector<std::string>{"Alex Kim"});
  // In the Subtle mode the helper is prepared but shows no card.
  EXPECT_TRUE(meeting_helper::live().prepared);
  EXPECT_EQ(meeting_helper::live().cards_shown, 0u);
  EXPECT_TRUE(cards().empty());
}

TEST_F(CallPrep, APreparationFoundByCodeNamesThePeopleAndTheCard) {
  s.set_string_setting("meeting_helper_mode", "active");
  chat("WhatsApp", "Team", {{"Kai", "join https://meet.google.com/abc-defg-hij"}}, true);
  prep("t", "abc-defg-hij", {"Rezi", "Lee"});
  auto g = call("abc-defg-hij", {"Kai", "Sam"});
  ASSERT_TRUE(meeting_helper::prepare_for_call(app, g));
  EXPECT_EQ(participants(), (std::vector<std::string>{"Rezi", "Lee"}));
  auto shown = cards();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "prep");
  EXPECT_EQ(shown[0].title, "With Rezi, Lee");
  EXPECT_EQ(shown[0].body, "Prepared. Nimbo will listen.");
  EXPECT_EQ(shown[0].sources, std::vector<std::string>{"Pricing"});
  std::string prep_text;
  {
    std::lock_guard lock(meeting_helper::live().prep_mutex);
    prep_text = meeting_helper::live().prep_text;
  }
  // The group chat that carried the link is not this call's chat.
  EXPECT_TRUE(prep_text.starts_with("## Prepared before the call\n- Expected: Pricing (They asked) [source: memory: "
                                    "chat]\n\n"))
      << prep_text;
}

TEST_F(CallPrep, AnswersJoinTheAgenda) {
  prep("t", "abc-defg-hij", {"Lee"}, "Talk pricing.");
  exec(R"(UPDATE meeting_prep SET questions = '[{"question":"Budget?","answer":" 10k "},{"question":"Who?","answer":""}]')");
  auto g = call("abc-defg-hij", {});
  ASSERT_TRUE(meeting_helper::prepare_for_call(app, g));
  std::lock_guard lock(meeting_helper::live().agenda_mutex);
  EXPECT_EQ(meeting_helper::live().agenda, "Talk pricing. 10k");
}

TEST_F(CallPrep, NoOneToPrepareForChangesNothing) {
  auto g = call(std::nullopt, {});
  EXPECT_FALSE(meeting_helper::prepare_for_call(app, g));
  EXPECT_FALSE(meeting_helper::live().prepared);
}

// A preparation still running for a call that another call replaced must
// leave the new call's live state alone, its roster included.
TEST_F(CallPrep, AReplacedCallKeepsItsOwnParticipants) {
  s.set_string_setting("meeting_helper_mode", "active");
  prep("t", "abc-defg-hij", {"Rezi", "Lee"});
  chat("WhatsApp", "Lee Park", {{"Lee", "Can we also cover pricing?"}, {"Lee", "https://meet.google.com/klm-nopq-rst"}});
  reply("meeting_helper", R"({"agenda": "Old call."})");
  // With the stored preparation, then from the chat and memory alone.
  for (auto code : {"abc-defg-hij", "klm-nopq-rst"}) {
    SCOPED_TRACE(code);
    auto stale = call(code, {"Kai"});
    bool result = false;
    std::thread preparing;
    {
      // The preparation has read its call's code and waits for the store
      // when the next call starts.
      auto held = db_lock::lock(s.db());
      preparing = std::thread([&] { result = meeting_helper::prepare_for_call(app, stale); });
      for (int i = 0; i < 50'000'000 && s.db().waiters() == 0; ++i) std::this_thread::yield();
      EXPECT_EQ(s.db().waiters(), 1);
      call(std::nullopt, {"Nia Obi"});
    }
    preparing.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(participants(), std::vector<std::string>{"Nia Obi"});
    EXPECT_FALSE(meeting_helper::live().prepared);
    EXPECT_TRUE(cards().empty());
  }
}

TEST_F(CallPrep, WithoutAPreparationTheChatAndMemoryServe) {
  s.set_string_setting("meeting_helper_mode", "active");
  chat("WhatsApp", "Lee Park", {{"Lee", "Can we also cover pricing?"}, {"Lee", "https://meet.google.com/abc-defg-hij"}});
  reply("meeting_helper", R"({"agenda": ""})");
  auto g = call("abc-defg-hij", {});
  ASSERT_TRUE(meeting_helper::prepare_for_call(app, g));
  EXPECT_EQ(participants(), std::vector<std::string>{"Lee Park"});
  auto shown = cards();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "With Lee Park · WhatsApp");
  EXPECT_EQ(shown[0].body, "Nothing in memory about this call yet. Nimbo will listen.");
  EXPECT_EQ(shown[0].sources, std::vector<std::string>{"Lee: Can we also cover pricing?"});
}

TEST(ChatQuotes, OnlyMessagesThatSaySomethingAreQuoted) {
  struct Case {
    const char* text;
    bool worth;
  };
  const Case cases[] = {
      {"ok!", false},
      {"Here is the link", false},
      {"Can we also cover pricing?", true},
      {"Done.", false},
      {"theek hai", false},
      {"I joined the other room already today", false},
      {"zoom.us/j/123 works for me too", false},
      {"Let us meet on Friday then", true},
      {"four words no question", false},
      {"Why?", true},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_helper::worth_quoting(c.text), c.worth) << c.text;
}

TEST(ChatQuotes, TheFallbackTakesTheNewestThreeOfThreeWordsOrMore) {
  storage::MeetingThread t;
  t.title = "Lee Park";
  t.app_name = "WhatsApp";
  auto msg = [](std::optional<std::string> sender, std::string direction, std::string text) {
    return storage::ThreadMessage{std::move(sender), std::move(direction), std::move(text), 0};
  };
  t.messages = {msg("Lee", "incoming", "one two three four"), msg(std::nullopt, "outgoing", "we can do that"),
                msg(std::nullopt, "incoming", "sounds fine by me"), msg("Lee", "incoming", "ok"),
                msg("Lee", "incoming", "meet.google.com/abc-defg-hij see you")};
  EXPECT_EQ(meeting_helper::link_chat_lines(t),
            (std::vector<std::string>{"Lee: one two three four", "You: we can do that", "Lee Park: sounds fine by me"}));
  t.messages.push_back(msg("Lee", "incoming", "Could we also talk about the long list of pricing tiers for the "
                                              "enterprise plan that you sent over last week and the discounts?"));
  auto quoted = meeting_helper::link_chat_lines(t);
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(meeting_helper::clip(quoted[0].substr(5), 110), quoted[0].substr(5));
  EXPECT_TRUE(quoted[0].ends_with("…"));
}

TEST_F(CallPrep, PreMeetingNotesWithNothingKnown) {
  auto card = meeting_helper::pre_meeting_help(s, vectors, "Sync", {}, std::nullopt);
  EXPECT_EQ(card.title, "Sync");
  EXPECT_EQ(card.heading, "Pre-meeting notes");
  EXPECT_EQ(card.marker, "points");
  EXPECT_EQ(card.body, "Nothing in memory yet about this call.");
  EXPECT_TRUE(card.items.empty());
  reply("meeting_helper", R"({"agenda": ""})");
  auto with = meeting_helper::pre_meeting_help(s, vectors, "Sync", {"Lee Park"}, std::nullopt);
  EXPECT_EQ(with.body, "Nothing in memory yet about this call with Lee Park.");
}

TEST_F(CallPrep, PreMeetingNotesQuoteTheChat) {
  chat("WhatsApp", "Lee Park", {{"Lee", "Can we also cover pricing?"}, {"Lee", "https://meet.google.com/abc-defg-hij"}});
  auto thread = storage::meeting_thread_for_code(s, "abc-defg-hij");
  ASSERT_TRUE(thread);
  reply("meeting_helper", R"({"agenda": ""})");
  auto card = meeting_helper::pre_meeting_help(s, vectors, "Sync", {"Lee Park"}, thread);
  // The chat's lines are what memory holds: no "Nothing in memory yet" above them.
  EXPECT_EQ(card.body, "");
  ASSERT_FALSE(card.items.empty());
  EXPECT_EQ(card.items[0].text, "Lee: Can we also cover pricing?");
  EXPECT_EQ(card.items[0].label, "WhatsApp, 14 Nov");
}

}  // namespace
