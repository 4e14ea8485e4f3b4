// The table of app names: Linux names (accessibility name, WM_CLASS, desktop
// id) find the canonical app, exactly but for case, and nothing else does.
#include <gtest/gtest.h>

#include <optional>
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
      {"thunderbird-default", "Mail"},         // Debian's WM_CLASS and startup class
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

// LibreOffice runs its word processor, spreadsheet and presentations in
// one process: a window's class names the app; the suite's own names stand
// for the word processor. Apps that show no accessibility tree say so.
TEST(AppNames, OneProcessSeveralAppsAndAppsWithNoTree) {
  struct Case {
    const char* name;
    std::optional<std::string_view> window_class;
    const char* app_name;
    const char* canonical;
    std::optional<std::string_view> title = std::nullopt;
  } cases[] = {
      {"soffice", "libreoffice-writer", "LibreOffice Writer", "Pages"},
      {"soffice", "libreoffice-calc", "LibreOffice Calc", "Numbers"},
      {"soffice", "libreoffice-impress", "LibreOffice Impress", "Keynote"},
      {"soffice", "libreoffice-startcenter", "LibreOffice Writer", "Pages"},
      {"soffice", std::nullopt, "soffice", "Pages"},
      {"soffice", "an-unknown-class", "soffice", "Pages"},
      // A window read before it has its own class: its title names the app.
      {"soffice", "libreoffice-startcenter", "LibreOffice Calc", "Numbers", "Untitled 1 - LibreOffice Calc"},
      {"soffice", std::nullopt, "LibreOffice Impress", "Keynote", "Untitled 1 - LibreOffice Impress"},
      {"soffice", "libreoffice-calc", "LibreOffice Calc", "Numbers", "LibreOffice"},
      // A document named like an app is no app's title.
      {"soffice", "libreoffice-writer", "LibreOffice Writer", "Pages", "Notes - LibreOffice Calc.odt - LibreOffice Writer"},
      {"soffice", "libreoffice-writer", "LibreOffice Writer", "Pages", "Notes - gedit"},
      // Other apps keep their own name whatever their class.
      {"gedit", "libreoffice-calc", "gedit", "TextEdit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.window_class.value_or("-")));
    const auto got = app_names::app_name(c.name, c.window_class, c.title);
    EXPECT_EQ(got, c.app_name);
    EXPECT_TRUE(app_names::is(got, c.canonical));
  }
  EXPECT_EQ(app_names::kind_of("org.libreoffice.LibreOffice.calc"), app_names::Kind::Documents);
  // A window first named for the suite's word processor is the app whose
  // document it shows; every other app keeps its name.
  const struct {
    const char* name;
    const char* role;
    const char* want;
  } shown[] = {
      {"LibreOffice Writer", "AXDocumentSpreadsheet", "LibreOffice Calc"},
      {"soffice", "AXDocumentPresentation", "LibreOffice Impress"},
      {"LibreOffice Writer", "AXDocumentText", "LibreOffice Writer"},
      {"LibreOffice Calc", "AXDocumentPresentation", "LibreOffice Calc"},
      {"Gnumeric", "AXDocumentSpreadsheet", "Gnumeric"},
  };
  for (const auto& c : shown) EXPECT_EQ(app_names::office_app_of(c.name, c.role), c.want) << c.name << " " << c.role;
  for (const char* none : {"xterm", "XTerm", "UXTerm", "URxvt"}) EXPECT_FALSE(app_names::readable(none)) << none;
  for (const char* some : {"xfce4-terminal", "gnome-terminal-server", "gedit", "soffice", "xterminal"})
    EXPECT_TRUE(app_names::readable(some)) << some;
  EXPECT_TRUE(app_names::is("xterm", "Terminal"));
  EXPECT_TRUE(app_names::is("mate-terminal", "Terminal"));
  // The chat and mail clients a Linux desktop runs, by the accessibility
  // and class names they show on the desktop.
  for (const char* chat : {"Pidgin", "pidgin", "Dino", "im.dino.Dino", "dino-im", "hexchat", "HexChat", "polari",
                           "org.gnome.Polari", "quassel", "konversation", "org.kde.konversation", "gajim",
                           "org.gajim.Gajim"})
    EXPECT_EQ(app_names::kind_of(chat), app_names::Kind::Chat) << chat;
  for (const char* mail : {"claws-mail", "Claws-mail", "sylpheed", "Sylpheed", "balsa", "org.desktop.Balsa", "kmail2"})
    EXPECT_TRUE(app_names::is(mail, "Mail")) << mail;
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
