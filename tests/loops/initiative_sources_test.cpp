// Where the initiative looks a person up: their chats and mail, their
// address in the call's calendar entry, bookings, captured booking pages
// and contacts; and the brief filed before a call.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "loops/initiative.h"
#include "loops_fixture.h"
#include "storage/events/events.h"
#include "storage/google/google.h"

namespace {

constexpr int64_t kNow = 1730206800000;  // Tue 29 Oct 2024, 13:00 UTC
constexpr int64_t kHour = 3'600'000;

class InitiativeSources : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    clock.set_now_ms(kNow);
  }
  void TearDown() override {
    LoopsAppTest::TearDown();
    unsetenv("TZ");
    tzset();
  }
  void conversation(const std::string& id, const std::string& app, const std::string& title, int64_t last,
                    bool group = false, const std::string& url = "NULL") {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, url, is_group, created_at, updated_at, "
                     "last_message_at) VALUES ('{0}', '{1}', '{0}', '{2}', {3}, {4}, {5}, {5}, {5})",
                     id, app, title, url, group ? 1 : 0, last));
  }
  void calendar(const std::string& attendees) {
    storage::google::GcalEvent e;
    e.id = "primary|call";
    e.calendar_id = "primary";
    e.title = "Sync";
    e.start_ms = kNow - kHour;
    e.end_ms = kNow + kHour;
    e.attendees = attendees;
    e.meet_link = "https://meet.google.com/abc-defg-hij";
    storage::upsert_gcal_event(s, e);
  }
};

TEST_F(InitiativeSources, ChatsAndMailNewestFirst) {
  EXPECT_TRUE(initiative::channels_with(s, "Mira Shah", std::nullopt, 0).empty());
  EXPECT_EQ(initiative::render_channels({}), "");
  conversation("g", "WhatsApp", "Mira Shah", kNow, true);  // a group: skipped, not counted
  for (int i = 1; i <= 4; ++i) conversation(fmt::format("c{}", i), "Slack", "Mira Shah", kNow - i * kHour);
  conversation("w", "Google Chrome", "Mira Shah", kNow - 10 * kHour, false, "'https://web.whatsapp.com/'");
  // Only the three most recently active chats; an address without "@" adds no mail.
  auto got = initiative::channels_with(s, "Mira Shah", std::string_view("mira"), 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].id, "c3");
  EXPECT_EQ(got[0].open_app, "Slack");
  // A mail nobody captured: one channel with no lines, after every chat.
  got = initiative::channels_with(s, "Mira Shah", std::string_view("mira@shah.io"), 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].id, "mail");
  EXPECT_EQ(got[3].last_at, 0);
  EXPECT_EQ(next_step::describe_channel(got[3]), "[mail] Email with mira@shah.io (nothing yet)\n  (no messages read)");
  EXPECT_EQ(next_step::describe_channel(got[0]),
            "[c1] Slack chat \"Mira Shah\" (last message Tue 29 Oct, 12:00 PM)\n  (no messages read)");
}

TEST_F(InitiativeSources, AWebChatTakesItsAppFromTheHost) {
  conversation("w", "Google Chrome", "Mira Shah", kNow, false, "'https://web.whatsapp.com/'");
  auto got = initiative::channels_with(s, "Mira Shah", std::nullopt, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app, "WhatsApp");
  EXPECT_EQ(got[0].url, "https://web.whatsapp.com/");
  EXPECT_EQ(got[0].open_app, std::nullopt);
}

TEST_F(InitiativeSources, AddressLookupOrder) {
  EXPECT_EQ(initiative::email_address_for(s, "   ", std::nullopt, kNow), std::nullopt);
  storage::upsert_gcontact(s, "people/1", "Mira Shah", "mira@contacts.io", "", "", "", "", false);
  EXPECT_EQ(initiative::email_address_for(s, "Mira Shah", std::nullopt, kNow), "mira@contacts.io");
  // A booking page captured on screen comes before the contacts.
  const std::string page = "New event\nInvitee: Mira Shah\nInvitee Email: mira@booked.io\n";
  storage::insert_event(s, "Google Chrome", std::nullopt, std::string_view("Booked"), "screen", page, "h1",
                        static_cast<int64_t>(page.size()), 0, 0, 0.5);
  EXPECT_EQ(initiative::email_address_for(s, "Mira Shah", std::nullopt, kNow), "mira@booked.io");
  // Bookings come before captures.
  exec("INSERT INTO calendly_bookings (uri, invitee, email, event_name, start_ts, status, updated_at) VALUES "
       "('u1', 'mira shah', 'mira@calendly.io', 'Intro', 5, 'active', 5)");
  EXPECT_EQ(initiative::email_address_for(s, "Mira Shah", std::nullopt, kNow), "mira@calendly.io");
  // The call's calendar entry first: the first attendee with that first
  // name decides, even without an address.
  calendar("Mira Shah <Mira@Cal.io> (accepted)\nMe <me@x.io> (self)");
  EXPECT_EQ(initiative::email_address_for(s, "mira", std::nullopt, kNow), "mira@cal.io");
  calendar("Mira\nMira Shah <mira@cal.io>");
  EXPECT_EQ(initiative::email_address_for(s, "Mira Shah", std::nullopt, kNow), "mira@calendly.io");
  // Captured pages need a name of three bytes or more.
  EXPECT_EQ(initiative::email_from_captures(s, "Mi"), std::nullopt);
}

TEST_F(InitiativeSources, TheBriefIsFiledOnce) {
  initiative::offer_call_brief(app, s, "loop1", std::nullopt, kNow + kHour, std::nullopt);
  auto item = storage::ready_by_key(s, "brief:loop1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Brief for your next call");
  EXPECT_EQ(item->source, "meet");
  EXPECT_EQ(item->chat_id, std::nullopt);
  EXPECT_EQ(emitted("ready-changed").size(), 1u);
  EXPECT_TRUE(emitted("notch-notify").empty());
  initiative::offer_call_brief(app, s, "loop1", std::string_view("Ann"), kNow + kHour, std::string_view("chat"));
  EXPECT_EQ(storage::ready_by_key(s, "brief:loop1")->title, "Brief for your next call");
  EXPECT_EQ(emitted("ready-changed").size(), 1u);
}

}  // namespace
