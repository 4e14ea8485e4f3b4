// Settings' Connections and Privacy through the real program's pages in
// headless Chromium: every service is set up with the page alone against
// its loopback stand-in (Supermemory and its sign-in, a connector behind
// OAuth, the line's back end, Cursor's API), the choices made there survive
// a restart, a coding job from an agent goes to the repository picked there,
// and the egress log lists what those sign-ins sent and opens a body.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "memory/vector_store.h"
#include "tests/support/find_on_path.h"
#include "platform/keychain.h"
#include "storage/google/google.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;

TEST(ConnectionsPages, ConnectionsPrivacyAndFeatureSwitchesHandleScriptedRepliesInChromium) {
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(fs::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  auto [status, out] = shell_output("cd '" + kNodeDir + "' && timeout 300 node --test connections.test.mjs notes.test.mjs answers.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(ConnectionsPages, EveryServiceIsSetUpFromThePageAndStaysAfterARestart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(fs::exists(kNodeDir + "/node_modules/@modelcontextprotocol/sdk")) << "scripts/test.sh runs npm ci";
  const std::string tests = QUILLET_TESTS_DIR;
  testsupport::TempHome home;

  Child sdk({kNodeDir + "/connector_server.mjs", "--auth"}, {}, *testsupport::find_on_path("node"));
  const std::string connector = "http://127.0.0.1:" + sdk.wait_for(R"(\{"port":(\d+)\})") + "/mcp";
  Child memory({tests + "/connectors/fake_supermemory.py"}, {}, "/usr/bin/python3");
  const std::string memory_base = "http://127.0.0.1:" + memory.wait_for(R"(PORT (\d+))");
  Child line({tests + "/relay/fake_line.py"}, {"FAKE_LINE_TOKEN=test-session"}, "/usr/bin/python3");
  const std::string line_port = line.wait_for(R"(PORT (\d+) KEY)");
  const std::string line_key = line.wait_for(R"(KEY (\S+))");
  const auto line_state = [&] {
    Response r = request(static_cast<uint16_t>(std::stoi(line_port)), testapp::http::verb::get, "/_state", {}, "");
    return json::parse(r.body, nullptr, false);
  };
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
  // Cursor's API: the key's account, its repositories, and the cloud agent
  // a job is handed to (still running when the test ends).
  testsupport::LoopbackServer cursor{std::chrono::seconds(240)};
  cursor.route("/cursor/v1/me", std::nullopt, testsupport::Reply::json(404, "{}"));
  cursor.route("/cursor/v0/me", std::nullopt, testsupport::Reply::json(200, R"({"userEmail":"me@example.com"})"));
  cursor.route("/cursor/v1/repositories", std::nullopt,
               testsupport::Reply::json(200, R"({"repositories":[{"owner":"octo","name":"app"},{"owner":"octo","name":"site"}]})"));
  cursor.route("/cursor/v1/agents", std::nullopt, testsupport::Reply::json(201, R"({"id":"bc-1"})"));
  cursor.route("/cursor/v1/agents/bc-1", std::nullopt, testsupport::Reply::json(200, R"({"status":"RUNNING"})"));

  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    db.set_string_setting("proxy_session_token", "test-session");
    db.set_string_setting("line_backend_key", line_key);
    db.set_string_setting("line_cloud", "false");
  }
  // Claude is installed here: its desktop entry is what says so.
  testsupport::write_file(home.root() / ".local/share/applications/claude.desktop",
                          "[Desktop Entry]\nType=Application\nName=Claude\nExec=/bin/true\n");
  const fs::path table = home.root() / "endpoints.json";
  testsupport::write_file(table, json{{"supermemory_api", memory_base}, {"supermemory_mcp", memory_base + "/mcp"},
                                      {"maker_site", memory_base}, {"cursor_api", cursor.base_url() + "/cursor"}}
                                     .dump());
  const std::vector<std::string> env{"NIMBO_PROXY_URL=http://127.0.0.1:" + line_port,
                                     "NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-connections",
                                     "QUILLET_ENDPOINTS=" + table.string(),
                                     "BROWSER=" + kNodeDir + "/test_browser.mjs"};
  const char* screens = std::getenv("QUILLET_SCREENS");
  const std::string more = " '" + connector + "' '" + (screens ? screens : "") + "'";

  json done;
  std::string first_run;
  std::string handed;
  json started;
  {
    Child app({"--headless"}, env);
    PageDriver page(home, app);
    done = page.run_driver("drive_connections.mjs", " do" + more);
    // An agent's coding job arrives over the linked phone's socket: it goes
    // to Cursor, on the repository chosen on the page.
    const std::string frame =
        json{{"type", "code_start"}, {"agent_id", "a1"}, {"job_id", "job-1"}, {"folder", "app"}, {"task", "Fix the footer"}}.dump();
    // The socket opens once the phone is linked, on the relay's own schedule.
    for (int i = 0; i < 1800; ++i) {
      Response r = request(static_cast<uint16_t>(std::stoi(line_port)), testapp::http::verb::post, "/_send", {},
                           json{{"text", frame}}.dump());
      if (r.status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 600 && handed.empty(); ++i) {
      for (const auto& r : cursor.requests())
        if (r.method == "POST" && r.target == "/cursor/v1/agents") handed = r.body;
      if (handed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 200 && started.is_null(); ++i) {
      const json state = line_state();
      for (const auto& r : state["requests"])
        if (r["path"] == "/v1/agents/a1/code") {
          json ev = json::parse(r["body"].get<std::string>(), nullptr, false);
          if (ev.is_object() && ev["events"].is_array() && ev["events"][0]["kind"] == "started") started = ev["events"][0];
        }
      if (started.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(app.stop(SIGTERM), 0);
    first_run = app.output();
    ASSERT_FALSE(done.contains("error")) << done.dump(2) << first_run;
  }
  EXPECT_EQ(done["problems"], json::array()) << done.dump(2);
  EXPECT_EQ(done["supermemorySaid"], "Connected as ann@example.com.") << first_run;
  EXPECT_EQ(done["connectorAdded"], "Not signed in");
  // No claude program on this machine's PATH: saving it says so.
  EXPECT_EQ(done["codingSaved"], "Saved, but Claude Code isn't installed on this computer yet: install it, then coding jobs can start.");
  EXPECT_EQ(done["folderRefused"], "Couldn't open the folder chooser.");
  // A 600-byte paste is taken whole and refused in the core's words; no
  // request to Cursor carries it.
  EXPECT_EQ(done["longKeyLength"], 600) << done.dump(2);
  EXPECT_EQ(done["longKeyRefused"], "That doesn't look like a key. Copy it again and paste only the key.") << done.dump(2);
  for (const auto& r : cursor.requests())
    EXPECT_EQ(r.raw.find(std::string(100, 'k')), std::string::npos) << "the long key was sent: " << r.target;
  EXPECT_EQ(done["cursorRow"], "Cursor: connected as me@example.com.") << done.dump(2);
  EXPECT_EQ(done["reposOffered"], json::array({"octo/app", "octo/site"}));
  {
    json body = json::parse(handed, nullptr, false);
    ASSERT_TRUE(body.is_object()) << "no job reached Cursor:\n" << first_run;
    EXPECT_EQ(body["repos"], json::parse(R"([{"url":"https://github.com/octo/app"}])")) << handed;
    EXPECT_NE(body["prompt"]["text"].get<std::string>().find("Fix the footer"), std::string::npos) << handed;
  }
  // The start was reported to the job's agent with the repository.
  EXPECT_EQ(started["folder"], "octo/app") << line_state().dump(2);
  EXPECT_EQ(started["tool"], "cursor");
  // A refused value says the core's sentence and the field keeps the key in force.
  EXPECT_EQ(done["keyRefused"], "A key on its own would type. Hold Ctrl, Alt or Super with it.");
  EXPECT_EQ(done["keyShown"], "The fn key");
  // What was sent is listed with its label, and one body opens.
  EXPECT_TRUE(done["egressToday"].get<std::string>().starts_with("Today: ")) << done.dump(2);
  EXPECT_FALSE(done["egressLabels"].empty()) << done.dump(2);
  EXPECT_FALSE(done["egressBody"].get<std::string>().empty());
  EXPECT_EQ(done["egressExpanded"], "true");
  // The card left sealed with the line's key: the back end opens the
  // details with it, and the clear body holds none of them.
  EXPECT_NE(done["cardAdded"].get<std::string>().find("Visa ending 1111"), std::string::npos) << done.dump(2);
  EXPECT_EQ(done["noTasks"], "Nimbo hasn't run a task from your phone yet.");
  {
    json state = line_state();
    ASSERT_EQ(state["cards_opened"].size(), 1u) << state.dump(2);
    EXPECT_EQ(state["cards_opened"][0]["number"], "4111111111111111");
    EXPECT_EQ(state["cards_opened"][0]["exp"], "08/40");
    for (const auto& r : state["requests"])
      if (r["path"] == "/v1/line/card") {
        EXPECT_EQ(r["body"].get<std::string>().find("4111111111111111"), std::string::npos);
        EXPECT_NE(r["body"].get<std::string>().find("\"cap_purchase\":100000"), std::string::npos) << r["body"];
      }
  }

  // After a restart the page reads every choice back.
  Child again({"--headless"}, env);
  PageDriver page(home, again);
  json read = page.run_driver("drive_connections.mjs", " read" + more);
  ASSERT_FALSE(read.contains("error")) << read.dump(2) << again.output();
  EXPECT_EQ(read["problems"], json::array()) << read.dump(2);
  EXPECT_EQ(read["supermemory"], "Connected as ann@example.com.");
  EXPECT_EQ(read["connector"], "Connected");
  ASSERT_FALSE(read["toolPerms"].empty()) << read.dump(2);
  EXPECT_EQ(read["toolPerms"][0], json::array({done["neverTool"], "never"}));
  // The group of tools that change things, set at once.
  EXPECT_EQ(read["toolPerms"][1], json::array({"create_issue", "allow"})) << read.dump(2);
  EXPECT_TRUE(read["mcp"].get<std::string>().starts_with("added")) << read.dump(2);
  EXPECT_EQ(read["codingWhere"], "cloud");
  EXPECT_EQ(read["codingTool"], "cursor");
  EXPECT_EQ(read["reposChosen"], json::array({"octo/app"})) << read.dump(2);
  EXPECT_EQ(read["gitOn"], true);
  EXPECT_EQ(read["askKeys"], "hold");
  EXPECT_TRUE(read["phone"].get<std::string>().starts_with("Linked")) << read.dump(2);
  EXPECT_NE(read["cards"].get<std::string>().find("Visa ending 1111"), std::string::npos) << read.dump(2);
  EXPECT_EQ(read["rawShown"], false) << read.dump(2);
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

TEST(ConnectionsPages, GoogleIsConnectedShownAndForgottenFromThePage) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  const std::string tests = QUILLET_TESTS_DIR;
  testsupport::TempHome home;
  Child fake({tests + "/google/fake_google.py"}, {}, "/usr/bin/python3");
  const std::string port = fake.wait_for(R"(PORT (\d+))");
  const std::string base = "http://127.0.0.1:" + port;
  auto message = [](const std::string& id) {
    return json{{"id", id}, {"threadId", "t" + id}, {"internalDate", "1900000000000"},
                {"payload", {{"mimeType", "text/plain"},
                             {"headers", {{{"name", "From"}, {"value", "Bob <bob@example.org>"}}, {{"name", "Subject"}, {"value", "Hi " + id}}}},
                             {"body", {{"data", "U2VlIHlvdSBhdCBub29u"}}}}}};
  };
  request(static_cast<uint16_t>(std::stoi(port)), testapp::http::verb::post, "/_state", {{"Content-Type", "application/json"}},
          json{{"messages", {{"m1", message("m1")}, {"m2", message("m2")}}},
               {"connections", {{{"resourceName", "people/1"}, {"names", {{{"displayName", "Bob"}}}}}}}}
              .dump());
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
  }
  json table;
  for (const char* k : {"google_accounts", "google_oauth", "google_api", "google_gmail_api", "google_people_api", "gmail_web"})
    table[k] = base;
  const fs::path table_file = home.root() / "endpoints.json";
  testsupport::write_file(table_file, table.dump());
  testsupport::LoopbackServer backend;
  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_ENDPOINTS=" + table_file.string(),
                             "BROWSER=" + tests + "/google/fake_browser.py"});
  PageDriver page(home, app);
  const char* screens = std::getenv("QUILLET_SCREENS");
  json seen = page.run_driver("drive_connections.mjs",
                              " google '' '" + std::string(screens ? screens : "") + "' '" + base + "'");
  ASSERT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["googleSaid"], "Connected as ann@example.com. Nimbo is reading your Google apps now.");
  ASSERT_EQ(seen["googleApps"].size(), 4u) << seen.dump(2);
  EXPECT_TRUE(seen["googleApps"][0].get<std::string>().starts_with("Gmail: 2 emails here, read ")) << seen.dump(2);
  EXPECT_TRUE(seen["googleApps"][2].get<std::string>().starts_with("Contacts: 1 contact here")) << seen.dump(2);
  // Google refused the refresh token with its description: the page says
  // the access ended, after a reload too, and connecting again mends it.
  const std::string trouble = "Google access was removed or expired. Connect again in Settings \u203a Connections.";
  EXPECT_EQ(seen["googleRevokedSaid"], "Nothing was read: Google access ended.") << seen.dump(2);
  EXPECT_EQ(seen["googleTrouble"], trouble) << app.output();
  EXPECT_EQ(seen["googleRevokedAs"], "Last connected as ann@example.com.");
  ASSERT_EQ(seen["googleRevokedApps"].size(), 4u) << seen.dump(2);
  EXPECT_EQ(seen["googleRevokedApps"][0], "Gmail: 2 emails here; not read since Google access ended.") << seen.dump(2);
  EXPECT_EQ(seen["googleAgainSaid"], "Connected as ann@example.com. Nimbo is reading your Google apps now.");
  EXPECT_EQ(seen["googleTroubleAfter"], 0);
  EXPECT_EQ(seen["googleForgot"], "Disconnected. The mail, events, contacts and documents read from Google are gone from this computer.");
  EXPECT_EQ(app.stop(SIGTERM), 0);
  // What was read from Google is gone with the sign-in.
  auto db = storage::Storage::open();
  const auto counts = storage::google_counts(db);
  for (const char* k : {"gmail", "calendar", "contacts", "drive"}) EXPECT_EQ(counts[k], 0) << k << app.output();
  const std::string forgot = "[google] forgot 2 email(s) and every calendar event, document and contact";
  const size_t said = app.output().find(forgot);
  ASSERT_NE(said, std::string::npos) << app.output();
  EXPECT_EQ(app.output().find(forgot, said + 1), std::string::npos) << "said twice:\n" << app.output();
}

// The browser comes back from each sign-in with another request's state:
// each ends at once with its own sentence, which stays on the page when
// Settings is drawn again, and Connect is free for another try.
TEST(ConnectionsPages, ASignInReplyForAnotherRequestEndsTheWaitAtOnce) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(fs::exists(kNodeDir + "/node_modules/@modelcontextprotocol/sdk")) << "scripts/test.sh runs npm ci";
  const std::string tests = QUILLET_TESTS_DIR;
  testsupport::TempHome home;
  Child google({tests + "/google/fake_google.py"}, {}, "/usr/bin/python3");
  const std::string google_base = "http://127.0.0.1:" + google.wait_for(R"(PORT (\d+))");
  Child memory({tests + "/connectors/fake_supermemory.py"}, {}, "/usr/bin/python3");
  const std::string memory_base = "http://127.0.0.1:" + memory.wait_for(R"(PORT (\d+))");
  Child sdk({kNodeDir + "/connector_server.mjs", "--auth"}, {}, *testsupport::find_on_path("node"));
  const std::string connector = "http://127.0.0.1:" + sdk.wait_for(R"(\{"port":(\d+)\})") + "/mcp";
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    db.set_string_setting("google_client_id", "test-client.apps.googleusercontent.com");
  }
  ASSERT_TRUE(keychain::set_item("google_client_secret", "test-secret-1"));
  // The run's keyring outlives a test's home: a Supermemory login an earlier
  // test made there would show this page signed in, with no Connect to press.
  ASSERT_TRUE(keychain::delete_item("supermemory-tokens"));
  json table = {{"supermemory_api", memory_base}, {"supermemory_mcp", memory_base + "/mcp"}};
  for (const char* k : {"google_accounts", "google_oauth", "google_api", "google_gmail_api", "google_people_api",
                        "gmail_web", "calendly_api", "calendly_auth", "maker_site"})
    table[k] = google_base;
  const fs::path table_file = home.root() / "endpoints.json";
  testsupport::write_file(table_file, table.dump());
  testsupport::LoopbackServer backend;
  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_ENDPOINTS=" + table_file.string(),
                             "BROWSER=" + kNodeDir + "/test_browser.mjs", "TEST_BROWSER_STATE=another-sign-in"});
  PageDriver page(home, app);
  const char* screens = std::getenv("QUILLET_SCREENS");
  json seen = page.run_driver("drive_connections.mjs", " wrong '" + connector + "' '" + (screens ? screens : "") + "'");
  ASSERT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  const struct {
    const char* part;
    const char* said;
  } cases[] = {
      {"google", "the reply from Google didn't match this request"},
      {"calendly", "the reply from Calendly didn't match this request"},
      {"supermemory", "the reply from Supermemory didn't match this request"},
      {"connector", "The sign-in did not finish. Press Connect to try again."},
  };
  for (const auto& c : cases) {
    const json& got = seen[c.part];
    EXPECT_EQ(got["said"], std::string(c.said)) << c.part << "\n" << seen.dump(2);
    EXPECT_EQ(got["error"], true) << c.part;
    EXPECT_EQ(got["free"], true) << c.part;
    std::printf("[ wrong state ] %s: the sentence after %d ms\n", c.part, got["took"].get<int>());
  }
  EXPECT_EQ(seen["connectorState"], "Not signed in");
  EXPECT_EQ(app.stop(SIGTERM), 0);
  (void)keychain::delete_item("google_client_secret");
}

}  // namespace
