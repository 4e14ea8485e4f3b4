// The Dream page's commands over a real database: the review's settings
// (defaults, normalising, rejections, the stored row), its report with
// settled loops left out, seen marks and dismissals against the history,
// and the watches list and card.
#include "commands/overnight.h"

#include <cstdlib>
#include <ctime>

#include "core/clock.h"
#include "core/json.h"
#include "review/dream.h"
#include "storage/loops/loops.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr const char* kDefaults =
    R"({"enabled":false,"kinds":{"code":true,"docs":true,"replies":true,"research":true,"video":true},)"
    R"("when":"overnight","max":5})";

struct Overnight : command_test::CommandFixture {
  Overnight() { commands::register_overnight(reg); }
  // A status read may have started an agents refresh on the pool, holding
  // the app that the fixture is about to destroy.
  ~Overnight() override { dream::join_refresh(); }

  // The reply's exact text: key order is part of the answer.
  std::string text(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.message();
    return r.text;
  }

  std::string open_loop(const std::string& description, const std::string& status) {
    storage::NewTask t;
    t.description = description;
    t.source_app_name = "Mail";
    t.confidence = "high";
    auto task = storage::insert_task_at(*db, t);
    if (status != "open") storage::update_task_status(*db, task.id, status);
    return task.id;
  }
};

std::string report_text(int64_t started, const std::string& made_ids, const std::string& left_ids, bool seen) {
  auto entries = [](const std::string& ids, bool made) {
    std::string out;
    size_t start = 0;
    while (start < ids.size()) {
      size_t comma = ids.find(',', start);
      std::string id = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!out.empty()) out += ",";
      out += made ? fmt::format(R"({{"task_id":"{}","title":"t","kind":"code","state":"started","what":"w","at":1}})", id)
                  : fmt::format(R"({{"task_id":"{}","title":"t","reason":"r","why":"y"}})", id);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return out;
  };
  return fmt::format(R"({{"started_at":{},"ended_at":{},"made":[{}],"left":[{}],"seen":{}}})", started, started + 10,
                     entries(made_ids, true), entries(left_ids, false), seen ? "true" : "false");
}

TEST_F(Overnight, FreshDatabaseGivesDefaultsAndEmptyLists) {
  EXPECT_EQ(text("dream_settings_get"), kDefaults);
  EXPECT_EQ(text("dream_report"),
            std::string(R"({"report":{"started_at":0,"ended_at":0,"made":[],"left":[],"seen":false,"looked":0,)"
                        R"("log":[],"stopped":false,"folders":{}},"running":false,"progress":null,"agents":{},)"
                        R"("settings":)") +
                kDefaults + "}");
  EXPECT_EQ(text("dream_history"), "[]");
  EXPECT_EQ(text("list_watches"), "[]");
  EXPECT_EQ(text("watch_card"), "[]");
}

TEST_F(Overnight, SettingsAreNormalisedStoredAndReadBack) {
  struct Case {
    const char* settings;
    const char* stored;
  };
  const char* kinds = R"({"code":false,"docs":true,"replies":true,"research":true,"video":false})";
  auto with = [&](const char* when, const char* max) {
    return fmt::format(R"({{"enabled":true,"kinds":{},"when":{},"max":{}}})", kinds, when, max);
  };
  std::vector<std::pair<std::string, std::string>> cases = {
      {with(R"("idle")", "3"), with(R"("idle")", "3")},
      {with(R"("any")", "0"), with(R"("any")", "1")},
      {with(R"("any")", "50"), with(R"("any")", "20")},
      {with(R"("overnight")", "20"), with(R"("overnight")", "20")},
      {with(R"("night")", "5"), with(R"("overnight")", "5")},
      {with(R"("Any")", "5"), with(R"("overnight")", "5")},
      {with(R"(" idle")", "5"), with(R"("overnight")", "5")},
      {with(R"("")", "5"), with(R"("overnight")", "5")},
      // The array form; four kinds leave video on, extra keys are ignored;
      // a chosen "code" is kept.
      {R"([false,[true,false,true,false],"idle",7])",
       R"({"enabled":false,"kinds":{"code":true,"docs":false,"replies":true,"research":false,"video":true},"when":"idle","max":7})"},
      {R"({"enabled":false,"kinds":{"code":true,"docs":true,"replies":true,"research":true},"when":"any","max":2,"x":1})",
       R"({"enabled":false,"kinds":{"code":true,"docs":true,"replies":true,"research":true,"video":true},"when":"any","max":2})"},
      {R"({"enabled":true,"kinds":[true,true,true,true,true],"when":"any","max":2})",
       R"({"enabled":true,"kinds":{"code":true,"docs":true,"replies":true,"research":true,"video":true},"when":"any","max":2})"},
  };
  for (const auto& [settings, stored] : cases) {
    EXPECT_EQ(text("dream_settings_set", R"({"settings":)" + settings + "}"), stored) << settings;
    EXPECT_EQ(db->get_string_setting("dream_settings"), stored) << settings;
    EXPECT_EQ(text("dream_settings_get"), stored) << settings;
  }
  // A new connection, as after a restart, reads the same settings.
  auto reopened = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  EXPECT_EQ(jsonx::dump(dream::to_json(dream::load_settings(reopened))), cases.back().second);
}

TEST_F(Overnight, BadSettingsAreRejectedWithTheReadersWords) {
  const std::string head = "invalid args `settings` for command `dream_settings_set`: ";
  const std::string kinds = R"({"code":true,"docs":true,"replies":true,"research":true})";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "command dream_settings_set missing required key settings"},
      {R"({"settings":null})", "invalid type: null, expected struct DreamSettings"},
      {R"({"settings":"x"})", R"(invalid type: string "x", expected struct DreamSettings)"},
      {R"({"settings":{"enabled":true,"kinds":)" + kinds + R"(,"when":"any"}})", "missing field `max`"},
      {R"({"settings":{"enabled":true,"when":"any","max":1}})", "missing field `kinds`"},
      {R"({"settings":{"enabled":true,"kinds":{"code":true},"when":"any","max":1}})", "missing field `docs`"},
      {R"({"settings":{"enabled":true,"kinds":)" + kinds + R"(,"when":"any","max":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"settings":{"enabled":true,"kinds":)" + kinds + R"(,"when":"any","max":3.5}})",
       "invalid type: floating point `3.5`, expected u32"},
      {R"({"settings":{"enabled":true,"kinds":)" + kinds + R"(,"when":"any","max":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"settings":{"enabled":"yes","kinds":)" + kinds + R"(,"when":"any","max":1}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"settings":{"enabled":true,"kinds":)" + kinds + R"(,"when":5,"max":1}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"settings":[true,[true,true,true],"any",1]})", "invalid length 3, expected struct Kinds with 5 elements"},
      {R"({"settings":[true,[true,true,true,true],"any"]})",
       "invalid length 3, expected struct DreamSettings with 4 elements"},
  };
  for (const auto& [args, reason] : cases) EXPECT_EQ(rejected("dream_settings_set", args), head + reason) << args;
  EXPECT_FALSE(db->get_string_setting("dream_settings").has_value());
  EXPECT_EQ(rejected("dream_dismiss"),
            "invalid args `taskId` for command `dream_dismiss`: command dream_dismiss missing required key taskId");
}

TEST_F(Overnight, UnreadableStoredSettingsReadAsTheDefaults) {
  const std::string kinds4 = R"({"code":false,"docs":true,"replies":true,"research":true})";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", kDefaults},
      {R"({"enabled":true,"kinds":)" + kinds4 + R"(,"when":"idle"})", kDefaults},  // no max: all defaults
      {R"({"enabled":true,"kinds":)" + kinds4 + R"(,"when":"idle","max":3,"max":4})", kDefaults},
      {R"({"enabled":true,"kinds":)" + kinds4 + R"(,"when":"idle","max":3})",
       R"({"enabled":true,"kinds":{"code":false,"docs":true,"replies":true,"research":true,"video":true},"when":"idle","max":3})"},
  };
  for (const auto& [row, expected] : cases) {
    db->set_string_setting("dream_settings", row);
    EXPECT_EQ(text("dream_settings_get"), expected) << row;
  }
}

TEST_F(Overnight, ReportShowsOnlyLoopsStillOpenOrSnoozed) {
  std::string open = open_loop("write the deck", "open");
  std::string snoozed = open_loop("call Ann", "snoozed");
  std::string done = open_loop("send invoice", "done");
  std::string stored = report_text(1000, open + "," + done, snoozed + ",gone-loop", false);
  db->set_string_setting("dream_report", stored);

  json view = ok("dream_report");
  ASSERT_EQ(view["report"]["made"].size(), 1u);
  EXPECT_EQ(view["report"]["made"][0]["task_id"], open);
  EXPECT_EQ(view["report"]["made"][0]["agent_id"], nullptr);
  ASSERT_EQ(view["report"]["left"].size(), 1u);
  EXPECT_EQ(view["report"]["left"][0]["task_id"], snoozed);
  EXPECT_EQ(view["report"]["left"][0]["chat_id"], nullptr);
  EXPECT_EQ(view["report"]["started_at"], 1000);
  // Reading is not pruning: the stored report keeps every entry.
  EXPECT_EQ(db->get_string_setting("dream_report"), stored);

  // A report that lacks a required key is no report at all.
  db->set_string_setting("dream_report", R"({"started_at":5,"ended_at":6,"made":[],"left":[]})");
  EXPECT_EQ(ok("dream_report")["report"]["started_at"], 0);
}

// The agents view is answered from the cache; only a real change counts as
// one.
TEST_F(Overnight, AgentsViewComesFromTheCache) {
  EXPECT_TRUE(dream::store_agents({{"a1", {"idle", std::nullopt}}}));
  EXPECT_FALSE(dream::store_agents({{"a1", {"idle", std::nullopt}}}));
  EXPECT_TRUE(dream::store_agents({{"a1", {"idle", "Coding: fix the build"}}}));
  EXPECT_TRUE(dream::store_agents({{"a1", {"idle", "Coding: fix the build"}}, {"a2", {"working", std::nullopt}}}));
  EXPECT_EQ(ok("dream_report")["agents"],
            (json{{"a1", {"idle", "Coding: fix the build"}}, {"a2", {"working", nullptr}}}));
}

TEST_F(Overnight, MarkSeenAndDismissKeepTheHistoryStraight) {
  std::string a = open_loop("a", "open");
  std::string b = open_loop("b", "open");
  db->set_string_setting("dream_history", "[" + report_text(900, "", "", true) + "]");
  db->set_string_setting("dream_report", report_text(1000, a + "," + b, a, false));

  EXPECT_EQ(ok("dream_mark_seen"), nullptr);
  EXPECT_EQ(ok("dream_mark_seen"), nullptr);
  json history = ok("dream_history");
  ASSERT_EQ(history.size(), 2u);  // one entry for the pass, newest first
  EXPECT_EQ(history[0]["started_at"], 1000);
  EXPECT_EQ(history[0]["seen"], true);
  EXPECT_EQ(history[1]["started_at"], 900);
  EXPECT_EQ(ok("dream_report")["report"]["seen"], true);

  std::string history_before = *db->get_string_setting("dream_history");
  EXPECT_EQ(ok("dream_dismiss", R"({"taskId":")" + a + R"("})"), nullptr);
  json view = ok("dream_report");
  ASSERT_EQ(view["report"]["made"].size(), 1u);
  EXPECT_EQ(view["report"]["made"][0]["task_id"], b);
  EXPECT_TRUE(view["report"]["left"].empty());
  EXPECT_EQ(db->get_string_setting("dream_history"), history_before);

  std::string report_before = *db->get_string_setting("dream_report");
  EXPECT_EQ(ok("dream_dismiss", R"({"taskId":"nobody"})"), nullptr);
  EXPECT_EQ(db->get_string_setting("dream_report"), report_before);
  EXPECT_EQ(db->get_string_setting("dream_history"), history_before);
}

TEST_F(Overnight, HistoryKeepsTheNewestThirty) {
  std::string rows;
  for (int i = 30; i >= 1; --i) rows += (rows.empty() ? "" : ",") + report_text(i * 100, "", "", true);
  db->set_string_setting("dream_history", "[" + rows + "]");
  db->set_string_setting("dream_report", report_text(5000, "", "", false));
  ok("dream_mark_seen");
  json history = ok("dream_history");
  ASSERT_EQ(history.size(), 30u);
  EXPECT_EQ(history.front()["started_at"], 5000);
  EXPECT_EQ(history.back()["started_at"], 200);  // the oldest went

  db->set_string_setting("dream_history", "[{\"started_at\":1}]");
  EXPECT_EQ(text("dream_history"), "[]");
}

// Watches read back in their declared key order; a list with one unreadable
// watch reads as empty.
TEST_F(Overnight, WatchesListInStoredOrder) {
  db->set_string_setting(
      "watches_v1",
      R"([{"yours":true,"id":"w1","label":"Views","source":"x","url":"https://x.com/me","read":"views","why":"y",)"
      R"("enabled":true,"created_at":1,"picked_at":2,"last":{"at":3,"numbers":[["views","12k"]],"text":"up"},"extra":0},)"
      R"({"id":"w2","label":"Sales","source":"site","url":"https://s.io","read":"sales","why":"y","enabled":false,)"
      R"("created_at":4,"picked_at":5,"routine_id":"r2","trouble":null}])");
  EXPECT_EQ(text("list_watches"),
            R"([{"id":"w1","label":"Views","source":"x","url":"https://x.com/me","read":"views","why":"y",)"
            R"("enabled":true,"created_at":1,"picked_at":2,"routine_id":null,"no_routine":null,)"
            R"("last":{"at":3,"numbers":[["views","12k"]],"text":"up"},"trouble":null,"suggested":false,"yours":true},)"
            R"({"id":"w2","label":"Sales","source":"site","url":"https://s.io","read":"sales","why":"y",)"
            R"("enabled":false,"created_at":4,"picked_at":5,"routine_id":"r2","no_routine":null,"last":null,)"
            R"("trouble":null,"suggested":false,"yours":false}])");
  db->set_string_setting("watches_v1", R"([{"id":"w1"}])");
  EXPECT_EQ(text("list_watches"), "[]");
}

struct WatchCard : Overnight {
  // 2026-03-10 08:15 UTC; the test runs in UTC.
  vclock::ManualClock clock{1'773'130'500'000};
  WatchCard() {
    setenv("TZ", "UTC", 1);
    tzset();
    vclock::install(&clock);
  }
  ~WatchCard() override { vclock::install(nullptr); }

  static std::string watch(const std::string& id, const std::string& extra) {
    return fmt::format(
        R"({{"id":"{}","label":"L","source":"x","url":"https://x.com","read":"r","why":"w","created_at":1,"picked_at":1{}}})",
        id, extra);
  }
  void store(const std::vector<std::string>& watches, const std::string& card) {
    std::string list;
    for (const auto& w : watches) list += (list.empty() ? "" : ",") + w;
    db->set_string_setting("watches_v1", "[" + list + "]");
    db->set_string_setting("watches_card", card);
  }
};

TEST_F(WatchCard, EntriesShowReadingTroubleOrNextCheck) {
  int64_t now = clock.now_ms();
  std::string reading = fmt::format(R"(,"last":{{"at":{},"text":"t","numbers":[["views","12k"],["saves","210"],["likes","9"]]}})",
                                    now - 3'000'000);  // 07:25 today
  std::string old_reading = fmt::format(R"(,"last":{{"at":{},"text":"t","numbers":[["views","1"]]}})",
                                        now - 172'800'000);  // exactly 48 hours old
  store({watch("fresh", R"(,"enabled":true,"routine_id":"r")" + reading + R"(,"trouble":"ignored while numbers show")"),
         watch("signin", R"(,"enabled":true,"routine_id":"r","trouble":"The page wants you to sign in first.")"),
         watch("noroutine", R"(,"enabled":true,"no_routine":"The agent could not be made.")"),
         watch("waiting", R"(,"enabled":true)"),
         watch("asleep", R"(,"enabled":true,"routine_id":"r")" + old_reading),
         watch("suggested", R"(,"enabled":false,"suggested":true,"trouble":"x")"),
         watch("off", R"(,"enabled":false,"routine_id":"r")"),
         watch("unlisted", R"(,"enabled":true)")},
        R"(["fresh","signin","noroutine","waiting","asleep","suggested","off"])");

  json card = ok("watch_card");
  ASSERT_EQ(card.size(), 6u);
  auto entry = [&](size_t i) {
    const json& e = card[i];
    return json{e["watch"]["id"], e["reading"], e["when"], e["trouble"], e["signin"], e["next"]};
  };
  EXPECT_EQ(entry(0), (json{"fresh", "views 12k · saves 210", "Read today at 7:25 am on this computer", nullptr, false,
                            nullptr}));
  EXPECT_EQ(entry(1), (json{"signin", nullptr, nullptr, "The page wants you to sign in first.", true, nullptr}));
  EXPECT_EQ(entry(2), (json{"noroutine", nullptr, nullptr, "The agent could not be made.", false, nullptr}));
  EXPECT_EQ(entry(3), (json{"waiting", nullptr, nullptr, nullptr, false,
                            "First check when your computer is next awake before your brief."}));
  // 08:15 is past today's 07:30 check and nothing was read today.
  EXPECT_EQ(entry(4), (json{"asleep", nullptr, nullptr, nullptr, false,
                            "Not checked yet today: your computer was asleep. It runs when the computer is next awake."}));
  EXPECT_EQ(entry(5), (json{"suggested", nullptr, nullptr, nullptr, false, nullptr}));

  // The card's own key order.
  std::string raw = text("watch_card");
  EXPECT_NE(raw.find(R"(},"reading":"views 12k · saves 210","when":"Read today at 7:25 am on this computer","trouble":null,"signin":false,"next":null})"),
            std::string::npos);
}

TEST_F(WatchCard, NextCheckFollowsTheBriefHour) {
  // 03:00 UTC: before any check time, so a watch with a routine waits for it.
  clock.set_now_ms(1'773'111'600'000);
  store({watch("w", R"(,"enabled":true,"routine_id":"r")")}, R"(["w"])");
  std::vector<std::pair<const char*, const char*>> cases = {
      {nullptr, "First check tomorrow at 7:30"}, {"8", "First check tomorrow at 7:30"},
      {"11", "First check tomorrow at 10:30"},   {"3", "First check tomorrow at 4:30"},
      {"15", "First check tomorrow at 11:30"},
  };
  for (auto [hour, next] : cases) {
    if (hour) db->set_string_setting("briefing_hour", hour);
    EXPECT_EQ(ok("watch_card")[0]["next"], next) << (hour ? hour : "none");
  }
  // The next day at 09:00, past the check time with nothing read.
  clock.set_now_ms(1'773'111'600'000 + 86'400'000 + 3'600'000 * 6);
  db->set_string_setting("briefing_hour", "8");
  EXPECT_EQ(ok("watch_card")[0]["next"],
            "Not checked yet today: your computer was asleep. It runs when the computer is next awake.");
}

TEST_F(WatchCard, ReadingFromAnotherDayNamesTheDay) {
  int64_t yesterday = clock.now_ms() - 86'400'000 + 3'600'000 * 6;  // 2026-03-09 14:15
  store({watch("w", fmt::format(R"(,"enabled":true,"routine_id":"r","last":{{"at":{},"text":"t","numbers":[["n","1"]]}})",
                                yesterday))},
        R"(["w"])");
  json e = ok("watch_card")[0];
  EXPECT_EQ(e["reading"], "n 1");
  EXPECT_EQ(e["when"], "Read 9 Mar at 2:15 pm on this computer");
}

TEST_F(WatchCard, DismissEmptiesTheCardAndKeepsTheWatches) {
  store({watch("w", R"(,"enabled":true)")}, R"(["w"])");
  ASSERT_EQ(ok("watch_card").size(), 1u);
  EXPECT_EQ(ok("watch_card_dismiss"), nullptr);
  EXPECT_EQ(db->get_string_setting("watches_card"), "[]");
  EXPECT_EQ(text("watch_card"), "[]");
  EXPECT_EQ(ok("list_watches").size(), 1u);
  db->set_string_setting("watches_card", "not json");
  EXPECT_EQ(text("watch_card"), "[]");
}

// The watch commands signed out: the sync only logs, so each command still
// answers the list and tells the windows.
TEST_F(WatchCard, AddingAWatchChecksThePageAndWhatToRead) {
  record("watches-changed");
  struct Case {
    const char* url;
    const char* read;
    const char* error;
  };
  const Case refused[] = {
      {"ftp://files.example.com/x", "size", "That is not a page address."},
      {"file:///etc/passwd.txt", "size", "That is not a page address."},
      {"localhost:3000/admin", "users", "That is not a page address."},
      {"javascript:alert(1)", "x", "That is not a page address."},
      {"https://www.chase.com/accounts", "", "Nimbo does not read that kind of page."},
      {"example.com/stats", " \n ", "Say what to read there."},
  };
  for (const auto& c : refused)
    EXPECT_EQ(rejected("add_watch", json{{"url", c.url}, {"read", c.read}}.dump()), c.error) << c.url;
  EXPECT_EQ(db->get_string_setting("watches_v1"), std::nullopt) << "nothing half-written";

  json added = ok("add_watch", R"({"url":"  example.com/stats/ ","read":"  sign-ups today "})");
  ASSERT_EQ(added.size(), 1u);
  const std::string id = fmt::format("you_{:x}", clock.now_ms());
  EXPECT_EQ(added[0], json::parse(fmt::format(
                          R"({{"id":"{}","label":"Sign-ups today","source":"site","url":"https://example.com/stats/",)"
                          R"("read":"sign-ups today","why":"You added this. example.com/stats, sign-ups today.",)"
                          R"("enabled":true,"created_at":{},"picked_at":{},"routine_id":null,"no_routine":null,)"
                          R"("last":null,"trouble":null,"suggested":false,"yours":true}})",
                          id, clock.now_ms(), clock.now_ms())));
  EXPECT_EQ(db->get_string_setting("watches_card"), json::array({id}).dump());
  EXPECT_EQ(emitted("watches-changed").size(), 1u);
  EXPECT_EQ(rejected("add_watch", R"({"url":"https://example.com/stats/","read":"SIGN-UPS TODAY"})"),
            "That check is already here.");

  clock.advance_ms(1);
  json second = ok("add_watch", R"({"url":"HTTPS://www.instagram.com/me","read":"élan of my reels"})");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1]["label"], "Élan of my reels");
  EXPECT_EQ(second[1]["source"], "instagram");
}

TEST_F(WatchCard, SwitchingDecliningAndSigningIn) {
  record("watches-changed");
  store({watch("a", R"(,"enabled":true,"routine_id":"r1")"), watch("b", R"(,"enabled":false,"suggested":true)")},
        "[]");
  json off = ok("set_watch_enabled", R"({"id":"a","on":false})");
  EXPECT_EQ(off[0]["enabled"], false);
  EXPECT_EQ(off[0]["routine_id"], nullptr);
  json on = ok("set_watch_enabled", R"({"id":"b","on":true})");
  EXPECT_EQ(on[1]["enabled"], true);
  EXPECT_EQ(on[1]["suggested"], false);
  EXPECT_EQ(ok("set_watch_enabled", R"({"id":"nobody","on":true})"), on);

  EXPECT_EQ(rejected("watch_signin", R"({"id":"nobody"})"), "That check is no longer here.");
  EXPECT_EQ(rejected("watch_signin", R"({"id":"b"})"), "The Morning report agent isn't set up yet.");

  json left = ok("decline_watch", R"({"id":"a"})");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "b");
  EXPECT_EQ(ok("decline_watch", R"({"id":"a"})"), left);
  EXPECT_EQ(db->get_string_setting("watches_declined"), R"(["https://x.com"])") << "declined once";
  EXPECT_EQ(emitted("watches-changed").size(), 5u);
}

}  // namespace
