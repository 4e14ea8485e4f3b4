// Banners as captured events on a real store: who sent them, the thread
// they name, the reading choice, the seen list, the guard and the switch,
// and what one Notify call becomes.
#include <gtest/gtest.h>

#include "capture/banners.h"
#include "loops/loops_fixture.h"
#include "storage/conversations/conversations.h"

namespace {

using notifications::Banner;

Banner banner(std::string app, std::string title, std::string subtitle, std::string body) {
  Banner b{"", std::move(app), std::move(title), std::move(subtitle), std::move(body), false};
  b.has_body_part = !b.body.empty();
  b.key = b.app + "|" + b.title + "|" + b.subtitle + "|" + b.body;
  return b;
}

class Banners : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    set_guard(guard::GuardState::Active);
  }
  // The stored "notification" events: window title and content.
  std::string stored() {
    return one("SELECT group_concat(window_title || ' = ' || content, ' / ') FROM "
               "(SELECT * FROM events WHERE source_type = 'notification' ORDER BY id)");
  }
  void poll(const std::vector<Banner>& banners) { notifications::poll_banners(app, banners, seen, clock.now_ms()); }
  std::string last_thread() {
    auto logs = emitted("capture-log");
    if (logs.empty()) return "<none>";
    return nlohmann::json::parse(logs.back())["thread_title"].get<std::string>();
  }
  notifications::SeenList seen;
};

TEST_F(Banners, SendersAndThreads) {
  struct Case {
    Banner in;
    const char* stored;  // window title = content; "NULL" when skipped
    const char* thread;  // the capture log's thread title
  };
  const Case cases[] = {
      {banner("WhatsApp", "Ana", "", "Lunch at 1?"), "Ana = Ana: Lunch at 1?", "Ana"},
      {banner("WhatsApp", "WhatsApp", "Ana", "Lunch at 2?"), "Ana = Ana: Lunch at 2?", "Ana"},
      {banner("Slack", "Ana in #design", "", "Mock-ups are up"), "Ana = Ana: Mock-ups are up", "#design"},
      {banner("Discord", "Bo (#general...)", "", "gg"), "Bo = Bo: gg", "#general"},
      {banner("WhatsApp", "Ana", "Family", "see you"), "Ana = Ana: see you", "Family"},
      {banner("Spotify", "Now playing", "", "A song"), "NULL", ""},
      {banner("Slack", "password reset", "", "code 1234"), "NULL", ""},
      {banner("Slack", "Ana", "", "   "), "NULL", ""},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM events");
    clear_events();
    poll({c.in});
    EXPECT_EQ(stored(), c.stored) << c.in.key;
    if (std::string(c.stored) != "NULL") { EXPECT_EQ(last_thread(), c.thread) << c.in.key; }
  }
}

TEST_F(Banners, SeenForTwoMinutesThenARecapture) {
  const Banner b = banner("WhatsApp", "Ana", "", "Lunch at 1?");
  auto rows = [&] {
    return one("SELECT count(*) || ' ' || recapture_count FROM events WHERE source_type = 'notification'");
  };
  poll({b});
  const std::string first = rows();
  clock.advance_ms(1000);
  poll({b});
  EXPECT_EQ(rows(), first);
  clock.advance_ms(119'000);
  poll({b});
  EXPECT_EQ(rows(), "1 " + std::to_string(std::stoi(first.substr(2)) + 1));
  EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE kind = 'embed_event'"), "1");
}

TEST_F(Banners, GuardSwitchAndReadingChoice) {
  const Banner wa = banner("WhatsApp", "Ana", "", "hi");
  struct Case {
    std::function<void()> set;
    bool read;
  };
  const Case cases[] = {
      {[&] { set_guard(guard::GuardState::Paused); }, false},
      {[&] { set_guard(guard::GuardState::Blinded); }, false},
      {[&] { s.set_string_setting("notification_capture_enabled", "false"); }, false},
      {[&] { s.set_string_setting("notification_capture_enabled", "true"); }, true},
      {[&] { s.set_string_setting("reading_opt_in", "true"); s.set_string_setting("read_apps", R"(["slack"])"); },
       false},
      {[&] {
         s.set_string_setting("reading_opt_in", "true");
         s.set_string_setting("read_apps", R"(["Slack"])");
         s.set_string_setting("read_sites", R"(["https://www.whatsapp.com/"])");
       },
       true},
      {[&] { s.set_string_setting("reading_opt_in", "true"); s.set_string_setting("read_apps", R"(["WHATSAPP"])"); },
       true},
      {[&] { s.set_string_setting("read_all_apps", "true"); s.set_string_setting("read_apps", "not a list"); }, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    exec("DELETE FROM events");
    exec("DELETE FROM settings WHERE key IN ('reading_opt_in', 'read_apps', 'read_sites', 'read_all_apps', "
         "'notification_capture_enabled')");
    set_guard(guard::GuardState::Active);
    notifications::SeenList fresh;
    c.set();
    notifications::poll_banners(app, {wa}, fresh, clock.now_ms());
    EXPECT_EQ(one("SELECT count(*) FROM events") == "1", c.read) << "case " << i;
    ++i;
  }
}

TEST(BannerRules, ReplyPrefixesLettersAndLists) {
  EXPECT_EQ(notifications::strip_reply_prefix("Mentioned you – #launch"), "#launch");
  EXPECT_EQ(notifications::strip_reply_prefix("Replied to you - #ops "), "#ops");
  EXPECT_EQ(notifications::strip_reply_prefix("Mentioned you"), "Mentioned you");
  EXPECT_EQ(notifications::strip_reply_prefix("Mentioned you in #x"), "Mentioned you in #x");
  EXPECT_EQ(notifications::letters_only("Ça va, Ana? 2x!"), "çavaana2x");
  EXPECT_TRUE(notifications::app_in_list("https://web.whatsapp.com/", {"whatsapp.com"}));
  EXPECT_FALSE(notifications::app_in_list("notwhatsapp.com", {"whatsapp.com"}));
  EXPECT_FALSE(notifications::app_in_list("", {"whatsapp.com"}));
  EXPECT_EQ(notifications::messaging_app("Outlook Calendar"), "Mail");
  EXPECT_EQ(notifications::messaging_app("Microsoft Teams"), "Microsoft Teams");
  EXPECT_EQ(notifications::messaging_app("Firefox"), std::nullopt);
}

TEST(BannerRules, OneNotifyCall) {
  auto b = notifications::banner_from_notify("Chromium", "Ana", "web.whatsapp.com\n<b>can</b> you &amp; Bo come?", "");
  EXPECT_EQ(b.app, "Chromium");
  EXPECT_EQ(b.title, "Ana");
  EXPECT_EQ(b.subtitle, "web.whatsapp.com");
  EXPECT_EQ(b.body, "can you & Bo come?");
  EXPECT_TRUE(b.has_body_part);
  auto plain = notifications::banner_from_notify("", "Ana", "web.whatsapp.com", "org.example.WhatsApp");
  EXPECT_EQ(plain.app, "org.example.WhatsApp");
  EXPECT_EQ(plain.subtitle, "");  // one line: no host split, and not a browser
  EXPECT_EQ(plain.body, "web.whatsapp.com");
  auto slack = notifications::banner_from_notify("Slack", "Ana in #design", "<a href=\"x\">link</a> <img src=\"y\"/>",
                                                 "");
  EXPECT_EQ(slack.body, "link ");
  EXPECT_NE(slack.key, b.key);
  EXPECT_EQ(slack.key, notifications::banner_from_notify("Slack", "Ana in #design",
                                                         "<a href=\"x\">link</a> <img src=\"y\"/>", "")
                           .key);
}

}  // namespace
