// The initiative's text and time rules with the time zone pinned: sentence
// and line shaping, mail headers, attendee lines, page links, the brief's
// title and the free half-hours around a clashing invite across a
// daylight-saving change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/timeref.h"
#include "loops/initiative.h"
#include "meetings/booking_invitee.h"
#include "storage/google/google.h"

namespace {

using namespace initiative;

class InitiativeText : public ::testing::Test {
 protected:
  void pin(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override { pin("America/New_York"); }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(InitiativeText, SentencesClausesAndLines) {
  struct Case {
    std::string in, sentence, clause;
  } cases[] = {
      {"...", "", ""},
      {"  send the deck..  ", "Send the deck.", "  send the deck..  "},
      {"éclair order", "Éclair order.", "éclair order"},
      {"ßig", "SSig.", "ßig"},
      {"Sent it", "Sent it.", "sent it"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(as_sentence(c.in), c.sentence) << c.in;
  EXPECT_EQ(as_clause("Send the deck.."), "send the deck");
  EXPECT_EQ(first_name("  Mira Shah "), "Mira");
  EXPECT_EQ(first_name("   "), "   ");

  EXPECT_EQ(one_line(std::string(300, 'a'), 240), std::string(240, 'a') + "…");
  EXPECT_EQ(one_line("a\nb", 240), "a b");
  // Characters, not bytes.
  EXPECT_EQ(one_line("ééé", 2), "éé…");
  EXPECT_EQ(one_line("éé", 2), "éé");

  nlohmann::json reply = {{"body", "  hi  "}, {"n", 3}};
  EXPECT_EQ(reply_text(reply, "body"), "hi");
  EXPECT_EQ(reply_text(reply, "n"), "");
  EXPECT_EQ(reply_text(nlohmann::json::array(), "body"), "");
}

TEST_F(InitiativeText, ClockLabelsInLocalTime) {
  EXPECT_EQ(clock_label(1730484000000), "2:00 PM");
  EXPECT_EQ(when_label(1730484000000), "Fri 1 Nov, 2:00 PM");
  // After the change to standard time.
  EXPECT_EQ(when_label(1730732400000), "Mon 4 Nov, 10:00 AM");
}

TEST_F(InitiativeText, MailSubjectAndSender) {
  struct SubjectCase {
    std::string mail;
    std::optional<std::string> subject;
  } subjects[] = {
      {"From: a@b.c\r\nSubject:  Q3 figures \r\n\r\nbody", "Q3 figures"},
      {"Subject:   \nSubject: second", std::nullopt},  // the first such line decides
      {"subject: lower", std::nullopt},
      {" Subject: indented", std::nullopt},
      {"Subject:", std::nullopt},
  };
  for (const auto& c : subjects) EXPECT_EQ(mail_subject(c.mail), c.subject) << c.mail;

  struct SenderCase {
    std::string mail;
    std::optional<std::pair<std::string, std::string>> sender;
  } senders[] = {
      {"From: \"Mira Shah\" <mira@shah.io>\nTo: me", std::pair<std::string, std::string>{"Mira Shah", "mira@shah.io"}},
      {"From: mira@shah.io", std::pair<std::string, std::string>{"", "mira@shah.io"}},
      {"From:From: Ann <ann@x.io>>", std::pair<std::string, std::string>{"Ann", "ann@x.io"}},
      {"From: Mira\nFrom: m@x.io", std::nullopt},  // later lines never count
      {"from: m@x.io", std::nullopt},
      {" From: m@x.io", std::nullopt},
  };
  for (const auto& c : senders) {
    auto got = mail_sender(c.mail);
    ASSERT_EQ(got.has_value(), c.sender.has_value()) << c.mail;
    if (got) {
      EXPECT_EQ(std::make_pair(got->name, got->address), *c.sender) << c.mail;
    }
  }
}

TEST_F(InitiativeText, AttendeeLines) {
  auto got = attendee_list(
      "Mira Shah <Mira@Shah.IO> (accepted)\n"
      "<raj@ex.com>\n"
      "Me Myself <me@ex.com> (self)\n"
      "Lee <lee@ex.com> (declined)\n"
      "Room 4 <c_123@resource.calendar.google.com>\n"
      "  \n"
      "Solo Name\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "Mira Shah");
  EXPECT_EQ(got[0].address, "mira@shah.io");
  EXPECT_EQ(got[1].name, "raj");
  EXPECT_EQ(got[1].address, "raj@ex.com");
  EXPECT_EQ(got[2].name, "Solo Name");
  EXPECT_EQ(got[2].address, std::nullopt);
}

TEST_F(InitiativeText, PageLinksAndWords) {
  EXPECT_EQ(web_url("https://web.whatsapp.com/"), "https://web.whatsapp.com/");
  EXPECT_EQ(web_url("http://intranet/chat"), "http://intranet/chat");
  for (const char* bad : {"ftp://x.io", "javascript:alert(1)", "HTTPS://x.io", " https://x.io", ""})
    EXPECT_EQ(web_url(bad), std::nullopt) << bad;
  // A ")" would end the Markdown link early.
  EXPECT_EQ(link_target("https://x.io/a)(b"), "https://x.io/a%29(b");

  EXPECT_EQ(their_words("  \"A12: I'll send the figures.\" "), "I'll send the figures.");
  EXPECT_EQ(their_words("AB12: keep"), "AB12: keep");
  EXPECT_EQ(their_words("Note: keep"), "Note: keep");
  EXPECT_EQ(their_words("A1234: keep"), "A1234: keep");
  EXPECT_EQ(their_words(std::nullopt), "");

  EXPECT_EQ(chat_app_label(std::string_view(" whatsapp "), "Google Chrome"), "WhatsApp");
  EXPECT_EQ(chat_app_label(std::nullopt, "microsoft teams"), "Microsoft Teams");
  EXPECT_EQ(chat_app_label(std::nullopt, "Notes"), std::nullopt);
  EXPECT_TRUE(is_mail_client(" Superhuman "));
  EXPECT_FALSE(is_mail_client("Mailbox"));

  EXPECT_EQ(meeting_brief::invitees_from_booking("Invitee: Mira Shah\nInvitee Email: <Mira@Shah.io>,", "mira shah"),
            "mira@shah.io");
  EXPECT_EQ(meeting_brief::invitees_from_booking("Invitee: Mira Shah" + std::string(41, ' ') + "Invitee email: m@s.io",
                                                 "Mira Shah"),
            std::nullopt);
  EXPECT_EQ(meeting_brief::invitees_from_booking("Invitee: Mira Shah invitee email: nobody", "Mira Shah"), std::nullopt);

  EXPECT_EQ(offers_text({"A"}), "A");
  EXPECT_EQ(offers_text({"A", "B"}), "A or B");
  EXPECT_EQ(offers_text({"A", "B", "C"}), "A, B or C");
}

TEST_F(InitiativeText, BriefTitleNamesTheDay) {
  const int64_t now = 1730469600000;  // Fri 1 Nov 10:00
  EXPECT_EQ(brief_title(std::string_view("Mira"), now + 3'600'000, now), "Brief for today\u2019s call with Mira");
  EXPECT_EQ(brief_title(std::string_view("Mira"), now + 86'400'000, now), "Brief for tomorrow\u2019s call with Mira");
  EXPECT_EQ(brief_title(std::string_view("Mira"), 1730732400000, now), "Brief for Monday\u2019s call with Mira");
  EXPECT_EQ(brief_title(std::nullopt, now, now), "Brief for your next call");
}

// ---- Free half-hours ----

constexpr int64_t kFri14 = 1730484000000;   // Fri 1 Nov 2024, 2:00 PM EDT
constexpr int64_t kFri10 = 1730469600000;   // Fri 1 Nov, 10:00 AM EDT
constexpr int64_t kMon10 = 1730732400000;   // Mon 4 Nov, 10:00 AM EST (after the change)
constexpr int64_t kTueEarly = 1730206800000;  // Tue 29 Oct, 9:00 AM
constexpr int64_t kHalf = 1'800'000, kHour = 3'600'000;

TEST_F(InitiativeText, FreeSlotsNearestFirstAnHourApart) {
  // ±30 minutes allowed; the two at exactly 30 minutes are an hour apart.
  EXPECT_EQ(free_slots(kFri14, kTueEarly, {}), (std::vector<int64_t>{kFri14 - 90 * 60'000, kFri14 - kHalf, kFri14 + kHalf}));
  // An invite at a quarter past: the candidates 15 minutes away are not allowed.
  const int64_t quarter = kFri14 - 45 * 60'000;  // 1:15 PM
  auto got = free_slots(quarter, kTueEarly, {});
  for (int64_t c : got) EXPECT_GE(c > quarter ? c - quarter : quarter - c, kHalf);
  EXPECT_EQ(got, (std::vector<int64_t>{kFri14 - 2 * kHour - kHalf, kFri14 - kHour - kHalf, kFri14}));
  // A busy span ending exactly at a start does not block it.
  EXPECT_EQ(free_slots(kFri14, kTueEarly, {{kFri10, kFri14 - kHalf}, {kFri14 + kHalf + kHalf, kFri14 + 5 * kHour}}),
            (std::vector<int64_t>{kFri14 - kHalf, kFri14 + kHalf, kMon10}));
  // At least two hours from now.
  EXPECT_EQ(free_slots(kFri14, kFri14 - 2 * kHour - kHalf, {}), (std::vector<int64_t>{kFri14 - kHalf, kFri14 + kHalf, kFri14 + kHalf + kHour}));
}

TEST_F(InitiativeText, FreeSlotsSkipWeekendsAcrossTheChange) {
  // Friday invite, Friday fully busy: Friday to Monday looked at, the
  // weekend skipped, Monday in standard time.
  EXPECT_EQ(free_slots(kFri14, kTueEarly, {{kFri10 - kHour, kFri10 + 9 * kHour}}),
            (std::vector<int64_t>{kMon10, kMon10 + kHour, kMon10 + 2 * kHour}));
  // Saturday invite: only Monday and Tuesday times.
  const int64_t sat11 = 1730559600000;
  auto got = free_slots(sat11, kTueEarly, {});
  ASSERT_EQ(got.size(), 3u);
  for (int64_t c : got) {
    time_t secs = c / 1000;
    struct tm local {};
    localtime_r(&secs, &local);
    EXPECT_TRUE(local.tm_wday == 1 || local.tm_wday == 2) << c;
  }
  EXPECT_EQ(got.front(), kMon10);
}

TEST_F(InitiativeText, FreeSlotsSkipRepeatedAndMissingWallTimes) {
  // A zone whose clocks go back at noon on the first Monday of November
  // (11:00 to 11:59 happen twice) and forward at noon on the second Monday
  // of March (12:00 to 12:59 never happen).
  pin("XST5XDT,M3.2.1/12,M11.1.1/12");
  auto at = [](timeref::Date d, uint32_t h, uint32_t m) { return *timeref::local_time_on(d, h, m); };
  const timeref::Date mon{2024, 11, 4}, thu{2024, 11, 7};
  // The earlier instant of a repeated time comes back.
  EXPECT_EQ(at(mon, 12, 0) - at(mon, 11, 0), 2 * kHour);
  // Everything busy but the Monday morning.
  std::vector<Span> busy = {{at(mon, 9, 0), at(mon, 10, 30)}, {at(mon, 12, 0), at(thu, 19, 0)}};
  EXPECT_EQ(free_slots(at(mon, 15, 0), at(mon, 15, 0) - 30 * 86'400'000LL, busy),
            (std::vector<int64_t>{at(mon, 10, 30)}));
  // The March gap: no slot at 12:00 or 12:30 that day.
  const timeref::Date march{2024, 3, 11};
  EXPECT_EQ(timeref::local_time_on(march, 12, 0), std::nullopt);
  std::vector<Span> busy_march = {{at(march, 9, 0), at(march, 11, 30)}, {at(march, 13, 0), at({2024, 3, 14}, 19, 0)}};
  EXPECT_EQ(free_slots(at(march, 16, 0), at(march, 9, 0) - 86'400'000LL, busy_march),
            (std::vector<int64_t>{at(march, 11, 30)}));
}

}  // namespace
