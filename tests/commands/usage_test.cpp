// Settings commands for the usage counts, own keys, git watching, model
// answers and the egress log, over the registry and a real database.
#include "commands/usage.h"

#include "agents/git_watch.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/egress.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "models/backend.h"
#include "models/usage_ping.h"
#include "storage/loops/loops.h"
#include "storage/sql.h"
#include "commands/own_keys.h"
#include "models/endpoints.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/user_lock.h"

namespace {

using command_test::json;
using command_test::Reply;

using jsonx::ordered_json;
namespace fs = std::filesystem;

// 2023-11-15 10:00 UTC, a Wednesday.
constexpr int64_t kNow = 1'700'042'400'000;
constexpr int64_t kDayMs = 86'400'000;

std::vector<std::string> keys_of(const std::string& reply_text) {
  std::vector<std::string> keys;
  const ordered_json doc = ordered_json::parse(reply_text);
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

void exec_sql(const storage::Storage& db, const char* batch) {
  auto guard = db_lock::lock(db.db());
  auto r = storage::sql::exec(guard.conn(), batch);
  ASSERT_TRUE(r) << r.error();
}

// Every settings value, for the check that no key was written there.
std::string all_settings(const storage::Storage& db) {
  std::string out;
  auto guard = db_lock::lock(db.db());
  auto st = storage::sql::prepare(guard.conn(), "SELECT key, value FROM settings");
  while (st && st->step() == SQLITE_ROW) out += st->text(0).value_or("") + "=" + st->text(1).value_or("") + "\n";
  return out;
}


struct UsageCommands : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  testsupport::TempHome home;
  UsageCommands() {
    setenv("TZ", "UTC", 1);
    tzset();
    vclock::install(&clock);
    backend::reset_for_tests();
    commands::register_usage(reg);
  }
  ~UsageCommands() override {
    backend::reset_for_tests();
    vclock::install(nullptr);
  }
  std::string reply_text(const std::string& name, const std::string& args = "{}") {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << r.message();
    return r.text;
  }
  // Waits for a line from a background task (the first sweep).
  bool wait_for_line(const vlog::Capture& log, const std::string& line) {
    for (int i = 0; i < 2000; ++i) {
      if (log.text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(UsageCommands, FreshInstallReadsTheDefaultsInDeclaredOrder) {
  EXPECT_EQ(ok("get_usage_ping"), true);
  EXPECT_EQ(reply_text("get_git_watch"), R"({"state":"unasked","folders":[],"macos_prompt":false})");
  EXPECT_EQ(reply_text("model_answers_status"), R"({"enabled":false,"count":0})");
  EXPECT_EQ(reply_text("egress_today"), R"({"requests":0,"chars":0,"seconds":0.0})");
  EXPECT_EQ(ok("list_egress"), json::array());
  EXPECT_EQ(ok("egress_body", R"({"id": 999})"), nullptr);
  EXPECT_EQ(ok("clear_model_answers"), 0);

  std::string status = reply_text("own_keys_status");
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"available", "openai", "deepgram", "model", "refused",
                                                         "prefer_relay", "voice_available", "voice_off_reason"}));
  EXPECT_EQ(json::parse(status), json::parse(R"({"available":true,"openai":null,"deepgram":null,"model":"",
      "refused":null,"prefer_relay":false,"voice_available":false,"voice_off_reason":"The voice needs sign-in."})"));
  // An empty row reads as never asked.
  db->set_string_setting("git_watch", "");
  EXPECT_EQ(ok("get_git_watch")["state"], "unasked");
}

TEST_F(UsageCommands, DecodingRejectsBadArguments) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  } cases[] = {
      {"set_usage_ping", "{}", "invalid args `on` for command `set_usage_ping`: command set_usage_ping missing required key on"},
      {"set_git_watch", R"({"on": null})", "invalid args `on` for command `set_git_watch`: invalid type: null, expected a boolean"},
      {"set_own_model", R"({"model": 3})", "invalid args `model` for command `set_own_model`: invalid type: integer `3`, expected a string"},
      {"egress_body", R"({"id": 3.5})", "invalid args `id` for command `egress_body`: invalid type: floating point `3.5`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.name, c.args), c.text) << c.name;
}

TEST_F(UsageCommands, UsagePingSwitchResetsTheSendMarkOnlyWhenTurnedOn) {
  db->set_int_setting("usage_ping_last_sent_daily", 555);
  vlog::Capture log;
  EXPECT_EQ(ok("set_usage_ping", R"({"on": false})"), false);
  EXPECT_EQ(db->get_string_setting("usage_ping"), "false");
  EXPECT_EQ(db->get_int_setting("usage_ping_last_sent_daily", -1), 555);
  EXPECT_EQ(ok("get_usage_ping"), false);
  EXPECT_EQ(ok("set_usage_ping", R"({"on": true})"), true);
  EXPECT_EQ(db->get_int_setting("usage_ping_last_sent_daily", -1), 0);
  EXPECT_EQ(log.text(), "[usage] weekly counts: off\n[usage] weekly counts: on\n");

  ok("set_usage_ping", R"({"on": false})");
  ok("set_prefer_relay", R"({"on": true})");
  ok("set_own_model", R"({"model": " gpt-x "})");
  ok("set_git_watch", R"({"on": false})");
  // A restart reads what the commands stored.
  storage::Storage reopened = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  EXPECT_EQ(reopened.get_string_setting("usage_ping"), "false");
  EXPECT_EQ(reopened.get_string_setting("prefer_relay"), "true");
  EXPECT_EQ(reopened.get_string_setting("own_model"), "gpt-x");
  EXPECT_EQ(reopened.get_string_setting("git_watch"), "off");
}

TEST_F(UsageCommands, UsagePreviewIsThisWeeksReportAndSendsNothing) {
  json preview = ok("usage_ping_preview");
  auto [start, end] = usage_ping::week_start(kNow);
  EXPECT_EQ(start, 1'699'833'600'000);  // Monday 2023-11-13 00:00 UTC
  EXPECT_EQ(preview["week_start"], start);
  EXPECT_EQ(preview["week_end"], end);
  EXPECT_TRUE(preview["counts"].contains("sessions"));
  EXPECT_EQ(preview["install_id"], db->get_string_setting("install_id").value_or("?"));
  EXPECT_EQ(db->get_int_setting("usage_ping_last_sent_daily", -1), -1);
}

TEST(MaskedKey, ShowsSevenAndFourCharactersOfLongKeysOnly) {
  struct Case {
    std::string key, shown;
  } cases[] = {
      {"abc", "••••"},
      {"", "••••"},
      {"0123456789", "••••"},  // 10 characters
      // Seven and four would be the whole key: nothing of it shows.
      {"0123456789A", "••••"},
      {"0123456789AB", "0123456…89AB"},
      {"sk-proj-abcdefghWXYZ", "sk-proj…WXYZ"},
      // Characters, not bytes: 12 two-byte letters are long enough, 11 are not.
      {"ключключключ", "ключклю…ключ"},
      {"ключключклю", "••••"},
      {"ключ", "••••"},  // 8 bytes, 4 characters
  };
  for (const auto& c : cases) EXPECT_EQ(commands::mask_key(c.key), c.shown) << c.key;
}

TEST_F(UsageCommands, OwnKeyStatusFollowsTheKeysHeldInMemory) {
  backend::set_own_openai_key("sk-proj-abcdefghWXYZ");
  struct Case {
    const char* row;  // own_openai_verified_at, nullptr for no row
    json verified_at;
  } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"-4", nullptr}, {"junk", nullptr}, {"1699999999999", 1699999999999}};
  for (const auto& c : cases) {
    if (c.row) db->set_string_setting("own_openai_verified_at", c.row);
    std::string text = reply_text("own_keys_status");
    json status = json::parse(text);
    EXPECT_EQ(status["openai"], (json{{"masked", "sk-proj…WXYZ"}, {"verified_at", c.verified_at}})) << text;
    EXPECT_EQ(text.find("abcdefgh"), std::string::npos);
  }
  EXPECT_EQ(keys_of(reply_text("own_keys_status")).size(), 8u);

  // The voice: own OpenAI key without Deepgram cannot speak; with one it can;
  // preferring the relay hands the question to the sign-in.
  json status = ok("own_keys_status");
  EXPECT_EQ(status["voice_available"], false);
  EXPECT_TRUE(status["voice_off_reason"].get<std::string>().find("Deepgram") != std::string::npos);
  backend::set_own_deepgram_key("dg-0123456789abcdef");
  status = ok("own_keys_status");
  EXPECT_EQ(status["voice_available"], true);
  EXPECT_EQ(status["voice_off_reason"], nullptr);
  EXPECT_EQ(status["deepgram"]["masked"], "dg-0123…cdef");
  status = ok("set_prefer_relay", R"({"on": true})");
  EXPECT_EQ(status["prefer_relay"], true);
  EXPECT_EQ(status["voice_available"], false);
  backend::set_session_token("tok");
  EXPECT_EQ(ok("own_keys_status")["voice_available"], true);

  // A refusal of the own key by its service.
  ok("set_prefer_relay", R"({"on": false})");
  backend::note_unauthorized(false);
  EXPECT_EQ(ok("own_keys_status")["refused"], "openai: the key was refused (HTTP 401)");
}

TEST_F(UsageCommands, PreferRelayAndModelReachTheRouting) {
  vlog::Capture log;
  json status = ok("set_prefer_relay", R"({"on": true})");
  EXPECT_TRUE(backend::prefer_relay());
  EXPECT_EQ(db->get_string_setting("prefer_relay"), "true");
  EXPECT_EQ(status["prefer_relay"], true);
  ok("set_prefer_relay", R"({"on": false})");
  EXPECT_FALSE(backend::prefer_relay());
  EXPECT_EQ(log.text(), "[keys] prefer the relay: true\n[keys] prefer the relay: false\n");

  EXPECT_EQ(ok("set_own_model", R"({"model": "  gpt-4o-mini \t"})")["model"], "gpt-4o-mini");
  EXPECT_EQ(backend::own_model(), "gpt-4o-mini");
  EXPECT_EQ(ok("set_own_model", R"({"model": "   "})")["model"], "");
  EXPECT_EQ(db->get_string_setting("own_model"), "");  // stored as empty, not removed
}

TEST_F(UsageCommands, ClearingAnOwnKeyThatWasNeverSavedStillResetsItsRow) {
  auto keys_lock = testsupport::own_key_items_turn();
  struct Case {
    const char* command;
    const char* row;
    const char* field;
    const char* line;
  } cases[] = {
      {"clear_own_openai_key", "own_openai_verified_at", "openai",
       "[keys] own OpenAI key removed; the relay takes over\n"},
      {"clear_own_deepgram_key", "own_deepgram_verified_at", "deepgram",
       "[keys] own Deepgram key removed; the relay takes over for voice\n"},
  };
  for (const auto& c : cases) {
    db->set_int_setting(c.row, 1234);
    vlog::Capture log;
    json status = ok(c.command);
    EXPECT_EQ(status[c.field], nullptr);
    EXPECT_EQ(db->get_string_setting(c.row), "0");
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
  }
}

// Against the throwaway keyring scripts/test.sh starts. Both keys in one
// case: the items are shared by every process on that keyring.
TEST_F(UsageCommands, OwnKeysLiveInTheKeyringAndAreDeletedFromIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  auto keys_lock = testsupport::own_key_items_turn();
  struct Case {
    std::string_view item;
    std::string key;
    void (*hold)(std::optional<std::string>);
    std::optional<std::string> (*held)();
    const char* command;
    const char* field;
  } cases[] = {
      {backend::kOpenAiKeyItem, "sk-test-4f1b9c2e7d0a5f3b", backend::set_own_openai_key, backend::own_openai_key,
       "clear_own_openai_key", "openai"},
      {backend::kDeepgramKeyItem, "dg-test-9a8b7c6d5e4f3a2b", backend::set_own_deepgram_key, backend::own_deepgram_key,
       "clear_own_deepgram_key", "deepgram"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    vlog::Capture log;
    ASSERT_TRUE(keychain::set_item(c.item, c.key));
    EXPECT_EQ(keychain::get_item(c.item), c.key);
    c.hold(keychain::get_item(c.item));

    std::string shown = reply_text("own_keys_status");
    EXPECT_EQ(json::parse(shown)[c.field]["masked"], c.key.substr(0, 7) + "…" + c.key.substr(c.key.size() - 4));
    json cleared = ok(c.command);
    EXPECT_EQ(cleared[c.field], nullptr);
    EXPECT_EQ(keychain::get_item(c.item), std::nullopt);
    EXPECT_EQ(c.held(), std::nullopt);
    // A second removal finds nothing and still answers.
    EXPECT_EQ(ok(c.command)[c.field], nullptr);

    EXPECT_EQ(shown.find(c.key), std::string::npos);
    EXPECT_EQ(log.text().find(c.key), std::string::npos) << log.text();
    EXPECT_EQ(all_settings(*db).find(c.key), std::string::npos);
    EXPECT_EQ(all_settings(*db).find(c.key.substr(8)), std::string::npos);
  }
}

TEST_F(UsageCommands, GitWatchStoresTheSwitchAndSweepsOnceInTheBackground) {
  record("tasks-changed");
  vlog::Capture log;
  EXPECT_EQ(reply_text("set_git_watch", R"({"on": true})"), R"({"state":"on","folders":[],"macos_prompt":false})");
  EXPECT_EQ(db->get_string_setting("git_watch"), "on");
  ASSERT_TRUE(wait_for_line(log, "[git] first sweep done, 0 proposed"));
  EXPECT_NE(log.text().find("[git] watching commits: on\n"), std::string::npos);
  EXPECT_NE(log.text().find("[git] first sweep over: (no folder open in VS Code)\n"), std::string::npos);
  EXPECT_TRUE(emitted("tasks-changed").empty());  // nothing proposed

  vlog::Capture off_log;
  EXPECT_EQ(ok("set_git_watch", R"({"on": false})")["state"], "off");
  EXPECT_EQ(off_log.text(), "[git] watching commits: off\n");
}

TEST_F(UsageCommands, WatchedFoldersUnderDocumentsDesktopOrDownloadsAskForPermission) {
  auto repo = [&](const std::string& rel) {
    fs::create_directories(home.root() / rel / ".git");
    return (home.root() / rel).string();
  };
  const std::string plain = repo("src/app");
  struct Case {
    std::string listed;
    std::vector<std::string> folders;
    bool prompt;
  } cases[] = {
      {"  " + plain + "  \n\n   \n" + plain + "\r\n", {plain}, false},
      {(home.root() / "src/no-git").string() + "\n" + plain, {plain}, false},
      {repo("Downloads/tool"), {repo("Downloads/tool")}, true},
      {plain + "\n" + repo("Documents/notes"), {plain, repo("Documents/notes")}, true},
      {repo("Desktop"), {repo("Desktop")}, true},
      // Whole path components: "Downloadsx" is not Downloads.
      {repo("Downloadsx/tool"), {repo("Downloadsx/tool")}, false},
  };
  for (const auto& c : cases) {
    db->set_string_setting("git_watch_repos", c.listed);
    json status = ok("get_git_watch");
    EXPECT_EQ(status["folders"], json(c.folders)) << c.listed;
    EXPECT_EQ(status["macos_prompt"], c.prompt) << c.listed;
  }
}

TEST_F(UsageCommands, FirstSweepLooksBackToTheOldestOpenTaskAtMostTwoWeeks) {
  const int64_t now_s = kNow / 1000;
  auto add = [&](int64_t age_ms, const char* status, const char* kind) {
    storage::NewTask t;
    t.description = "loop";
    t.source_app_name = "Slack";
    t.confidence = "high";
    t.at = kNow - age_ms;
    auto task = storage::insert_task_at(*db, t);
    auto guard = db_lock::lock(db->db());
    auto st = storage::sql::prepare(guard.conn(), "UPDATE tasks SET status = ?1, kind = ?2 WHERE id = ?3");
    st->bind(1, std::string_view(status));
    st->bind(2, std::string_view(kind));
    st->bind(3, task.id);
    ASSERT_TRUE(st->run());
  };
  EXPECT_EQ(git_watch::first_sweep_start(*db, now_s), now_s - 3600);  // no loop
  add(40 * kDayMs, "done", "task");
  add(20 * kDayMs, "open", "reply");
  EXPECT_EQ(git_watch::first_sweep_start(*db, now_s), now_s - 3600);  // none that counts
  add(2 * kDayMs, "snoozed", "task");
  EXPECT_EQ(git_watch::first_sweep_start(*db, now_s), now_s - 2 * 86400);
  add(30 * kDayMs, "open", "task");
  EXPECT_EQ(git_watch::first_sweep_start(*db, now_s), now_s - 1'209'600);
}

TEST_F(UsageCommands, EgressTodayCountsSinceLocalMidnightAfterWritingTheQueue) {
  const int64_t midnight = kNow - 10 * 3'600'000;  // 10:00 UTC
  auto rec = [](int64_t at, int64_t chars, double seconds) {
    egress::record({at, "ask", "Answering", "OpenAI", seconds > 0 ? "audio" : "text", chars, seconds, "body"});
  };
  rec(midnight - 1, 1000, 0);  // yesterday
  rec(midnight, 10, 0);
  rec(kNow - 5, 20, 0);
  rec(kNow - 1, 0, 2.5);
  EXPECT_EQ(reply_text("egress_today"), R"({"requests":3,"chars":30,"seconds":2.5})");
  EXPECT_EQ(egress::queued(), 0u);
}

TEST_F(UsageCommands, EgressListIsNewestFirstAtMostTwoHundredWithBodiesApart) {
  for (int i = 0; i < 205; ++i)
    egress::record({kNow - 1000 + i, "ask", "Answering", "OpenAI", "text", i, 0, fmt::format("body {}", i)});
  Reply r = call("list_egress");
  ASSERT_TRUE(r.ok);
  json list = json::parse(r.text);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["chars"], 204);
  EXPECT_EQ(list[199]["chars"], 5);
  EXPECT_EQ(keys_of(ordered_json::parse(r.text)[0].dump()),
            (std::vector<std::string>{"id", "at", "purpose", "label", "destination", "kind", "chars", "seconds"}));
  EXPECT_FALSE(list[0].contains("body"));
  EXPECT_EQ(ok("egress_body", fmt::format(R"({{"id": {}}})", list[0]["id"].get<int64_t>())), "body 204");
}

TEST_F(UsageCommands, ModelAnswersAreClearedAndTheStatusStaysFixed) {
  exec_sql(*db,
           "INSERT INTO model_answers (purpose, model_asked, model_answered, system_sha, user_prompt, response, at_ms) "
           "VALUES ('ask','m','m','s','u','r',1), ('ask','m','m','s','u','r',2), ('eval','m','m','s','u','r',3)");
  EXPECT_EQ(reply_text("model_answers_status"), R"({"enabled":false,"count":0})");
  EXPECT_EQ(ok("clear_model_answers"), 3);
  EXPECT_EQ(ok("clear_model_answers"), 0);
}

}  // namespace

namespace {

using testsupport::LoopbackServer;
using LoopReply = testsupport::Reply;

// The vendors' listings on a loopback server.
struct OwnKeySaving : UsageCommands {
  LoopbackServer vendor;
  OwnKeySaving() {
    commands::register_own_keys(reg);
    endpoints::Table t;
    t.openai = vendor.base_url();
    t.deepgram = vendor.base_url();
    endpoints::set(t);
  }
  ~OwnKeySaving() override { endpoints::set({}); }
};

TEST(VerifyKey, EachAnswerOfTheVendorGivesItsSentence) {
  LoopbackServer vendor;
  struct Case {
    int status;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {200, nullptr},
      {204, nullptr},
      {401, "OpenAI refused that key. Check it and try again."},
      {403, "OpenAI refused that key. Check it and try again."},
      {429, "OpenAI answered HTTP 429; try again in a moment."},
      {500, "OpenAI answered HTTP 500; try again in a moment."},
  };
  for (const auto& c : cases) {
    vendor.enqueue(LoopReply::json(c.status, R"({"data":[]})"));
    auto r = commands::verify_key(vendor.base_url() + "/v1/models", "Bearer sk-x", "OpenAI");
    if (c.error) EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.status;
    else EXPECT_TRUE(r) << c.status << ": " << r.error();
  }
  auto seen = vendor.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-x");

  // A vendor that never answers is given up on after the time-out.
  vendor.enqueue(LoopReply::raw("").stall());
  auto r = commands::verify_key(vendor.base_url() + "/v1/models", "Bearer sk-x", "OpenAI",
                                std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not reach OpenAI: ")) << r.error();
}

TEST_F(OwnKeySaving, BadPastesAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* key;
    const char* error;
  } cases[] = {
      {"", "Paste the key first."},
      {" \n\t ", "Paste the key first."},
      {"sk-proj abcdefgh", "That key has characters a key never has. Paste it again."},
      {"sk-proj\r\nX-Evil: 1", "That key has characters a key never has. Paste it again."},
      {"sk-\x7f" "abc", "That key has characters a key never has. Paste it again."},
      {"sk-\u00a0abc", "That key has characters a key never has. Paste it again."},
  };
  for (const auto& c : cases) {
    for (const char* command : {"set_own_openai_key", "set_own_deepgram_key"}) {
      vlog::Capture log;
      EXPECT_EQ(call(command, json{{"key", c.key}}.dump()).message(), c.error) << command << " " << c.key;
      EXPECT_EQ(log.text().find("abc"), std::string::npos) << "a key never reaches a log";
    }
  }
  EXPECT_EQ(vendor.request_count(), 0u);
  EXPECT_EQ(db->get_string_setting("own_keys_saved"), std::nullopt);
}

// Against the throwaway keyring scripts/test.sh starts.
TEST_F(OwnKeySaving, AVerifiedKeyIsSavedTrimmedAndARefusedOneKeepsTheEarlier) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  auto keys_lock = testsupport::own_key_items_turn();
  struct Case {
    const char* command;
    const char* path;
    const char* scheme;
    std::string_view item;
    std::optional<std::string> (*held)();
    const char* field;
    const char* verified_row;
    const char* line;
  } cases[] = {
      {"set_own_openai_key", "/v1/models", "Bearer", backend::kOpenAiKeyItem, backend::own_openai_key, "openai",
       "own_openai_verified_at",
       "[keys] own OpenAI key saved and verified; requests now go straight to OpenAI\n"},
      {"set_own_deepgram_key", "/v1/projects", "Token", backend::kDeepgramKeyItem, backend::own_deepgram_key,
       "deepgram", "own_deepgram_verified_at",
       "[keys] own Deepgram key saved and verified; voice and live notes now go straight to Deepgram\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t before = vendor.request_count();
    vendor.enqueue(LoopReply::json(200, "{}"));
    vlog::Capture log;
    json status = ok(c.command, R"({"key": "  sk-first-0123456789WXYZ\n"})");
    ASSERT_EQ(vendor.request_count(), before + 1);
    const auto sent = vendor.requests().back();
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.header("authorization"), std::string(c.scheme) + " sk-first-0123456789WXYZ");
    EXPECT_EQ(status[c.field], (json{{"masked", "sk-firs…WXYZ"}, {"verified_at", kNow}}));
    EXPECT_EQ(keychain::get_item(c.item), "sk-first-0123456789WXYZ");
    EXPECT_EQ(c.held(), "sk-first-0123456789WXYZ");
    EXPECT_EQ(db->get_string_setting("own_keys_saved"), "true");
    EXPECT_EQ(log.text(), c.line);

    // A later key the vendor refuses changes nothing.
    clock.advance_ms(1000);
    vendor.enqueue(LoopReply::json(401, R"({"error":"bad key"})"));
    EXPECT_EQ(call(c.command, R"({"key": "sk-second-0123456789ABCD"})").message(),
              std::string(c.field == std::string("openai") ? "OpenAI" : "Deepgram") +
                  " refused that key. Check it and try again.");
    EXPECT_EQ(keychain::get_item(c.item), "sk-first-0123456789WXYZ");
    EXPECT_EQ(c.held(), "sk-first-0123456789WXYZ");
    EXPECT_EQ(db->get_int_setting(c.verified_row, 0), kNow);
    EXPECT_EQ(all_settings(*db).find("sk-"), std::string::npos) << "no key in the settings";
    EXPECT_EQ(log.text().find("sk-"), std::string::npos) << "no key in a log";
    ASSERT_TRUE(keychain::delete_item(c.item));
    clock.advance_ms(-1000);
  }
}

}  // namespace
