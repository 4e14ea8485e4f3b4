// The reading choice commands over a real database: the listing of apps and
// sites before and after a choice, saving a choice, the two switches, and
// reading the app in front once or always.
#include "commands/reading.h"

#include "capture/capture.h"
#include "capture/reading.h"
#include "core/clock.h"
#include "core/log.h"
#include "storage/events/events.h"
#include "storage/privacy/privacy.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'700'000'000'000;

struct Site {
  const char* id;
  const char* label;
  bool scanned;
};
// The sites every listing starts with.
const Site kKnownSites[] = {
    {"mail.google.com", "Gmail", true},
    {"calendar.google.com", "Google Calendar", false},
    {"web.whatsapp.com", "WhatsApp Web", true},
    {"app.slack.com", "Slack", true},
    {"linkedin.com", "LinkedIn", true},
    {"x.com", "X", false},
    {"meet.google.com", "Google Meet", false},
    {"zoom.us", "Zoom", false},
    {"teams.microsoft.com", "Microsoft Teams", true},
    {"teams.live.com", "Microsoft Teams", true},
};

std::string item(std::string_view id, std::string_view label, bool on, bool used, bool scanned) {
  return fmt::format(R"({{"id":"{}","label":"{}","on":{},"used":{},"scanned":{}}})", id, label, on, used, scanned);
}

struct Reading : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  testsupport::TempHome home;

  Reading() {
    vclock::install(&clock);
    setenv("XDG_DATA_DIRS", (home.root() / "sys").c_str(), 1);
    commands::register_reading(reg);
  }
  ~Reading() override { vclock::install(nullptr); }

  std::string text(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.message();
    return r.text;
  }
  void capture(const std::string& app_name, int times = 1, std::optional<std::string> page = std::nullopt) {
    static int n = 0;
    for (int i = 0; i < times; ++i) {
      ++n;
      auto [re, id] = storage::insert_event(*db, app_name, std::nullopt, std::nullopt, "ax", fmt::format("text {}", n),
                                       fmt::format("h{}", n), 6, 0, 0, 0.5);
      if (page) storage::set_event_page_url(*db, id, *page);
    }
  }
  void installed(const std::string& id) {
    testsupport::write_file(home.root() / ".local/share/applications" / (id + ".desktop"),
                            "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + id + "\n");
  }
  json setting(const std::string& key) { return json::parse(db->get_string_setting(key).value_or("null")); }
  void in_front(capture::ReadingNow now) { capture::set_reading_now(app, now); }
};

TEST_F(Reading, FreshInstallOffersTheWellKnownSites) {
  std::string sites;
  for (const auto& s : kKnownSites) sites += (sites.empty() ? "" : ",") + item(s.id, s.label, true, false, s.scanned);
  EXPECT_EQ(text("reading_choice"),
            R"({"chosen":false,"read_new_sites":true,"read_all_apps":false,"apps":[],"sites":[)" + sites + R"(],"not_on_bus":[],"restart_reads":false})");
  EXPECT_EQ(ok("reading_now"), nullptr);
}

TEST_F(Reading, ListsInstalledCapturedAndChosenAppsAndTheRecentSites) {
  installed("discord");
  installed("firefox");  // an installed browser is no work app; a captured one is listed
  capture("Slack", 3);
  capture("Finder", 2);
  capture("Quillet");
  capture("zoom.us");
  capture("Firefox", 1, "https://www.GitHub.com/org/repo");
  capture("Firefox", 1, "https://chase.com/accounts");  // never read, never offered
  capture("Firefox", 1, "https://mail.google.com/mail/u/0");
  storage::set_excluded_apps(*db, {"slack"});
  // Slack was chosen, then made private: it is not read, so never ticked.
  db->set_string_setting("read_apps", R"(["Notion", "discord", "Slack"])");

  json before = ok("reading_choice");
  EXPECT_EQ(before["chosen"], false);
  std::string apps = text("reading_choice");
  apps = apps.substr(apps.find(R"("apps":)"), apps.find(R"(,"sites":)") - apps.find(R"("apps":)"));
  EXPECT_EQ(apps, R"("apps":[)" + item("Discord", "Discord", true, false, true) + "," +
                      item("Firefox", "Firefox", true, true, false) + "," + item("Slack", "Slack", false, true, true) +
                      "," + item("Quillet", "Quillet", true, true, false) + "," +
                      item("zoom.us", "Zoom", true, true, true) + "," + item("Notion", "Notion", true, false, false) +
                      "]");
  std::vector<std::string> ids;
  for (const auto& s : before["sites"]) ids.push_back(s["id"]);
  ASSERT_EQ(ids.size(), 11u);
  EXPECT_EQ(ids.back(), "github.com");
  EXPECT_EQ(before["sites"][0]["used"], true);  // Gmail was read lately
  EXPECT_EQ(before["sites"][10]["used"], true);

  // With the choice made, only what it names is read; unticked sites stay off.
  db->set_bool_setting("reading_opt_in", true);
  db->set_bool_setting("read_new_sites", false);
  db->set_string_setting("read_sites", R"(["github.com"])");
  db->set_string_setting("off_sites", R"(["x.com"])");
  json after = ok("reading_choice");
  EXPECT_EQ(after["chosen"], true);
  EXPECT_EQ(after["read_new_sites"], false);
  std::map<std::string, bool> on;
  for (const auto& a : after["apps"]) on["app " + a["id"].get<std::string>()] = a["on"];
  for (const auto& s : after["sites"]) on[s["id"]] = s["on"];
  EXPECT_EQ(on, (std::map<std::string, bool>{{"app Discord", true},
                                              {"app Firefox", false},
                                              {"app Notion", true},
                                              {"app Quillet", false},
                                              {"app Slack", false},
                                              {"app zoom.us", false},
                                              {"app.slack.com", false},
                                              {"calendar.google.com", false},
                                              {"github.com", true},
                                              {"linkedin.com", false},
                                              {"mail.google.com", false},
                                              {"meet.google.com", false},
                                              {"teams.live.com", false},
                                              {"teams.microsoft.com", false},
                                              {"web.whatsapp.com", false},
                                              {"x.com", false},
                                              {"zoom.us", false}}));
  // New sites read again: all but the one turned off.
  db->set_bool_setting("read_new_sites", true);
  const auto choice = ok("reading_choice");
  for (const auto& s : choice["sites"]) EXPECT_EQ(s["on"], s["id"] != "x.com") << s["id"];
}

// An app whose messages the bus never gives says so beside its switch; the
// others carry no note.
TEST_F(Reading, AnAppWhoseMessagesCannotBeReadSaysSo) {
  capture("hexchat");
  capture("Pidgin");
  std::map<std::string, std::string> notes;
  const json choice = ok("reading_choice");
  for (const auto& a : choice["apps"]) notes[a["id"].get<std::string>()] = a.value("note", "");
  EXPECT_EQ(notes["hexchat"],
            "Nimbo cannot read HexChat's messages: its message view gives no text to assistive tools. Its channels, "
            "topics and names are read.");
  EXPECT_EQ(notes["Pidgin"], "");
}

// Mail is offered (and read until a choice is made) only once a mail app
// is installed: the calendar's alarm notifier a mail suite's data service
// leaves on a desktop without its mail app is none.
TEST_F(Reading, MailIsOfferedOnlyOnceAMailAppIsInstalled) {
  auto apps = [&] {
    std::map<std::string, bool> out;
    const json choice = ok("reading_choice");
    for (const auto& a : choice["apps"]) out[a["id"]] = a["on"];
    return out;
  };
  const auto system = home.root() / "sys/applications";
  testsupport::write_file(system / "org.gnome.Evolution-alarm-notify.desktop",
                          "[Desktop Entry]\nType=Application\nName=Evolution Alarm Notify\n"
                          "Exec=/usr/libexec/evolution-data-server/evolution-alarm-notify\nNoDisplay=true\n");
  EXPECT_EQ(apps(), (std::map<std::string, bool>{}));
  installed("thunderbird");
  EXPECT_EQ(apps(), (std::map<std::string, bool>{{"Mail", true}}));
}

TEST_F(Reading, SavingAChoiceCleansItAndTurnsTheUnchosenSitesOff) {
  vlog::Capture log;
  db->set_string_setting("off_sites", R"(["sub.github.com", "github.com.evil.example"])");
  EXPECT_EQ(ok("set_reading_choice", R"({"apps": [], "sites": []})"), nullptr);
  EXPECT_EQ(setting("read_apps"), json::array());
  EXPECT_EQ(setting("read_sites"), json::array());
  EXPECT_EQ(db->get_string_setting("reading_opt_in"), "true");
  json off = json::array({"sub.github.com", "github.com.evil.example"});
  for (const auto& s : kKnownSites) off.push_back(s.id);
  EXPECT_EQ(setting("off_sites"), off);

  EXPECT_EQ(ok("set_reading_choice", R"({"apps": ["Mail", " mail ", "", "Notion"],
                                         "sites": ["https://www.GitHub.com/x", "github.com", " ", "x.com",
                                                   "https://mail.google.com/mail"]})"),
            nullptr);
  EXPECT_EQ(setting("read_apps"), json::array({"Mail", "Notion"}));
  // Repeats are dropped as sent, before the reduction to hosts.
  EXPECT_EQ(setting("read_sites"), json::array({"github.com", "github.com", "x.com", "mail.google.com"}));
  // A chosen host takes its subdomains out of the off list, not look-alikes.
  json still_off = json::array({"github.com.evil.example"});
  for (const auto& s : kKnownSites)
    if (std::string_view(s.id) != "x.com" && std::string_view(s.id) != "mail.google.com") still_off.push_back(s.id);
  EXPECT_EQ(setting("off_sites"), still_off);
  EXPECT_EQ(log.text(), "[reading] 0 apps and 0 websites chosen\n[reading] 4 apps and 5 websites chosen\n");

  json listed = ok("reading_choice");
  EXPECT_EQ(listed["chosen"], true);
  for (const auto& s : listed["sites"])
    EXPECT_EQ(s["on"], s["id"] == "x.com" || s["id"] == "mail.google.com" || s["id"] == "github.com") << s["id"];
}

TEST_F(Reading, SwitchesStoreTheirRows) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* stored;
    const char* field;
    bool listed;
  };
  const Case cases[] = {
      {"set_read_all_apps", R"({"on": true})", "read_all_apps", "true", "read_all_apps", true},
      {"set_read_new_sites", R"({"on": false})", "read_new_sites", "false", "read_new_sites", false},
      {"set_read_all_apps", R"({"on": false})", "read_all_apps", "false", "read_all_apps", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(c.command, c.args), nullptr) << c.command;
    EXPECT_EQ(db->get_string_setting(c.key), c.stored);
    EXPECT_EQ(ok("reading_choice")[c.field], c.listed) << c.command << c.args;
  }
  // The all-apps switch alone puts a choice in force.
  db->set_bool_setting("read_all_apps", true);
  EXPECT_EQ(ok("reading_choice")["chosen"], true);

  struct Rejection {
    const char* command;
    const char* args;
    const char* text;
  };
  const Rejection rejections[] = {
      {"set_read_new_sites", R"({})",
       "invalid args `on` for command `set_read_new_sites`: command set_read_new_sites missing required key on"},
      {"set_reading_choice", R"({"apps": ["a"], "sites": "b"})",
       "invalid args `sites` for command `set_reading_choice`: invalid type: string \"b\", expected a sequence"},
      {"set_reading_choice", R"({"apps": [1], "sites": 2})",
       "invalid args `apps` for command `set_reading_choice`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& r : rejections) EXPECT_EQ(rejected(r.command, r.args), r.text);
}

TEST_F(Reading, NothingInFrontYet) {
  EXPECT_EQ(ok("reading_now"), nullptr);
  EXPECT_EQ(rejected("read_this_now"), "nothing in front yet");
  EXPECT_EQ(rejected("read_this_always"), "nothing in front yet");
}

TEST_F(Reading, ReadThisNowAllowsTheAppInFrontOnce) {
  vlog::Capture log;
  in_front({.app = "Slack", .source_app = "Slack", .why = "not chosen", .can_read = true, .can_always = true});
  EXPECT_EQ(text("reading_now"), R"({"app":"Slack","reading":false,"can_read":true,"can_always":true,"why":"not chosen"})");
  EXPECT_EQ(ok("read_this_now"), nullptr);
  EXPECT_TRUE(reading::allowed_once("Slack"));

  // A page is allowed by its site, which is what the capture loop looks up.
  in_front({.app = "GitHub", .source_app = "Firefox", .site = "github.com", .can_read = true});
  EXPECT_EQ(ok("read_this_now"), nullptr);
  EXPECT_TRUE(reading::allowed_once("github.com"));

  in_front({.app = "1Password", .source_app = "1Password", .why = "private"});
  EXPECT_EQ(rejected("read_this_now"), "1Password can't be read");
  // The line names the app as the page shows it, whatever the key.
  EXPECT_EQ(log.text(), "[reading] read now: Slack\n[reading] read now: GitHub\n");
}

TEST_F(Reading, ReadThisAlwaysAddsTheAppOrSiteInFront) {
  vlog::Capture log;
  storage::set_excluded_apps(*db, {"SLACK", "Mail"});
  in_front({.app = "Slack", .source_app = "Slack", .can_read = true, .can_always = true});

  // Before any choice: the app only leaves the excluded list.
  EXPECT_EQ(ok("read_this_always"), nullptr);
  EXPECT_EQ(storage::excluded_apps(*db), std::vector<std::string>{"Mail"});
  EXPECT_EQ(db->get_string_setting("read_apps"), std::nullopt);
  EXPECT_EQ(db->get_string_setting("reading_opt_in"), std::nullopt);

  // With a choice in force it joins the chosen apps.
  db->set_bool_setting("read_all_apps", true);
  db->set_string_setting("read_apps", R"(["Notion"])");
  EXPECT_EQ(ok("read_this_always"), nullptr);
  EXPECT_EQ(setting("read_apps"), json::array({"Notion", "Slack"}));
  EXPECT_EQ(db->get_string_setting("reading_opt_in"), "true");

  // A page adds its site, takes it out of the sites turned off, and its
  // browser leaves the excluded list and joins the apps with it.
  db->set_string_setting("off_sites", R"(["github.com", "x.com"])");
  storage::set_excluded_apps(*db, {"Firefox", "Mail"});
  in_front({.app = "GitHub", .source_app = "Firefox", .site = "github.com", .can_read = true, .can_always = true});
  EXPECT_EQ(ok("read_this_always"), nullptr);
  EXPECT_EQ(setting("read_sites"), json::array({"github.com"}));
  EXPECT_EQ(setting("off_sites"), json::array({"x.com"}));
  EXPECT_EQ(setting("read_apps"), json::array({"Notion", "Slack", "Firefox"}));
  EXPECT_EQ(storage::excluded_apps(*db), std::vector<std::string>{"Mail"});

  in_front({.app = "Mail", .source_app = "Mail", .can_read = true, .can_always = false});
  EXPECT_EQ(rejected("read_this_always"), "Mail can't be added to what Quillet reads");
  EXPECT_EQ(storage::excluded_apps(*db), std::vector<std::string>{"Mail"});
  EXPECT_EQ(log.text(), "[reading] always read: Slack\n[reading] always read: Slack\n[reading] always read: GitHub\n");
}

}  // namespace
