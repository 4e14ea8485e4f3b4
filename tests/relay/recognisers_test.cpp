// Readers of messaging titles, addresses, lines and time labels, on the
// shapes chat apps really show.
#include "relay/recognisers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "core/timeref.h"

namespace {

using conversations::ParsedMessage;

// Local wall-clock time in the test's zone.
int64_t local(int32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi) {
  return *timeref::local_time_on({y, mo, d}, h, mi);
}

class TimeLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/London", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST(Recognisers, SenderLines) {
  struct Case {
    const char* line;
    std::optional<std::string> sender;
  } cases[] = {
      {"You: on my way", "You"},
      {"you sent a photo", "You"},
      {"Message from Anna Lee: are you free?", "Anna Lee"},
      {"New message from Anna Lee, 2 min ago", "Anna Lee"},
      {"From Raj: the file", "Raj"},
      {"from a very long list of people: x", std::nullopt},
      {"Anna said hi", "Anna"},
      {"Anna, are you there", "Anna"},
      {"Today at 3:45 PM", std::nullopt},
      {"note: buy milk", std::nullopt},      // not capitalised
      {"Anna Lee Marie Ray Smith: hi", std::nullopt},  // five words
      {"   ", std::nullopt},
      // A date tooltip names no one; a name that only starts like a month does.
      {"December 29, 2026, 3:29 AM", std::nullopt},
      {"Tue 29 Dec, 03:29", std::nullopt},
      {"Mark, are you there", "Mark"},
      {"May Chen, see you", "May Chen"},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::split_sender(c.line), c.sender) << c.line;
}

TEST(Recognisers, SenderNames) {
  struct Case {
    const char* text;
    bool name;
  } cases[] = {
      {"Anna Lee", true},       {"@anna", true},         {"#design", true},     {"Élodie", true},
      {"Anna from Sales", true}, {"Raj (Ops)", true},     {"anna", false},       {"Anna!", false},
      {"Anna, Raj", false},     {"URL: x", false},       {"Anna is here now ok", false},
      {"http Site", false},     {"Anna lee", false},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::looks_like_sender_name(c.text), c.name) << c.text;
}

TEST(Recognisers, ByLinesAndAvatars) {
  auto by = conversations::parse_by_line("New design uploaded by Anna Lee");
  ASSERT_TRUE(by);
  EXPECT_EQ(by->sender, "Anna Lee");
  EXPECT_EQ(by->text, "New design uploaded");
  EXPECT_EQ(by->direction, "incoming");
  EXPECT_FALSE(conversations::parse_by_line("written by hand"));
  EXPECT_FALSE(conversations::parse_by_line(" by Anna"));

  EXPECT_EQ(conversations::avatar_name("Home\r\nuser avatar Anna Lee Verified account\nuser avatar Raj"), "Anna Lee");
  EXPECT_EQ(conversations::avatar_name("user avatar \nuser avatar Raj"), "Raj");
  EXPECT_EQ(conversations::avatar_name("no avatar here"), std::nullopt);
}

TEST(Recognisers, CallNotices) {
  struct Case {
    const char* text;
    bool notice, missed;
  } cases[] = {
      {"Missed voice call.", true, true},
      {"Missed voice call, tap to call back", true, true},
      {"Missed group voice call", true, false},
      {"Call ended", true, false},
      {"I missed your call", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversations::is_call_notice(c.text), c.notice) << c.text;
    EXPECT_EQ(conversations::is_missed_call(c.text), c.missed) << c.text;
  }
}

TEST(Recognisers, TitlesAndAddresses) {
  EXPECT_TRUE(conversations::is_whatsapp_call_title("Anna - WhatsApp voice call"));
  EXPECT_TRUE(conversations::is_whatsapp_call_title("\u200EAnna - WhatsApp Video Call"));
  EXPECT_FALSE(conversations::is_whatsapp_call_title("WhatsApp voice call"));
  EXPECT_FALSE(conversations::is_whatsapp_call_title("Anna - WhatsApp"));

  struct Case {
    const char* address;
    bool dm;
  } cases[] = {
      {"https://www.instagram.com/direct/t/123", true},
      {"https://www.linkedin.com/messaging/thread/2", true},
      {"https://x.com/messages/12-34", true},
      {"https://x.com/i/chat/9", true},
      {"https://twitter.com/messages", true},
      {"https://www.instagram.com/p/abc", false},
      {"https://news.example.com/direct", false},
      {"https://netflix.com/messages", false},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::is_dm_url(c.address), c.dm) << c.address;

  EXPECT_EQ(conversations::mail_account_of("Firefox", "Inbox - anna.lee@example.co.uk - Google Mail"),
            "anna.lee@example.co.uk");
  EXPECT_EQ(conversations::mail_account_of("Thunderbird", "Inbox"), std::nullopt);
  EXPECT_EQ(conversations::mail_account_of("Firefox", "Chat with anna@example.com"), std::nullopt);  // not mail

  EXPECT_EQ(conversations::meeting_link_in("join (https://meet.google.com/abc-defg-hij), thanks"),
            "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(conversations::meeting_link_in("see you at noon"), std::nullopt);
  EXPECT_TRUE(conversations::has_meet_code("code: abc-defg-hij"));
  EXPECT_FALSE(conversations::has_meet_code("ABC-defg-hij"));
}

TEST(Recognisers, Directions) {
  const std::vector<std::string> self = {"Sam Roy"};
  EXPECT_EQ(conversations::direction_of(std::nullopt, self), "unknown");
  EXPECT_EQ(conversations::direction_of("You", self), "outgoing");
  EXPECT_EQ(conversations::direction_of("Sam Roy::", self), "outgoing");
  EXPECT_EQ(conversations::direction_of("Anna", self), "incoming");

  std::vector<storage::Message> msgs(3);
  msgs[0].direction = "outgoing", msgs[0].sender = "Sam", msgs[0].text = "hi";
  msgs[1].direction = "incoming", msgs[1].sender = "Anna", msgs[1].text = "hey";
  msgs[2].direction = "incoming", msgs[2].text = "?";
  EXPECT_EQ(conversations::speaker_lines(msgs), (std::vector<std::string>{"You: hi", "Anna: hey", "them: ?"}));
}

TEST(Recognisers, ClockLines) {
  struct Case {
    const char* text;
    bool clock_line;
    std::optional<std::string> label;
  } cases[] = {
      {"10:32 AM", true, "10:32 AM"},
      {"10:32 am", true, std::nullopt},
      {"10:32\u202FPM", true, "10:32\u202FPM"},
      {"10:32", true, std::nullopt},
      {"9:32", false, std::nullopt},
      {"10:3 PM", false, std::nullopt},
      {" 3:45 PM.. ", false, "3:45 PM"},
      {"3:45PM", false, "3:45PM"},
      {"at 3:45 PM", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversations::is_clock_line(c.text), c.clock_line) << c.text;
    EXPECT_EQ(conversations::clock_label(c.text), c.label) << c.text;
  }
  EXPECT_TRUE(conversations::ends_with_at_clock("Seen Today at 3:45 PM."));
  EXPECT_TRUE(conversations::ends_with_at_clock("sent at 10:02:11 am"));
  EXPECT_FALSE(conversations::ends_with_at_clock("meet at the park"));
  EXPECT_FALSE(conversations::ends_with_at_clock("at 100:02 pm"));
}

TEST_F(TimeLabels, ParseTime) {
  const int64_t now = local(2026, 5, 10, 12, 0);
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"Yesterday at 9:05 pm", local(2026, 5, 9, 21, 5)},
      {"12:30 AM", local(2026, 5, 10, 0, 30)},
      {"Today at 12:10 PM", local(2026, 5, 10, 12, 10)},
      {"5 Dec at 4:00 pm", local(2025, 12, 5, 16, 0)},
      {"3 May, at 9:00 am", local(2026, 5, 3, 9, 0)},
      {"at 13:00", std::nullopt},
      {"31 Feb at 1:00 am", std::nullopt},
      {"Sat 3:45 PM", std::nullopt},
      {"13:45 PM", std::nullopt},
      {"10:60 am", std::nullopt},
      {"Monday at 3:00 pm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::parse_time(c.text, now), c.want) << c.text;
  // The spring-forward hour does not exist on 29 March 2026 in London.
  EXPECT_EQ(conversations::parse_time("29 Mar at 1:30 am", now), std::nullopt);

  EXPECT_EQ(conversations::when_label("Anna sent a message today at 3:45 PM.", now), local(2026, 5, 10, 15, 45));
  EXPECT_EQ(conversations::when_label("Seen yesterday at 9:05 am", now), local(2026, 5, 9, 9, 5));
  EXPECT_EQ(conversations::when_label("today at 3:45 PM", now), std::nullopt);  // no word before it
}

TEST_F(TimeLabels, ColonLines) {
  const int64_t now = local(2026, 5, 10, 12, 0);
  auto p = conversations::parse_colon_line("Anna: see you there. Bring the deck. 3:45 PM", now);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (ParsedMessage{"Anna", "incoming", "see you there. Bring the deck", false, std::nullopt,
                               local(2026, 5, 10, 15, 45), std::nullopt}));
  EXPECT_EQ(conversations::parse_dotted_label("Anna: hi. 3:45 PM", now)->text, "hi");
  EXPECT_FALSE(conversations::parse_colon_line("Anna: see you there", now));          // no clock piece
  EXPECT_FALSE(conversations::parse_colon_line("Anna: 3:45 PM", now));                // no text
  EXPECT_FALSE(conversations::parse_colon_line("a b c d e f g: hi. 3:45 PM", now));   // seven words
  EXPECT_FALSE(conversations::parse_colon_line("no colon here. 3:45 PM", now));
}

// A messaging client's conversation view: each stamped line is a message
// with its sender and time; a notice ends a message, an unstamped line
// continues it.
TEST_F(TimeLabels, ConversationLogLines) {
  const int64_t now = local(2026, 5, 10, 12, 0);
  const std::string view =
      "(03:29:50) bruno entered the room.\n"
      "(03:29:55) bruno: hi Alex, I will send you the budget by Friday\n"
      "and the slides too\n"
      "(3:31:02 PM) Alex Doe: thanks\n"
      "(03:32:00) bruno left the room.\n"
      "stray line after a notice\n"
      "[14:05] <carol> lunch?\n"
      "[14:06] [Info] Requesting capabilities: multi-prefix\n"
      // A run headed by its time alone, each line the nick, a tab, the text.
      "15\u223648\n"
      "bruno\tI'll send you the signed lease by Friday\n"
      "carol\tsee you there\n";
  const auto got = conversations::parse_log_lines(view, now);
  const std::vector<ParsedMessage> want = {
      {"bruno", "incoming", "hi Alex, I will send you the budget by Friday\nand the slides too", false, std::nullopt,
       local(2026, 5, 10, 3, 29), std::nullopt},
      {"Alex Doe", "incoming", "thanks", false, std::nullopt, local(2026, 5, 10, 15, 31), std::nullopt},
      {"carol", "incoming", "lunch?", false, std::nullopt, local(2026, 5, 10, 14, 5), std::nullopt},
      {"bruno", "incoming", "I'll send you the signed lease by Friday", false, std::nullopt, local(2026, 5, 10, 15, 48),
       std::nullopt},
      {"carol", "incoming", "see you there", false, std::nullopt, local(2026, 5, 10, 15, 48), std::nullopt},
  };
  EXPECT_EQ(got, want);
  for (const char* none : {"", "no stamps here: at all", "(see below) Anna: hi", "(12:00)", "[12:00] <> hi",
                           "(25:00:00) bruno: not a time", "15\u223648", "15:48\nno tab in this line",
                           "bruno\tno time above"})
    EXPECT_TRUE(conversations::parse_log_lines(none, now).empty()) << none;
}

}  // namespace
