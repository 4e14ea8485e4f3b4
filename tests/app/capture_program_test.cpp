// Capture through the real program on the desktop rig: a GTK window's text
// is read live, stored and embedded without a restart; then the program is
// killed outright while it captures and embeds, and after a restart nothing
// it had stored is lost or left without a way to its embedding. An app the
// user excluded is not read for the screen either.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/child.h"
#include "capture/tree.h"
#include "core/app_paths.h"
#include "core/db_lock.h"
#include "memory/vector_store.h"
#include "platform/atspi.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/privacy/privacy.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/own_process.h"
#include "tests/capture/rig.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::Reply;

// Every text embeds as a unit vector of its own; `slow` holds each answer
// back so that a kill finds a batch in flight.
struct Embeddings {
  testsupport::LoopbackServer server{std::chrono::seconds(600)};
  std::atomic<bool> slow{false};
  std::atomic<size_t> asked{0};

  Embeddings() {
    server.set_responder([this](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
      if (req.target != "/v1/embeddings") return Reply::json(404, "{}");
      ++asked;
      const std::string answer = testsupport::unit_vector_per_input(req, vector_store::kWidth);
      if (!slow) return Reply::json(200, answer);
      return Reply::stream(200, {{"Content-Type", "application/json"}}).piece(answer, 3000ms);
    });
  }
};

std::vector<std::string> column(const storage::Storage& db, const std::string& sql) {
  auto guard = db_lock::lock(db.db());
  return storage::held::column_texts(guard.conn(), sql);
}

// Kills the program and everything it started, with no chance to tidy up.
void kill_outright(pid_t pid) {
  std::ifstream children(fmt::format("/proc/{}/task/{}/children", pid, pid));
  for (pid_t child; children >> child;) kill_outright(child);
  kill(pid, SIGKILL);
}

struct CaptureProgram : ::testing::Test {
  testsupport::TempHome home;
  // Started in the test's own process, not in the test program.
  std::optional<rig::Desktop> desktop;
  std::optional<rig::Keyring> keyring;
  rig::Child app;
  Embeddings embeddings;
  testsupport::LoopbackServer backend{std::chrono::seconds(600)};

  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    desktop.emplace();
    keyring.emplace(home.root());
    ASSERT_TRUE(desktop->ok()) << desktop->error();
    ASSERT_TRUE(keyring->ready()) << "the rig's keyring never came up";
    backend.set_fallback(Reply::json(200, R"({"features":{}})"));
    ASSERT_TRUE(desktop->start_fixture(app, "Fixture"));
  }

  std::unique_ptr<testapp::Child> start_program(bool windows = false) {
    std::vector<std::string> env{"NIMBO_OPENAI_URL=" + embeddings.server.base_url(), "OPENAI_API_KEY=sk-rig",
                                 "NIMBO_PROXY_URL=" + backend.base_url(), "VELLORY_LOG_CONTENT=0"};
    if (windows) env.insert(env.end(), {"QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
    auto child = std::make_unique<testapp::Child>(windows ? std::vector<std::string>{}
                                                          : std::vector<std::string>{"--headless"},
                                                  env);
    child->wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
    return child;
  }

  void show(const std::string& text) {
    app.send("field subject " + text);
    ASSERT_TRUE(app.expect("ok"));
  }
};

// Whether an embeddings request has carried `text` yet.
bool asked_for(const testsupport::LoopbackServer& server, const std::string& text) {
  for (const auto& r : server.requests())
    if (r.target == "/v1/embeddings" && r.body.find(text) != std::string::npos) return true;
  return false;
}

// Every stored event is embedded with its vector in the index, or has a job
// that will embed it; the database is whole.
void nothing_lost(const std::string& when) {
  SCOPED_TRACE(when);
  auto db = storage::Storage::open();
  EXPECT_EQ(column(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto unreachable = column(db,
                                  "SELECT id FROM events e WHERE e.embedded_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
                                  "jobs j WHERE j.kind = 'embed_event' AND j.status IN ('queued', 'running') AND "
                                  "j.payload = '{\"event_id\":' || e.id || '}')");
  EXPECT_TRUE(unreachable.empty()) << "events with no way to an embedding: " << ::testing::PrintToString(unreachable);
  auto vectors = vector_store::VectorStore::open(app_paths::data_dir());
  auto rows = vectors.events->read();
  ASSERT_TRUE(rows) << rows.error();
  std::set<std::string> indexed;
  for (int64_t id : *rows->int64s("id")) indexed.insert(std::to_string(id));
  for (const auto& id : column(db, "SELECT id FROM events WHERE embedded_at IS NOT NULL"))
    EXPECT_TRUE(indexed.contains(id)) << "event " << id << " is marked embedded but has no vector";
}

TEST_F(CaptureProgram, LiveTextIsEmbeddedAndAKillLosesNothingStored) {
  if (testsupport::ran_in_own_process()) return;
  auto program = start_program();
  const std::string first = "Draft the quarterly roadmap for Priya";
  show(first);
  ASSERT_TRUE(rig::wait_until([&] { return asked_for(embeddings.server, first); }, 60s))
      << "the window's text was never sent for embedding\n"
      << program->output();
  program->wait_for(R"(\[jobs\] embed batch: \d+ job\(s\), [1-9]\d* vector\(s\))", 60s);

  // New text keeps arriving while each embedding answer is held back; the
  // kill comes with a batch in flight.
  embeddings.slow = true;
  const size_t asked_before = embeddings.asked;
  for (int i = 0; i < 40 && embeddings.asked == asked_before; ++i) {
    app.send(fmt::format("title Leak report {}", i));
    ASSERT_TRUE(app.expect("ok"));
    show(fmt::format("Call the landlord about leak {}", i));
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_GT(embeddings.asked.load(), asked_before) << "nothing was being embedded\n" << program->output();
  app.send("title Lease");
  ASSERT_TRUE(app.expect("ok"));
  show("Send Omar the signed lease");
  kill_outright(program->pid());
  program->wait();

  {
    auto db = storage::Storage::open();
    const auto id = column(db, "SELECT id FROM events WHERE content LIKE '%" + first + "%'");
    ASSERT_EQ(id.size(), 1u);
    // Embedded without a restart, within ten seconds of being stored (on the
    // program's own clock).
    const std::string payload = "{\"event_id\":" + id[0] + "}";
    const auto waited = column(db, "SELECT j.updated_at - e.ts_utc FROM jobs j, events e WHERE e.id = " + id[0] +
                                       " AND j.kind = 'embed_event' AND j.status = 'done' AND j.payload = '" +
                                       payload + "' AND e.embedded_at IS NOT NULL");
    ASSERT_EQ(waited.size(), 1u) << "the live capture's job is not done";
    EXPECT_LE(std::stoll(waited[0]), 10'000);
  }
  nothing_lost("after the kill");

  embeddings.slow = false;
  program = start_program();
  const std::string after = "Book the dentist for Thursday";
  app.send("title Dentist");
  ASSERT_TRUE(app.expect("ok"));
  show(after);
  ASSERT_TRUE(rig::wait_until([&] { return asked_for(embeddings.server, after); }, 60s))
      << "capture did not resume after the restart\n"
      << program->output();
  EXPECT_EQ(program->stop(SIGTERM), 0) << program->output();
  nothing_lost("after the restart");
}

// The program's own windows are on the accessibility bus for screen
// readers while its capture engine reads another GTK window: the other
// window's text is captured, and a reader in this process finds the main
// window with its page.
TEST_F(CaptureProgram, OwnWindowsAreReadableWhileAnotherAppIsCaptured) {
  if (testsupport::ran_in_own_process()) return;
  auto program = start_program(true);
  program->wait_for(R"(\[shell\] main called list_chats -> ok)", 120s);
  const std::string text = "Renew the parking permit before March";
  show(text);
  // The fixture comes back in front of the program's window.
  app.send("focus subject");
  ASSERT_TRUE(app.expect("ok"));
  ASSERT_TRUE(rig::wait_until([&] { return asked_for(embeddings.server, text); }, 60s))
      << "the other window's text was never read\n"
      << program->output();

  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  EXPECT_TRUE(rig::wait_until([&] {
    auto own = (*bus)->application(program->pid());
    if (!own) return false;
    auto windows = (*bus)->windows(*own);
    if (!windows) return false;
    for (const auto& w : *windows)
      if (capture::read_window_tree(**bus, w).web_area_fragments > 0) return true;
    return false;
  }, 60s)) << "the main window's page is not on the accessibility bus";
  EXPECT_EQ(program->stop(SIGTERM), 0) << program->output();
}

// Linux apps by their own names: a Thunderbird window is read and filed as
// mail (its title's subject is the thread, its app a loop source), and the
// Passwords and Keys window is refused as the keychain app is.
TEST_F(CaptureProgram, LinuxMailIsReadAsMailAndThePasswordsAppIsRefused) {
  if (testsupport::ran_in_own_process()) return;
  auto program = start_program();
  rig::Child keys;
  ASSERT_TRUE(desktop->start_fixture(keys, "Passwords and Keys"));
  keys.send("field subject Login keyring entry for the office router");
  ASSERT_TRUE(keys.expect("ok"));
  program->wait_for(R"(\[guard\] -> \S+ \(protected_app: Keychain Access\))", 60s);
  rig::Child mail;
  ASSERT_TRUE(desktop->start_fixture(mail, "Thunderbird"));
  mail.send("title Design doc review - Mozilla Thunderbird");
  ASSERT_TRUE(mail.expect("ok"));
  const std::string promise = "Sam: please review the design doc by Monday";
  mail.send("field subject " + promise);
  ASSERT_TRUE(mail.expect("ok"));
  ASSERT_TRUE(rig::wait_until([&] { return asked_for(embeddings.server, promise); }, 60s))
      << "the Thunderbird window's text was never read\n"
      << program->output();
  EXPECT_EQ(program->stop(SIGTERM), 0) << program->output();

  auto db = storage::Storage::open();
  const auto rows = column(db, "SELECT app_name || '|' || COALESCE(window_title, '') FROM events WHERE content LIKE '%" +
                                   promise + "%'");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "Thunderbird|Design doc review - Mozilla Thunderbird");
  EXPECT_TRUE(conversations::is_mail_app("Thunderbird", "Design doc review - Mozilla Thunderbird"));
  EXPECT_EQ(conversations::thread_from_title("Design doc review - Mozilla Thunderbird"), "Design doc review");
  EXPECT_TRUE(storage::is_task_source_app(db, "Thunderbird"));
  EXPECT_TRUE(column(db, "SELECT id FROM events WHERE content LIKE '%office router%'").empty())
      << "the passwords app was read";
  bool refused = false;
  for (const auto& b : storage::list_blind_events(db, 50))
    refused = refused || (b.trigger_type == "protected_app" && b.detail == "Keychain Access");
  EXPECT_TRUE(refused) << "the guard never refused Passwords and Keys as the keychain app";
}

// An app the user made private is never read for the screen: while it is
// in front, the screen option says it is private and offers neither its
// window nor its earlier captures, and a question asked with the screen
// photographs nothing, sends none of it to the model and answers from no
// other app's window: the model is told the app in front is private.
TEST_F(CaptureProgram, AnExcludedAppIsNeitherOfferedNorPhotographedForTheScreen) {
  if (testsupport::ran_in_own_process()) return;
  app.send("title Salary bands draft");
  ASSERT_TRUE(app.expect("ok"));
  const std::string text = "Salary bands for the design team";
  show(text);
  auto program = start_program();
  const auto port =
      static_cast<uint16_t>(std::stoi(program->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  const std::string token = testapp::token_of(home);
  auto call = [&](const std::string& command, const json& args = json::object()) {
    const auto r = testapp::invoke(port, token, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.body.empty() ? json() : json::parse(r.body);
  };
  // Before: the window in front is offered, and captured.
  ASSERT_TRUE(rig::wait_until([&] {
    const json now = call("screen_now");
    return now.is_object() && now.value("app", "") == "Fixture";
  }, 60s)) << program->output();
  ASSERT_TRUE(rig::wait_until([&] { return asked_for(embeddings.server, text); }, 60s)) << program->output();

  call("set_app_excluded", {{"appName", "Fixture"}, {"excluded", true}});
  const size_t before = embeddings.server.requests().size();
  const json now = call("screen_now");
  EXPECT_EQ(now.value("app", ""), "Fixture") << now;
  EXPECT_TRUE(now.value("private", false)) << now;
  EXPECT_TRUE(now.contains("title") && now["title"].is_null()) << "an excluded app's window was offered: " << now;

  const json chat = call("start_chat");
  (void)testapp::invoke(port, token, "send_chat",
                        {{"chatId", chat.get<std::string>()}, {"question", "What is on my screen?"}, {"withScreen", true}});
  program->wait_for(R"(\[look\] for Ask: Fixture is one of your private apps, which Nimbo never reads\.)", 60s);
  EXPECT_TRUE(rig::wait_until([&] {
    for (const auto& r : embeddings.server.requests())
      if (r.body.find("Fixture is one of your private apps") != std::string::npos)
        return true;
    return false;
  }, 60s)) << "the answer was not told the app in front is private\n" << program->output();
  const auto requests = embeddings.server.requests();
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].header("x-nimbo-purpose"), "screen_read") << "the window was photographed";
    // (Embeddings of what was captured before may still be on their way.)
    if (requests[i].target != "/v1/embeddings") {
      EXPECT_EQ(requests[i].body.find("Salary bands"), std::string::npos) << requests[i].target << ": " << requests[i].body;
    }
  }
  EXPECT_EQ(program->output().find("[look] read Fixture"), std::string::npos) << program->output();
  EXPECT_EQ(program->stop(SIGTERM), 0) << program->output();
}

}  // namespace
