// The table of app names: Linux names (accessibility name, WM_CLASS, desktop
// id) find the canonical app, exactly but for case, and nothing else does.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/app_names.h"
#include "core/text.h"

namespace {

TEST(AppNames, LinuxNamesFindTheirCanonicalApp) {
  struct Case {
    const char* name;
    const char* canonical;  // nullptr: not in the table
  } cases[] = {
      {"Thunderbird", "Mail"},
      {"thunderbird", "Mail"},                 // WM_CLASS instance
      {"org.mozilla.Thunderbird", "Mail"},     // desktop id
      {"Evolution", "Mail"},
      {"geary", "Mail"},
      {"Mail", "Mail"},
      {"MAIL", "Mail"},
      {"Passwords and Keys", "Keychain Access"},
      {"seahorse", "Keychain Access"},
      {"Navigator", "Firefox"},                // Firefox's WM_CLASS instance
      {"Firefox-esr", "Firefox"},              // its class
      {"Epiphany", "GNOME Web"},
      {"chromium-browser", "Chromium"},
      {"org.gnome.Nautilus", "Finder"},
      {"Files", "Finder"},
      {"gnome-terminal-server", "Terminal"},
      {"TelegramDesktop", "Telegram"},
      {"teams-for-linux", "Microsoft Teams"},
      {"signal-desktop", "Signal"},
      {"zoom", "zoom.us"},
      {"im.riot.Riot", "Element"},
      {"LibreOffice Writer", "Pages"},
      {"gcr-prompter", "SecurityAgent"},
      {"Messages", "Messages"},
      // Exact names only: no trimming, no parts of names.
      {" Thunderbird", nullptr},
      {"Thunderbird Daily", nullptr},
      {"Mozilla", nullptr},
      {"", nullptr},
      {"Marco", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = app_names::canonical(c.name);
    if (!c.canonical) {
      EXPECT_FALSE(got) << *got;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.canonical);
    EXPECT_TRUE(app_names::is(c.name, c.canonical));
  }
  EXPECT_FALSE(app_names::is("Thunderbird", "Messages"));
  EXPECT_FALSE(app_names::is("Seahorse", "1Password"));
  // An app the table lacks is still itself.
  EXPECT_TRUE(app_names::is("superhuman", "Superhuman"));
  EXPECT_FALSE(app_names::is("Superhuman", "Mail"));

  constexpr std::string_view kList[] = {"Slack", "Mail", "zoom.us"};
  EXPECT_EQ(app_names::among("Geary", kList), "Mail");
  EXPECT_EQ(app_names::among("SLACK", kList), "Slack");
  EXPECT_FALSE(app_names::among("Messages", kList));
}

// Each name belongs to one app, or a lookup would depend on the row order.
TEST(AppNames, NoNameBelongsToTwoApps) {
  std::set<std::string> seen;
  for (const auto& a : app_names::table()) {
    EXPECT_TRUE(seen.insert(text::to_lower(a.canonical)).second) << a.canonical;
    for (auto n : a.linux_names) EXPECT_TRUE(seen.insert(text::to_lower(n)).second) << n;
  }
  const auto mail = app_names::names_of("Mail");
  EXPECT_EQ(mail.front(), "Mail");
  EXPECT_TRUE(std::find(mail.begin(), mail.end(), "Thunderbird") != mail.end());
  EXPECT_EQ(app_names::names_of("Messages").size(), 1u);
  EXPECT_EQ(app_names::kind_of("Epiphany"), app_names::Kind::Browser);
}

}  // namespace
