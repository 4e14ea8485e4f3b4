// The setup sequence as the real program runs it, its threads' helpers,
// the housekeeping pass on an injected clock, and the flush at quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "app/deep_link.h"
#include "app/headless_shell.h"
#include "app/housekeeping.h"
#include "app/setup_threads.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "models/endpoints.h"
#include "models/features.h"
#include "storage/egress/egress.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/social/social.h"
#include "storage/storage.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "tests/app/child.h"
#include "tests/storage/canary_sweep.h"

namespace {

using namespace testapp;

bool have_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// Lines in this order, each after the one before.
void expect_in_order(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nmissing or out of order in:\n" << out;
    at = found + line.size();
  }
}

storage::NewTask loop(std::string description, std::string snippet) {
  storage::NewTask t;
  t.description = std::move(description);
  t.source_app_name = "Slack";
  t.source_snippet = std::move(snippet);
  t.confidence = "high";
  return t;
}

TEST(Setup, StepsRunInOrderAndRestoreTheSettings) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("reasoning_mode", "local");
    db.set_string_setting("cross_app_resolution", "off");
    db.set_string_setting("openai_api_key", "sk-left-behind");
    db.set_string_setting("gemini_api_key", "gm-left-behind");
    db.set_string_setting("ask_key_mode", "hold");
    db.set_string_setting("tap_cmd_opt", "false");
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string out = child.output();
  expect_in_order(out, {
                           "run() entered",
                           "database open",
                           "setup begins (the window cannot paint until it ends)",
                           "[reasoning] model routing: full -- identical in every build",
                           "[reasoning] saved mode local has no backend -- switched to auto",
                           "[reasoning] startup mode: auto",
                           "[resolution] startup: cross_app=off, people_context=on",
                           "[reasoning] hosted backend: false",
                           "[reasoning] cleared a leftover pre-Keychain key row",
                           "[voice] cleared a leftover Gemini key",
                           "[voice] nimbo speaks with aura-2-thalia-en",
                           "ms opening the vector store",
                           "ms vector store open",
                           "ms job worker started",
                           "[autostart] launch-at-login enabled",
                           "[chord] tap Super+Alt is off",
                           "[chord] Super+Alt tap does nothing (hold only)",
                           "ms setup ends",
                       });
  // The wake observer is claimed only where a system bus carries wake-ups.
  const bool no_system_bus = out.find("[wake] no system bus: wake-ups are not observed") != std::string::npos;
  EXPECT_NE(no_system_bus, out.find("[briefing] wake observer installed (briefing on laptop-open)") != std::string::npos)
      << out;
  // Without a display no global shortcut is tried, and no other app blamed.
  EXPECT_NE(out.find("[shortcuts] no X display -- global shortcuts are not grabbed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Alt+Space"), std::string::npos) << out;
  EXPECT_EQ(out.find("another app"), std::string::npos) << out;
  // Not signed in: no session refresh; no own keys saved: no keys line.
  EXPECT_EQ(out.find("session refreshed"), std::string::npos);
  EXPECT_EQ(out.find("[keys]"), std::string::npos);
  EXPECT_EQ(out.find("sk-left-behind"), std::string::npos);
  child.wait_for(R"(\[startup\] repairs done in \d)");
  // The feature switches were asked of the back end, without waiting.
  EXPECT_TRUE(backend.wait_for_requests(1));
  EXPECT_EQ(backend.requests()[0].target, "/v1/features");
  EXPECT_EQ(child.stop(SIGTERM), 0);

  auto db = storage::Storage::open();
  EXPECT_EQ(db.get_string_setting("reasoning_mode"), "auto");
  EXPECT_EQ(db.get_string_setting("openai_api_key"), "");
  EXPECT_EQ(db.get_string_setting("gemini_api_key"), "");
  // Launch at login was switched on once, through the user's autostart entry.
  EXPECT_EQ(db.get_string_setting("autostart_setup_done"), "1");
  EXPECT_TRUE(std::filesystem::exists(home.root() / ".config/autostart/Quillet.desktop"));
}

// The never-read sweep walks the events after set-up, off the main thread,
// and a capture it flags is gone before the job worker takes its first job,
// so no job queued during set-up can send it anywhere.
TEST(Setup, TheNeverReadSweepRunsAfterSetupAndBeforeTheFirstJob) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    storage::insert_event(db, "Firefox", std::nullopt, "Statement", "screen",
                          "URL: https://www.chase.com/accounts\nbalance quokka", "balance quokka", 1, 0, 0, 0.0);
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(\[jobs\] worker started)");
  expect_in_order(child.output(), {"ms setup ends",
                                   "[guard] never-read sweep (banking, crypto, documents): 1 capture(s) and 0 "
                                   "episode(s) removed",
                                   "[jobs] worker started"});
  EXPECT_EQ(child.stop(SIGTERM), 0);
  auto db = storage::Storage::open();
  EXPECT_TRUE(storage::select_events(db, 0, [](const storage::Event&) { return true; }, [] { return true; }).flagged.empty());
}

// An empty vector index sends every event back for embedding: a walk over
// all events, so it runs after set-up rather than inside it.
TEST(Setup, AnEmptyIndexMarksTheEventsForEmbeddingAfterSetup) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    auto [recaptured, id] = storage::insert_event(db, "Editor", std::nullopt, "Notes", "screen", "a plain note",
                                                  "a plain note", 1, 0, 0, 0.0);
    // An install past the embedding-text migration: else the job worker may
    // queue the event first and the mark finds nothing left to queue.
    db.set_string_setting("embedding_text_version", "2");
    auto g = db_lock::lock(db.db());
    ASSERT_EQ(sqlite3_exec(g.conn(), fmt::format("UPDATE events SET embedded_at = 1 WHERE id = {}", id).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(vector index was empty: 1 event\(s\) marked for re-embedding)");
  // The event is of this week, so it is queued again at once.
  expect_in_order(child.output(),
                  {"ms setup ends", "vector index was empty: 1 event(s) marked for re-embedding, 1 queued now\n"});
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

// A clearing of the marks that an earlier start cut short is finished at
// the next start, though the index has filled a little since.
TEST(Setup, MarksAnEarlierStartLeftToClearAreClearedAtTheNext) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    for (const char* text : {"first plain note", "second plain note", "third plain note"})
      storage::insert_event(db, "Editor", std::nullopt, "Notes", "screen", text, text, 1, 0, 0, 0.0);
    {
      // Far apart, so that the newest is a slice of its own.
      auto g = db_lock::lock(db.db());
      ASSERT_EQ(sqlite3_exec(g.conn(), "UPDATE events SET id = id * 100000, embedded_at = 1", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    ASSERT_EQ(storage::forget_embeddings(db, [] { return false; }), 1u);
    std::vector<float> unit(vector_store::kWidth, 0.0F);
    unit[0] = 1.0F;
    ASSERT_TRUE(vector_store::VectorStore::open(app_paths::data_dir()).upsert_many({{300'000, unit}}));
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(embedding marks an earlier start left: 2 more cleared)");
  expect_in_order(child.output(), {"ms setup ends", "embedding marks an earlier start left: 2 more cleared"});
  EXPECT_EQ(child.output().find("vector index was empty"), std::string::npos);
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

// Events written from outside the program have their words counted again
// once set-up has ended, not inside it.
TEST(Setup, WordsAreCountedAgainAfterSetupWhenEventsWereWrittenFromOutside) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    storage::insert_event(db, "Editor", std::nullopt, "Notes", "screen", "a plain note", "a plain note", 1, 0, 0, 0.0);
    // As another tool would: without the program's own counting triggers.
    auto g = db_lock::lock(db.db());
    ASSERT_EQ(sqlite3_exec(g.conn(),
                           "DROP TRIGGER temp.event_terms_count_ai; "
                           "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
                           "VALUES (1, 'Shell', 'ax', 'damson crumble', 'h', 14)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(event_terms: counted \d+ words again after writes to events from outside the program)");
  expect_in_order(child.output(), {"the words are counted again after set-up", "ms setup ends",
                                   "words again after writes to events from outside the program"});
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

TEST(Setup, StartupMarksReachTheLogInOrder) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(\+\d+ ms setup ends)");
  EXPECT_EQ(child.stop(SIGTERM), 0);
  expect_in_order(testsupport::slurp(home.root() / ".local/state/Quillet/startup.log"),
                  {"run() entered", "opening the database", "database open",
                   "setup begins (the window cannot paint until it ends)", "opening the vector store",
                   "vector store open", "job worker started", "setup ends"});
}

// A model call made during the run is in the egress log after SIGTERM:
// the queue is written at the orderly exit, before the database closes.
TEST(Exit, EgressQueueIsWrittenAtQuit) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    // Two loops of one thread that share no words: the start-up dedupe asks
    // the model whether they are one commitment.
    storage::insert_task_at(db, loop("Send Dana the quarterly numbers", "can you send the quarterly numbers"));
    storage::insert_task_at(db, loop("Book flights for the offsite", "please book the offsite flights"));
    ASSERT_TRUE(storage::list_egress(db, 10).empty());
  }
  testsupport::LoopbackServer backend;
  backend.set_fallback(testsupport::Reply::json(
      200, R"({"choices":[{"message":{"role":"assistant","content":"{\"same\": false}"}}],"features":{}})"));
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(\[tasks\] dedupe: 0 duplicate\(s\) dismissed)");
  EXPECT_EQ(child.stop(SIGTERM), 0);

  auto db = storage::Storage::open();
  auto rows = storage::list_egress(db, 10);
  ASSERT_FALSE(rows.empty()) << child.output();
  // The program's own start-up requests to the back end may come after it.
  EXPECT_TRUE(std::ranges::any_of(rows, [](const auto& r) { return r.purpose == "commitment_merge"; }))
      << child.output();
  EXPECT_EQ(child.output().find("test-session"), std::string::npos);
}

// A stopping condition met by the setup (here a vector index that cannot
// be opened at all) ends the headless run with 101 and its sentence, and
// the token and the instance socket go with it: what the setup's threads
// hold stays alive until the process leaves.
TEST(Exit, AStoppingConditionInSetupLeavesWith101AndTakesTheTokenAlong) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  fs::create_directories(data);
  std::ofstream(data / "vectors.vdb") << "a file where the index's folder goes";
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  EXPECT_EQ(child.wait(), 101) << child.output();
  EXPECT_NE(child.output().find("could not open the vector database"), std::string::npos) << child.output();
  EXPECT_FALSE(fs::exists(data / "headless.token"));
  EXPECT_FALSE(fs::exists(deep_link::socket_path(data)));
}

// A database file the key does not open stops the start with 101, and the
// step's message goes to standard error, not to the log on standard output.
TEST(Exit, ADatabaseThatCannotBeOpenedIsReportedOnStandardError) {
  if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  fs::create_directories(data);
  std::ofstream(data / "vellory.db", std::ios::binary) << std::string(4096, 'Z');
  testsupport::LoopbackServer backend;
  std::string cmd = "env";
  for (const auto& e : backend_env(backend)) cmd += " '" + e + "'";
  cmd += " '" + program().string() + "' --headless";
  const std::string message =
      "failed to verify database encryption key -- the Keychain key doesn't match this database, or it's corrupted: ";
  const auto [err_status, err] = shell_output("(" + cmd + " 2>&1 >/dev/null)");
  EXPECT_EQ(err_status, 101) << err;
  EXPECT_NE(err.find(message), std::string::npos) << err;
  const auto [out_status, out] = shell_output("(" + cmd + " 2>/dev/null)");
  EXPECT_EQ(out_status, 101) << out;
  EXPECT_EQ(out.find("failed to verify"), std::string::npos) << out;
  // The file is left as it was for the user to recover.
  EXPECT_EQ(fs::file_size(data / "vellory.db"), 4096u);
}

TEST(SetupThreads, ElapsedTextNamesItsUnit) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  const Case cases[] = {{0, "0ns"},           {300, "300ns"},           {12'000, "12µs"},
                        {850'200'000, "850.2ms"}, {1'234'567'000, "1.234567s"}, {2'000'000'000, "2s"},
                        {1'500, "1.5µs"}};
  for (const auto& c : cases) EXPECT_EQ(shell::elapsed_text(c.ns), c.text) << c.ns;
}

TEST(SetupThreads, TheWatchdogTakesAnyUnreadableDatabaseFileForGone) {
  testsupport::TempDir dir;
  const fs::path folder = dir.path / "Quillet";
  testsupport::write_file(folder / "vellory.db", "x");
  EXPECT_FALSE(shell::data_file_gone(folder / "vellory.db"));
  fs::remove(folder / "vellory.db");
  EXPECT_TRUE(shell::data_file_gone(folder / "vellory.db")) << "the file deleted";
  fs::remove_all(folder);
  testsupport::write_file(folder, "not a folder");
  EXPECT_TRUE(shell::data_file_gone(folder / "vellory.db")) << "the folder replaced by a file";
}

TEST(Housekeeping, MeetingTimesReadTodayOrTomorrow) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t now = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(shell::housekeeping::meeting_when(now + 600'000, now), "today at 22:23");
  EXPECT_EQ(shell::housekeeping::meeting_when(now + 39'400'000, now), "tomorrow at 09:10");
}

// One pass on a real database with an injected clock; the back end is a
// loopback server.
struct Pass : ::testing::Test {
  std::unique_ptr<testsupport::TempHome> home;
  testsupport::LoopbackServer backend;
  vclock::ManualClock clock{1'700'000'000'000};
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  // Put back once the test is over: the back end goes with it.
  testsupport::ScopedEnv proxy{"NIMBO_PROXY_URL"};

  void SetUp() override {
    if (!have_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    home = std::make_unique<testsupport::TempHome>();
    proxy.set(backend.base_url().c_str());
    backend.set_fallback(testsupport::Reply::json(200, R"({"features":{"mcp":false}})"));
    vclock::install(&clock);
    db = std::make_shared<storage::Storage>(storage::Storage::open());
    app.registry().manage(db);
    app.registry().manage(std::make_shared<guard::PrivacyGuard>());
  }
  void TearDown() override { vclock::install(nullptr); }

  // The duties of one pass, in the order they ran.
  std::vector<std::string> run(const std::string& failing = "") {
    std::vector<std::string> seen;
    shell::housekeeping_pass(app, clock, [&](std::string_view duty) {
      seen.emplace_back(duty);
      if (duty == failing) throw std::runtime_error("injected fault");
    });
    return seen;
  }
};

TEST_F(Pass, EachDutyFailsAloneAndTheRestStillRun) {
  const auto all = run();
  ASSERT_GE(all.size(), 40u);
  EXPECT_EQ(all.front(), "observing mark");
  EXPECT_EQ(all.back(), "checkpoint");
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  for (const char* failing : {"observing mark", "usage counts", "feature refresh", "git backfill",
                              "agent meeting events", "job purge", "old-event compression", "semantic index"}) {
    vlog::Capture log;
    EXPECT_EQ(run(failing), all) << failing;
    EXPECT_NE(log.text().find(fmt::format("[housekeeping] {} failed: injected fault", failing)), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("failed:", log.text().find("injected fault") + 1), std::string::npos) << log.text();
  }
}

TEST_F(Pass, FeatureSwitchesAreRefreshedAndAnnounced) {
  std::atomic<int> heard{0};
  app.listen("features-changed", [&](const nlohmann::json&) { ++heard; });
  run();
  EXPECT_EQ(heard.load(), 1);
  EXPECT_EQ(backend.requests().at(0).target, "/v1/features");
  EXPECT_FALSE(features::enabled(*db, "mcp"));
}

TEST_F(Pass, GitBackfillLooksOnceOverOpenTasksWithoutWork) {
  auto worked = storage::insert_task_at(*db, loop("Write the launch post", "write the post"));
  storage::insert_task_at(*db, loop("Ship the settings page", "ship it"));
  storage::insert_task_at(*db, loop("Fix the login bug", "fix login"));
  ASSERT_TRUE(storage::record_assistant_progress(*db, worked.id, "launch post", "claude", "Claude", clock.now_ms() - 600'000,
                                            clock.now_ms()));
  {
    vlog::Capture log;
    run();
    EXPECT_EQ(log.text().find("[git]"), std::string::npos) << "git watching is off";
  }
  db->set_string_setting("git_watch", "on");
  {
    vlog::Capture log;
    run();
    EXPECT_NE(log.text().find("[git] not looked at, work already behind it: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("(claude · "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("[git] looked back once for parts done on 2 open task(s): 0 found"), std::string::npos)
        << log.text();
  }
  EXPECT_EQ(db->get_string_setting("git_advances_backfilled_v4"), "done");
  vlog::Capture log;
  run();
  EXPECT_EQ(log.text().find("[git] looked back once"), std::string::npos);
}

// The software-loops step asks the model once about the loops not judged
// yet and stores a verdict for each; only whole numbers in range count.
// A failed call stores nothing, so the same loops are asked about again.
TEST_F(Pass, LoopsAreJudgedOnceForSoftwareWork) {
  std::vector<std::string> ids;
  const char* descriptions[] = {"Book the offsite", "Fix the login\nbug on Safari", "Send Dana the deck",
                                "Pay the invoice", "Chase Tavi about the API"};
  for (int i = 0; i < 5; ++i) {
    auto t = loop(descriptions[i], "said");
    t.at = clock.now_ms() - 60'000 * (i + 1);  // newest first: candidate i + 1
    ids.push_back(storage::insert_task_at(*db, t).id);
  }
  const auto verdicts = [&] {
    std::vector<std::optional<bool>> out;
    for (const auto& id : ids) out.push_back(storage::get_task(*db, id)->is_dev);
    return out;
  };
  {
    vlog::Capture log;
    run();
    EXPECT_NE(log.text().find("[dev-export] could not judge 5 task(s) -- will ask again"), std::string::npos)
        << log.text();
    EXPECT_EQ(verdicts(), std::vector<std::optional<bool>>(5)) << "no verdict without an answer";
  }
  setenv("OPENAI_API_KEY", "sk-test", 1);
  endpoints::Table t;
  t.openai = backend.base_url();
  endpoints::set(t);
  backend.route("/v1/chat/completions", "dev_tasks",
                testsupport::Reply::json(
                    200, R"({"choices":[{"message":{"role":"assistant","content":)"
                         R"("Sure: {\"dev\": [2, 2, 0, 7, \"3\", 1.5]}"}}]})"));
  vlog::Capture log;
  run();
  run();
  unsetenv("OPENAI_API_KEY");
  endpoints::set({});
  EXPECT_NE(log.text().find("[dev-export] judged 5 task(s), 1 are software work"), std::string::npos) << log.text();
  EXPECT_EQ(verdicts(), (std::vector<std::optional<bool>>{false, true, false, false, false}));
  std::vector<std::string> asked;
  for (const auto& r : backend.requests())
    if (r.header("x-nimbo-purpose") == "dev_tasks") asked.push_back(r.body);
  ASSERT_EQ(asked.size(), 1u) << "judged loops are never asked about again";
  EXPECT_NE(asked[0].find("1. Book the offsite\\n2. Fix the login bug on Safari\\n3. Send Dana the deck"),
            std::string::npos)
      << asked[0];
}

// The kinds pass runs in the pass on the real store and asks the model
// about a contact resolved from a chat label.
TEST_F(Pass, TheKindsPassClassifiesPendingContacts) {
  {
    auto guard = db_lock::lock(db->db());
    ASSERT_TRUE(storage::held::resolve_person(guard.conn(), "WhatsApp", "Ravi Kumar"));
  }
  setenv("OPENAI_API_KEY", "sk-test", 1);
  endpoints::Table t;
  t.openai = backend.base_url();
  endpoints::set(t);
  // One reply serves every call of the pass: the feature refresh reads its
  // switches, the kinds pass its items.
  nlohmann::json reply = {{"features", {{"mcp", false}}},
                          {"id", "x"},
                          {"choices",
                           {{{"index", 0},
                             {"message",
                              {{"role", "assistant"}, {"content", R"({"items": [{"row_index": 0, "kind": "person"}]})"}}}}}}};
  backend.set_fallback(testsupport::Reply::json(200, reply.dump()));
  vlog::Capture log;
  run();
  unsetenv("OPENAI_API_KEY");
  endpoints::set({});
  EXPECT_NE(log.text().find("[people] \"<10 bytes withheld>\" -> person\n[people] classified 1 of 1 pending contact(s)\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(storage::person_kinds(*db).begin()->second, "person");
}

// The never-read sweep hands a banking episode to the real forget: the
// episode and everything derived from it go, its sessions stay unlinked.
TEST_F(Pass, TheNeverReadSweepForgetsABankingEpisodeCompletely) {
  app.registry().manage(std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(app_paths::data_dir())));
  {
    auto guard = db_lock::lock(db->db());
    for (const char* sql : {
             "INSERT INTO episodes (id, started_at, ended_at, title, activity, summary, created_at) VALUES "
             "('ep-bank', 1, 600001, 'Canarywood bank statement', 'admin', 'Went through the Canarywood bank "
             "statement', 1)",
             "INSERT INTO sessions (id, title, kind, source_app, started_at, status, episode_id) VALUES "
             "('s1', 'Statement', 'browse', 'Firefox', 1, 'ended', 'ep-bank')",
             "INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, first_seen_at, "
             "last_seen_at) VALUES ('workstream', 'w1', 'episode', 'ep-bank', 'contains', 259200000, 1, 1)",
             "INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, first_seen_at, "
             "last_seen_at) VALUES ('Canarywood Bank', 'Rezi', 'banks', 'episode', 'ep-bank', 1, 1)",
             "INSERT INTO world_digested (source_kind, source_id, at) VALUES ('episode', 'ep-bank', 1)"})
      ASSERT_EQ(sqlite3_exec(guard.conn(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  vlog::Capture log;
  run();
  EXPECT_NE(log.text().find("[forget] episode <25 bytes withheld>: 4 row(s) removed, 1 row(s) unlinked"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("0 capture(s) and 1 episode(s) removed"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("Canarywood"), std::string::npos) << "the forgotten title stays out of the log";
  auto guard = db_lock::lock(db->db());
  EXPECT_EQ(storage_test::canary_holders(guard.conn(), "canarywood", {}), std::vector<std::string>{});
  EXPECT_EQ(storage_test::id_holders(guard.conn(), "ep-bank"), std::vector<std::string>{});
  EXPECT_EQ(storage_test::rows_of(guard.conn(), "SELECT episode_id FROM sessions"), std::vector<std::string>{"forgotten"});
}

// The LinkedIn repair runs in the pass, says how many posts it removed, and
// runs only once.
TEST_F(Pass, TheLinkedInRepairRemovesPostsStoredWithTheirHeaderOnce) {
  social::XPost headed;
  headed.id = "1";
  headed.handle = "in/jane";
  headed.author = "Jane Doe";
  headed.text = "Jane Doe Founder at Acme The post";
  social::XPost clean = headed;
  clean.id = "2";
  clean.text = "The post";
  storage::record_social_posts(*db, {headed, clean}, "https://www.linkedin.com/feed/", std::nullopt, clock.now_ms());
  {
    vlog::Capture log;
    run();
    EXPECT_NE(log.text().find("[social] removed 1 LinkedIn posts stored with their header in the text\n"),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(storage::x_posts(*db, "feed", std::nullopt, 10).size(), 1u);
  storage::record_social_posts(*db, {headed}, "https://www.linkedin.com/feed/", std::nullopt, clock.now_ms());
  vlog::Capture log;
  run();
  EXPECT_EQ(log.text().find("[social] removed"), std::string::npos) << log.text();
}

}  // namespace
