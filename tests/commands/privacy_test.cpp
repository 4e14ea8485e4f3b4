// The privacy guard and observation commands over a real database: their
// defaults, the guard's looks-away and pauses, the observation switch and
// the capture engine, excluded apps, the capture share, installed apps, the
// protected report, screen marks and what is in front.
#include "commands/privacy.h"

#include <algorithm>
#include <mutex>

#include "capture/capture.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "platform/atspi_memory.h"
#include "storage/events/events.h"
#include "memory/vector_store.h"
#include "storage/privacy/privacy.h"
#include "tests/app/child.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using command_test::json;
using storage_test::RawDb;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

vclock::ManualClock& test_clock() {
  // Outlives the capture loop, which may still read it while the shell goes.
  static vclock::ManualClock clock(kNow);
  return clock;
}

struct Privacy : command_test::CommandFixture {
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  std::shared_ptr<capture::CaptureEngine> engine =
      std::make_shared<capture::CaptureEngine>(std::make_shared<ax::MemoryTree>());
  testsupport::TempHome home;

  Privacy() {
    test_clock().set_now_ms(kNow);
    vclock::install(&test_clock());
    // The loop then idles on its own timer; there is no event thread.
    db->set_bool_setting("event_driven_capture_enabled", false);
    app.registry().manage(guard);
    app.registry().manage(engine);
    commands::register_privacy(reg);
    for (const char* e : {"guard-state", "notch-notify"}) record(e);
  }
  ~Privacy() override {
    engine->stop();
    vclock::install(nullptr);
  }

  // The reply's text as the page receives it, keys in their sent order.
  std::string text(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.message();
    return r.text;
  }
  guard::Effects fx() { return guard::storage_effects(*db, {}); }
  std::vector<std::string> rows(const std::string& sql) { return RawDb(dir / "vellory.db").rows(sql); }
  int64_t add_event(const std::string& app_name, int64_t ts, std::optional<std::string> title = std::nullopt,
                    std::optional<std::string> bundle = std::nullopt) {
    static int n = 0;
    ++n;
    auto [re, id] = storage::insert_event(*db, app_name, bundle ? std::optional<std::string_view>(*bundle) : std::nullopt,
                                     title ? std::optional<std::string_view>(*title) : std::nullopt, "ax",
                                     fmt::format("text {}", n), fmt::format("h{}", n), 6, 0, 0, 0.5);
    storage::set_event_time(*db, id, ts);
    return id;
  }
};

TEST_F(Privacy, FreshInstallDefaults) {
  setenv("XDG_DATA_DIRS", (home.root() / "none").c_str(), 1);
  EXPECT_EQ(ok("get_observation_state"), true);
  EXPECT_EQ(ok("get_observe_only_listed"), false);
  EXPECT_EQ(ok("get_guard_state"), "off");
  EXPECT_EQ(text("get_capture_sources"), R"({"excluded":[],"excluded_since":{},"apps":[]})");
  EXPECT_EQ(ok("known_apps"), json::array());
  EXPECT_EQ(ok("screen_now"), nullptr);
  EXPECT_EQ(text("protected_report"),
            fmt::format(R"({{"kinds":[],"recent":[],"blind_events":[],"events_in_window":0,"since":{}}})",
                        kNow - 7 * kDay));
  // Commands without arguments ignore what they are sent.
  EXPECT_EQ(ok("get_guard_state", R"({"on": 3, "extra": "x"})"), "off");
}

TEST_F(Privacy, BlindNowLooksAwayOnlyWhileWatching) {
  struct Case {
    const char* name;
    std::function<void(guard::PrivacyGuard&, const guard::Effects&)> prepare;
    const char* state_after;
    size_t blind_rows;
  };
  const Case cases[] = {
      {"off", [](auto&, auto&) {}, "off", 0},
      {"active", [](auto& g, auto& f) { g.activate(f); }, "blinded", 1},
      {"paused",
       [](auto& g, auto& f) {
         g.activate(f);
         g.pause(f);
       },
       "paused", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guard->switch_off(fx());
    RawDb(dir / "vellory.db").exec("DELETE FROM blind_events");
    c.prepare(*guard, fx());
    EXPECT_EQ(ok("blind_now"), nullptr);
    EXPECT_EQ(ok("get_guard_state"), c.state_after);
    EXPECT_EQ(rows("SELECT trigger_type || '|' || detail FROM blind_events").size(), c.blind_rows);
  }
}

TEST_F(Privacy, BlindNowTwiceRecordsOneLookAwayAndOneNotice) {
  // What the windows get, as text: the records keep their key order.
  std::mutex mu;
  std::vector<std::string> sent;
  app.set_event_sink([&](const std::string& event, const std::string& payload) {
    std::lock_guard lock(mu);
    if (event == "guard-state" || event == "notch-notify") sent.push_back(event + " " + payload);
  });
  guard->activate(fx());
  EXPECT_EQ(ok("blind_now"), nullptr);
  EXPECT_EQ(ok("blind_now"), nullptr);
  EXPECT_EQ(rows("SELECT trigger_type || '|' || detail FROM blind_events"),
            std::vector<std::string>{"manual|user-triggered"});
  auto notices = emitted("notch-notify");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["title"], "Nimbo looked away");
  EXPECT_EQ(notices[0]["body"], "That window looks sensitive (user-triggered)");
  auto states = emitted("guard-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], (json{{"state", "blinded"}, {"reason", "manual: user-triggered"}}));
  EXPECT_EQ(rows("SELECT kind FROM usage_marks"), std::vector<std::string>{"privacy_lookaway"});
  app.set_event_sink(nullptr);
  std::lock_guard lock(mu);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(guard-state {"state":"blinded","reason":"manual: user-triggered"})",
                      R"x(notch-notify {"kind":"guard","title":"Nimbo looked away","body":"That window looks sensitive (user-triggered)"})x"}));
}

TEST_F(Privacy, PauseHoldsUntilObservationIsSwitchedOff) {
  EXPECT_EQ(ok("pause_observation"), nullptr);  // off stays off
  EXPECT_EQ(ok("get_guard_state"), "off");
  EXPECT_TRUE(emitted("guard-state").empty());

  guard->activate(fx());
  EXPECT_EQ(ok("pause_observation"), nullptr);
  EXPECT_EQ(ok("get_guard_state"), "paused");
  EXPECT_EQ(emitted("guard-state").back(), (json{{"state", "paused"}, {"reason", nullptr}}));
  EXPECT_EQ(rows("SELECT kind FROM usage_marks"), std::vector<std::string>{"paused"});
  // The user's own pause: a look-away while paused does nothing.
  EXPECT_EQ(ok("blind_now"), nullptr);
  EXPECT_EQ(ok("get_guard_state"), "paused");

  EXPECT_EQ(ok("set_observation_state", R"({"on": false})"), nullptr);
  EXPECT_EQ(ok("get_guard_state"), "off");
}

TEST_F(Privacy, ObservationSwitchStartsAndStopsCapture) {
  vlog::Capture log;
  EXPECT_EQ(ok("set_observation_state", R"({"on": true})"), nullptr);
  EXPECT_TRUE(engine->running()->load());
  EXPECT_EQ(db->get_string_setting("observation_on"), "true");
  EXPECT_EQ(ok("get_guard_state"), "active");  // the engine's start lets the guard watch

  EXPECT_EQ(ok("set_observation_state", R"({"on": true})"), nullptr);  // already running: nothing new
  EXPECT_EQ(ok("set_observation_state", R"({"on": false})"), nullptr);
  EXPECT_FALSE(engine->running()->load());
  EXPECT_EQ(ok("get_guard_state"), "off");
  EXPECT_EQ(ok("get_observation_state"), false);
  EXPECT_EQ(emitted("guard-state").back(), (json{{"state", "off"}, {"reason", nullptr}}));

  const std::string db_file = (home.root() / ".local/share/Quillet/vellory.db").string();
  EXPECT_NE(log.text().find("[storage] set_observation_state(true) -- writing to " + db_file + "\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("[storage] set_observation_state(false) -- writing to " + db_file + "\n"),
            std::string::npos);
}

TEST_F(Privacy, ObserveOnlyListedStoresAndSays) {
  vlog::Capture log;
  EXPECT_EQ(ok("set_observe_only_listed", R"({"on": true})"), nullptr);
  EXPECT_EQ(db->get_string_setting("observe_only_listed"), "true");
  EXPECT_EQ(ok("get_observe_only_listed"), true);
  EXPECT_EQ(log.text(), "[capture] observe only the listed apps: true\n");
}

TEST_F(Privacy, ArgumentsAreCheckedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    const char* args;
    const char* rejection;
  };
  const Case cases[] = {
      {"set_observation_state", R"({"on": null})",
       "invalid args `on` for command `set_observation_state`: invalid type: null, expected a boolean"},
      {"set_observe_only_listed", R"({})",
       "invalid args `on` for command `set_observe_only_listed`: command set_observe_only_listed missing required "
       "key on"},
      {"set_app_excluded", R"({"appName": 5, "excluded": "yes"})",
       "invalid args `appName` for command `set_app_excluded`: invalid type: integer `5`, expected a string"},
      {"set_app_excluded", R"({"appName": "Slack"})",
       "invalid args `excluded` for command `set_app_excluded`: command set_app_excluded missing required key "
       "excluded"},
      {"protected_report", R"({"days": 3.5})",
       "invalid args `days` for command `protected_report`: invalid type: floating point `3.5`, expected i64"},
      {"record_screen_view", R"({})",
       "invalid args `screen` for command `record_screen_view`: command record_screen_view missing required key "
       "screen"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.name, c.args), c.rejection) << c.name << " " << c.args;
  EXPECT_EQ(db->get_string_setting("observation_on"), std::nullopt);
  EXPECT_EQ(db->get_string_setting("excluded_apps"), std::nullopt);
}

TEST_F(Privacy, ExcludingAnAppKeepsOneEntryWithItsDate) {
  vlog::Capture log;
  struct Step {
    const char* name;
    bool excluded;
    int64_t at;
    const char* list;   // the excluded list afterwards
    const char* since;  // the dates afterwards
  };
  const Step steps[] = {
      {"Slack", true, kNow, R"(["Slack"])", R"({"Slack":1700000000000})"},
      // Another spelling replaces the entry; its date is entered under it.
      {"slack", true, kNow + 1, R"(["slack"])", R"({"Slack":1700000000000,"slack":1700000000001})"},
      {"SLACK", false, kNow + 2, R"([])", R"({"Slack":1700000000000,"slack":1700000000001})"},
      {"  Notion ", true, kNow + 3, R"(["Notion"])",
       R"({"Notion":1700000000003,"Slack":1700000000000,"slack":1700000000001})"},
      // The same text again keeps one entry and takes it out again.
      {"  Notion ", true, kNow + 4, R"(["Notion"])",
       R"({"Notion":1700000000004,"Slack":1700000000000,"slack":1700000000001})"},
      {"  Notion ", false, kNow + 5, R"([])", R"({"Slack":1700000000000,"slack":1700000000001})"},
      {"Figma", false, kNow + 6, R"([])", R"({"Slack":1700000000000,"slack":1700000000001})"},
      // A name sent with a line break stays on one log line.
      {"Fake\n[capture] x", false, kNow + 7, R"([])", R"({"Slack":1700000000000,"slack":1700000000001})"},
  };
  for (const auto& s : steps) {
    test_clock().set_now_ms(s.at);
    EXPECT_EQ(ok("set_app_excluded", json{{"appName", s.name}, {"excluded", s.excluded}}.dump()), nullptr);
    EXPECT_EQ(db->get_string_setting("excluded_apps"), s.list) << s.name;
    EXPECT_EQ(json::parse(db->get_string_setting("excluded_apps_since").value_or("null")), json::parse(s.since))
        << s.name;
  }
  EXPECT_EQ(log.text(),
            "[capture] Slack is now excluded\n[capture] slack is now excluded\n[capture] SLACK is now observed\n"
            "[capture]   Notion  is now excluded\n[capture]   Notion  is now excluded\n"
            "[capture]   Notion  is now observed\n[capture] Figma is now observed\n"
            "[capture] Fake\\n[capture] x is now observed\n");
}

TEST_F(Privacy, CaptureSourcesShareAndExcludedMarks) {
  for (int i = 0; i < 3; ++i) add_event("Slack", kNow - i);
  add_event("Notion", kNow);
  storage::set_excluded_apps(*db, {"SLACK", "Mail"});
  storage::set_excluded_since(*db, {{"SLACK", 5}, {"Mail", 7}});
  EXPECT_EQ(text("get_capture_sources"),
            R"({"excluded":["SLACK","Mail"],"excluded_since":{"Mail":7,"SLACK":5},"apps":[)"
            R"({"app_name":"Slack","events":3,"share_percent":75.0,"excluded":true},)"
            R"({"app_name":"Notion","events":1,"share_percent":25.0,"excluded":false}]})");
}

TEST_F(Privacy, KnownAppsAreTheInstalledOnesInTableOrder) {
  const auto sys = home.root() / "sys";
  setenv("XDG_DATA_DIRS", sys.c_str(), 1);
  auto entry = [](const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + "\n" + extra;
  };
  const auto user = home.root() / ".local/share/applications";
  testsupport::write_file(sys / "applications/firefox-esr.desktop", entry("/usr/lib/firefox-esr/firefox-esr %u"));
  testsupport::write_file(user / "slack.desktop", entry("/usr/bin/slack %U"));
  testsupport::write_file(sys / "applications/Zoom.desktop", entry("/usr/bin/zoom %U"));
  testsupport::write_file(home.root() / ".local/share/flatpak/exports/share/applications/com.google.Chrome.desktop",
                          entry("/usr/bin/flatpak run com.google.Chrome"));
  testsupport::write_file(sys / "applications/unrelated.desktop", entry("gedit", "StartupWMClass=Gedit\n"));
  storage::set_excluded_apps(*db, {"SLACK", "Firefox"});
  EXPECT_EQ(text("known_apps"),
            R"([{"name":"Slack","excluded":true,"browser":false},)"
            R"({"name":"zoom.us","excluded":false,"browser":false},)"
            R"({"name":"Google Chrome","excluded":false,"browser":true},)"
            R"({"name":"Firefox","excluded":true,"browser":true}])");
}

TEST_F(Privacy, ProtectedReportWindowAndContents) {
  struct Case {
    const char* args;
    int64_t days;
  };
  const Case cases[] = {{R"({})", 7},           {R"({"days": null})", 7}, {R"({"days": 0})", 1},
                        {R"({"days": -4})", 1}, {R"({"days": 30})", 30},  {R"({"days": 365})", 90}};
  for (const auto& c : cases) EXPECT_EQ(ok("protected_report", c.args)["since"], kNow - c.days * kDay) << c.args;

  // Two kinds inside a 2-day window, one older redaction outside it.
  test_clock().set_now_ms(kNow - 5 * kDay);
  storage::record_redactions(*db, {"email"}, "Mail");
  test_clock().set_now_ms(kNow - kDay);
  storage::record_redactions(*db, {"card", "email"}, "Slack");
  storage::record_blind_event(*db, "protected_app", "1Password");
  test_clock().set_now_ms(kNow - 10);
  storage::record_redactions(*db, {"email"}, "Mail");
  storage::record_blind_event(*db, "manual", "user-triggered");
  test_clock().set_now_ms(kNow);
  add_event("Notes", kNow - kDay);
  add_event("Notes", kNow - 3 * kDay);

  const std::string reply = text("protected_report", R"({"days": 2})");
  json r = json::parse(reply);
  EXPECT_NE(reply.find(fmt::format(R"({{"label":"email","app_name":"Mail","created_at":{}}})", kNow - 10)),
            std::string::npos);
  EXPECT_NE(reply.find(fmt::format(R"(,"events_in_window":1,"since":{}}})", kNow - 2 * kDay)), std::string::npos);
  EXPECT_NE(reply.find(fmt::format(R"({{"kinds":[{{"label":"email","count":2,"last_at":{},"app_count":2}},)"
                                   R"({{"label":"card","count":1,"last_at":{},"app_count":1}}],"recent":)",
                                   kNow - 10, kNow - kDay)),
            std::string::npos)
      << reply;
  ASSERT_EQ(r["recent"].size(), 4u);
  EXPECT_EQ(r["blind_events"],
            json::parse(fmt::format(R"([{{"trigger_type":"manual","detail":"user-triggered","created_at":{}}},)"
                        R"({{"trigger_type":"protected_app","detail":"1Password","created_at":{}}}])",
                        kNow - 10, kNow - kDay)));
  EXPECT_EQ(r["events_in_window"], 1);
}

TEST_F(Privacy, ScreenViewMarksOnlyPlainScreenNames) {
  const struct {
    const char* screen;
    bool marked;
  } cases[] = {{"loops", true},          {"memory_view", true}, {"Settings", false}, {"Loops", false}, {"", false},
               {"loop-list", false},     {"a b", false},        {"abcdefghijklmnopqrstuvwx", true},
               {"abcdefghijklmnopqrstuvwxy", false}};
  for (const auto& c : cases) {
    RawDb(dir / "vellory.db").exec("DELETE FROM usage_marks");
    EXPECT_EQ(ok("record_screen_view", json{{"screen", c.screen}}.dump()), nullptr) << c.screen;
    auto marks = rows("SELECT kind FROM usage_marks");
    if (c.marked) EXPECT_EQ(marks, std::vector<std::string>{std::string("screen:") + c.screen});
    else EXPECT_TRUE(marks.empty()) << c.screen;
  }
}

TEST_F(Privacy, ScreenNowFallsBackToTheNewestOutsideCapture) {
  // The newest capture is our own window; the one before is ten minutes old.
  add_event("Firefox", kNow - 10 * 60'000, std::string("Quarterly plan - Docs"));
  add_event("Quillet", kNow - 1000, std::string("Chat"));
  add_event("Chat window", kNow - 500, std::nullopt, std::string("ai.quillet.desktop"));
  EXPECT_EQ(text("screen_now"), fmt::format(R"({{"event_id":1,"app":"Firefox","title":"Quarterly plan - Docs","ts":{}}})",
                                    kNow - 10 * 60'000));

  // Only the newest outside capture counts, and only up to half an hour.
  test_clock().set_now_ms(kNow + 21 * 60'000);
  EXPECT_EQ(ok("screen_now"), nullptr);
}

}  // namespace

namespace {

using namespace testapp;

// The observation switch over the real program: off survives a restart, and
// the guard comes up off with it.
TEST(PrivacyProgram, ObservationOffSurvivesARestart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  const fs::path data = home.root() / ".local/share/Quillet";
  auto start = [&](Child& child, std::string& token) {
    uint16_t port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child.wait_for(R"(\+\d+ ms setup ends)");
    std::ifstream in(data / "headless.token");
    std::getline(in, token);
    return port;
  };
  auto invoke = [](uint16_t port, const std::string& token, const std::string& name, const std::string& body) {
    return request(port, http::verb::post, "/invoke/" + name,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
  };
  {
    Child child({"--headless"}, backend_env(backend));
    std::string token;
    uint16_t port = start(child, token);
    EXPECT_EQ(invoke(port, token, "get_observation_state", "{}").body, "true");
    Response r = invoke(port, token, "set_observation_state", R"({"on": false})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(invoke(port, token, "get_guard_state", "{}").body, R"("off")");
    child.wait_for(R"(\[storage\] set_observation_state\(false\) -- writing to )" + (data / "vellory.db").string());
    EXPECT_EQ(child.stop(SIGTERM), 0);
  }
  Child child({"--headless"}, backend_env(backend));
  std::string token;
  uint16_t port = start(child, token);
  EXPECT_EQ(invoke(port, token, "get_observation_state", "{}").body, "false");
  EXPECT_EQ(invoke(port, token, "get_guard_state", "{}").body, R"("off")");
  EXPECT_EQ(child.output().find("[capture] engine"), std::string::npos) << child.output();
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

}  // namespace

namespace {

struct PurgeNow : Privacy {
  std::shared_ptr<vector_store::VectorStore> vectors =
      std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(dir / "data"));
  PurgeNow() { app.registry().manage(vectors); }
  void embed(const std::vector<int64_t>& ids) {
    std::vector<vector_store::EventRow> rows;
    for (int64_t id : ids) rows.push_back({id, std::vector<float>(vectors->width, 0.1f * static_cast<float>(id))});
    ASSERT_TRUE(vectors->upsert_many(rows));
  }
};

TEST_F(PurgeNow, RemovesEventsPastTheRetentionFromStoreAndIndex) {
  struct Case {
    const char* retention;  // nullptr: never set (14 days)
    int64_t purged;         // of the events below
  } cases[] = {
      {nullptr, 2}, {"30", 1}, {"1", 3}, {"0", 3}, {"-5", 3}, {"9223372036854775807", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retention ? c.retention : "unset");
    RawDb(dir / "vellory.db").exec("DELETE FROM events");
    vectors->delete_ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    if (c.retention) db->set_string_setting("retention_days", c.retention);
    const std::vector<int64_t> ids = {add_event("Slack", kNow - 40 * kDay), add_event("Mail", kNow - 20 * kDay),
                                      add_event("Mail", kNow - 2 * kDay), add_event("Mail", kNow - kDay / 2)};
    embed(ids);
    db->set_int_setting("last_purge_ts", 5);
    EXPECT_EQ(ok("purge_events_now"), c.purged);
    EXPECT_EQ(db->get_int_setting("last_purge_ts", 0), kNow);
    // An event newer than a day always stays, even with retention 0.
    EXPECT_EQ(rows("SELECT count(*) FROM events"), std::vector<std::string>{std::to_string(4 - c.purged)});
    EXPECT_EQ(vectors->count(), static_cast<uint64_t>(4 - c.purged));
  }
}

TEST_F(Privacy, PurgeNeedsTheVectorIndex) {
  add_event("Slack", kNow - 40 * kDay);
  EXPECT_NE(call("purge_events_now").message().find("state not managed"), std::string::npos);
  EXPECT_EQ(rows("SELECT count(*) FROM events"), std::vector<std::string>{"1"});
}

TEST_F(Privacy, SourceSuggestionsAreTheAppsReadInTwoWeeks) {
  add_event("Slack", kNow - kDay);
  add_event("Slack", kNow - 2 * kDay);
  add_event("Notes", kNow - 20 * kDay);
  const json s = ok("source_suggestions");
  ASSERT_TRUE(s.contains("apps") && s.contains("sites")) << s;
  ASSERT_EQ(s["apps"].size(), 1u) << s;
  EXPECT_EQ(s["apps"][0]["name"], "Slack");
  EXPECT_EQ(s["apps"][0]["captures"], 2);
}

}  // namespace
