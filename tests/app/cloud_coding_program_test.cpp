// Cloud coding through the real program: headless, a throwaway HOME and
// keyring, the endpoints override file naming loopback stand-ins for
// GitHub and Cursor. Copilot's device sign-in and Cursor's pasted key end in
// the keyring only; saved jobs are followed again after a restart and bad
// job files are removed.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agents/cloud_coding.h"
#include "platform/keychain.h"
#include "platform/child_process.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/own_process.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/relay/private_keyring.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

struct CloudProgram : ::testing::Test {
  relay_test::PrivateKeyring keyring;
  testsupport::TempHome home;
  testsupport::LoopbackServer server{std::chrono::seconds(240)};
  std::vector<std::string> env;

  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    // Its own keyring, which the program inherits: the coding items are
    // never shared with another test.
    keyring.start();
    const fs::path overrides = home.root() / "endpoints.json";
    std::ofstream(overrides) << json{{"github_web", server.base_url() + "/gh"},
                                     {"github_api", server.base_url() + "/api"},
                                     {"cursor_api", server.base_url() + "/cursor"}}
                                    .dump();
    env = backend_env(server);
    env.push_back("QUILLET_ENDPOINTS=" + overrides.string());
    env.push_back("GITHUB_OAUTH_CLIENT_ID=Iv1test");
    server.set_fallback(Reply::json(200, "{}"));
  }

  std::string lookup(const std::string& account) {
    auto r = child_process::run("secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", account});
    return r ? r->out : "";
  }
};

TEST_F(CloudProgram, CopilotAndCursorSignInsKeepTheirSecretsInTheKeyring) {
  if (testsupport::ran_in_own_process()) return;
  server.route("/gh/login/device/code", std::nullopt,
               Reply::json(200, R"({"device_code":"dc-9","user_code":"WXYZ-0001",)"
                                R"("verification_uri":"https://github.com/login/device","interval":5})"));
  server.route("/gh/login/oauth/access_token", std::nullopt, Reply::json(200, R"({"access_token":"gho_program"})"));
  server.route("/api/user", std::nullopt, Reply::json(200, R"({"login":"octo"})"));
  server.route("/api/user/repos", std::nullopt, Reply::json(200, R"([{"full_name":"octo/app"}])"));
  server.route("/api/user/installations", std::nullopt, Reply::json(200, R"({"total_count":0})"));
  server.route("/api/user/installations", std::nullopt, Reply::json(200, R"({"total_count":1})"));
  server.route("/cursor/v1/me", std::nullopt, Reply::json(404, "{}"));
  server.route("/cursor/v0/me", std::nullopt, Reply::json(200, R"({"userEmail":"me@example.com"})"));
  server.route("/cursor/v1/repositories", std::nullopt,
               Reply::json(200, R"({"repositories":[{"owner":"octo","name":"app"}]})"));

  Child app({"--headless"}, env);
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);
  auto call = [&](const std::string& command, const json& body) {
    Response r = invoke(port, token, command, body);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };

  json step = call("coding_cloud_connect_start", {{"service", "copilot"}});
  EXPECT_EQ(step["state"], "code") << step.dump();
  EXPECT_EQ(step["user_code"], "WXYZ-0001");
  // The page polls as it likes; GitHub is asked once the interval is up.
  for (int i = 0; i < 400 && (step["state"] == "waiting" || step["state"] == "code"); ++i) {
    std::this_thread::sleep_for(50ms);
    step = call("coding_cloud_connect_poll", {{"service", "copilot"}});
  }
  EXPECT_EQ(step["state"], "install") << step.dump();
  EXPECT_EQ(call("coding_cloud_connect_poll", {{"service", "copilot"}})["state"], "connected");
  EXPECT_EQ(call("coding_cloud_connect_start", {{"service", "copilot"}})["account"], "octo");

  step = call("coding_cloud_save_key", {{"service", "cursor"}, {"key", "cur_secret_key"}});
  EXPECT_EQ(step["state"], "connected") << step.dump();
  EXPECT_EQ(step["account"], "me@example.com");
  EXPECT_EQ(call("coding_cloud_repos", {{"service", "cursor"}}), json::array({"octo/app"}));

  EXPECT_EQ(lookup("coding-cursor-key"), "cur_secret_key");
  EXPECT_EQ(lookup("coding-github-token"), "gho_program");
  EXPECT_EQ(app.stop(), 0);
  const std::string out = app.output();
  for (const char* secret : {"cur_secret_key", "gho_program", "dc-9"})
    EXPECT_EQ(out.find(secret), std::string::npos) << "a secret reached the log:\n" << out;
  EXPECT_NE(out.find("[cloud-coding] Cursor connected (1 repositories)"), std::string::npos) << out;
  auto db = storage::Storage::open();
  EXPECT_TRUE(database_holds(db, "me@example.com")) << "the scan reads the cloud coding record";
  for (const char* secret : {"cur_secret_key", "gho_program"}) EXPECT_FALSE(database_holds(db, secret)) << secret;
}

TEST_F(CloudProgram, SavedJobsAreFollowedAfterARestartAndBadFilesRemoved) {
  if (testsupport::ran_in_own_process()) return;
  const fs::path jobs = [] {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    return fs::path(cloud_coding::jobs_dir());
  }();
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_saved"));
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  cloud_coding::CloudJob job{"a1", "job-7", "copilot", "acme/app", "Fix it", "88", std::nullopt, now - 60'000};
  testsupport::write_file(jobs / "job-7.json", cloud_coding::cloud_job_json(job).dump());
  testsupport::write_file(jobs / "corrupt.json", "{\"job_id\":");
  job.job_id = "bad_id";
  testsupport::write_file(jobs / "bad_id.json", cloud_coding::cloud_job_json(job).dump());
  server.route("/api/agents/repos/acme/app/tasks/88", std::nullopt,
               Reply::json(200, R"({"state":"completed","pull_request":{"number":12}})"));

  Child app({"--headless"}, env);
  ready_port(app);
  EXPECT_FALSE(fs::exists(jobs / "corrupt.json"));
  EXPECT_FALSE(fs::exists(jobs / "bad_id.json"));
  app.wait_for_text("[cloud-coding] job job-7 ended after", 1, 90s);
  json done;
  for (int i = 0; i < 1500 && done.is_null(); ++i) {
    for (const auto& r : server.requests())
      if (r.target == "/v1/agents/a1/code") done = json::parse(r.body)["events"][0];
    if (done.is_null()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(done["kind"], "done") << done.dump();
  EXPECT_EQ(done["following"], true);
  EXPECT_EQ(done["url"], server.base_url() + "/gh/acme/app/pull/12");
  size_t polls = 0;
  for (const auto& r : server.requests()) polls += r.target == "/api/agents/repos/acme/app/tasks/88";
  EXPECT_EQ(polls, 1u);
  EXPECT_FALSE(fs::exists(jobs / "job-7.json"));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
