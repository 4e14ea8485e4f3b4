// Connecting the cloud coding services against loopback stand-ins for
// GitHub and Cursor: the device sign-in and its pacing, the one refresh of
// an expiring token, pasted keys and the repository lists.
#include <mutex>
#include <thread>

#include "tests/agents/cloud_fixture.h"

namespace {

using namespace cloud_test;
using cloud_coding::ConnectStep;

const std::string kTokenText =
    "Make a fine-grained personal access token on GitHub (Settings, Developer settings, Personal access tokens) for "
    "the repositories Copilot may work on, with read and write access to contents, issues and pull requests, and "
    "paste it here.";

struct GitHubSignIn : CloudBench {
  void SetUp() override {
    CloudBench::SetUp();
    if (IsSkipped()) return;
    setenv("GITHUB_OAUTH_CLIENT_ID", "Iv1.abc", 1);
    server.route("/api/user", std::nullopt, Reply::json(200, R"({"login":"octo"})"));
    server.route("/api/user/repos", std::nullopt,
                 Reply::json(200, R"([{"full_name":"octo/app"},{"full_name":"bad name/x"},{"full_name":"octo/site"}])"));
    server.route("/api/user/installations", std::nullopt, Reply::json(200, R"({"total_count":0})"));
  }
  void device_code(int interval) {
    server.route("/gh/login/device/code", std::nullopt,
                 Reply::json(200, json{{"device_code", "dc-1"},
                                       {"user_code", "ABCD-1234"},
                                       {"verification_uri", "https://github.com/login/device"},
                                       {"interval", interval},
                                       {"expires_in", 900}}
                                      .dump()));
  }
  ConnectStep poll() {
    auto r = cloud_coding::connect_poll(db, "copilot");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ConnectStep{};
  }
  size_t token_requests() const { return requests_to("/gh/login/oauth/access_token").size(); }
};

TEST_F(GitHubSignIn, DevicePollsKeepGitHubsPaceAndEndInTheInstallStep) {
  device_code(8);
  server.route("/gh/login/oauth/access_token", std::nullopt, Reply::json(200, R"({"error":"authorization_pending"})"));
  server.route("/gh/login/oauth/access_token", std::nullopt, Reply::json(200, R"({"error":"slow_down"})"));
  server.route("/gh/login/oauth/access_token", std::nullopt,
               Reply::json(200, R"({"access_token":"gho_new","refresh_token":"ghr_1","expires_in":28800})"));
  auto start = cloud_coding::connect_start(db, "copilot");
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(cloud_coding::to_json(*start).dump(),
            R"({"state":"code","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device",)"
            R"("account":null,"command":null,"text":"Open GitHub, enter this code and allow Quillet. Copilot then )"
            R"(works only on the repositories you pick next."})");
  EXPECT_EQ(requests_to("/gh/login/device/code").at(0).body, "client_id=Iv1.abc");

  // (seconds after the last step, state, token requests made so far)
  struct Step {
    int64_t after_ms;
    const char* state;
    size_t requests;
  };
  const Step steps[] = {
      {2000, "waiting", 0},  // 2 s in: GitHub is not asked
      {6001, "waiting", 1},  // 8 s: pending
      {8001, "waiting", 2},  // slow_down: the interval becomes 13 s
      {8001, "waiting", 2},
      {5000, "install", 3},
  };
  ConnectStep last;
  for (const auto& s : steps) {
    clock.advance_ms(s.after_ms);
    last = poll();
    EXPECT_EQ(last.state, s.state) << s.after_ms;
    EXPECT_EQ(token_requests(), s.requests) << s.after_ms;
  }
  EXPECT_EQ(requests_to("/gh/login/oauth/access_token").at(0).body,
            "client_id=Iv1.abc&device_code=dc-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(keychain::get_item("coding-github-token"), "gho_new");
  EXPECT_EQ(keychain::get_item("coding-github-refresh"), "ghr_1");
  auto saved = cloud_coding::saved(db);
  EXPECT_EQ(saved.github_login, "octo");
  EXPECT_EQ(saved.github_repos, (std::vector<std::string>{"octo/app", "octo/site"}));
  EXPECT_EQ(saved.github_expires_at, clock.now_ms() + 28'800'000);
  EXPECT_EQ(requests_to("/api/user").at(0).header("Authorization"), "Bearer gho_new");
  EXPECT_EQ(requests_to("/api/user").at(0).header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(db.get_string_setting("coding_cloud")->find("gho_new"), std::string::npos);

  // The sign-in is over: polls after it (and after a restart) answer from
  // the keyring.
  EXPECT_EQ(poll().state, "connected");
  EXPECT_EQ(poll().account, "octo");
  ASSERT_TRUE(keychain::delete_item("coding-github-token"));
  EXPECT_EQ(cloud_coding::to_json(poll()).dump(),
            R"({"state":"expired","user_code":null,"verification_uri":null,"account":null,"command":null,)"
            R"("text":"Start the GitHub sign-in again."})");
}

TEST_F(GitHubSignIn, AMissingIntervalSpacesPollsFiveSecondsAndEveryEndingClearsTheSlot) {
  struct Case {
    const char* answer;
    const char* state;
    const char* text;
  };
  const Case cases[] = {
      {R"({"error":"access_denied"})", "denied", "GitHub sign-in was cancelled. Nothing was connected."},
      {R"({"error":"expired_token"})", "expired", "The code ran out of time. Start the GitHub sign-in again."},
      {R"({"error":"unsupported_grant_type"})", "paste", nullptr},
  };
  std::mutex m;
  std::string answer;
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target != "/gh/login/oauth/access_token") return std::nullopt;
    std::lock_guard lock(m);
    return Reply::json(400, answer);
  });
  device_code(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    {
      std::lock_guard lock(m);
      answer = c.answer;
    }
    ASSERT_TRUE(cloud_coding::connect_start(db, "copilot"));
    const size_t before = token_requests();
    clock.advance_ms(4999);
    EXPECT_EQ(poll().state, "waiting");
    EXPECT_EQ(token_requests(), before);
    clock.advance_ms(2);
    auto step = poll();
    EXPECT_EQ(step.state, c.state);
    EXPECT_EQ(step.text, c.text ? std::string(c.text) : kTokenText);
    EXPECT_EQ(poll().state, "expired");  // nothing pending any more
  }
  // A code that ran out is dropped without asking GitHub.
  ASSERT_TRUE(cloud_coding::connect_start(db, "copilot"));
  const size_t before = token_requests();
  clock.advance_ms(900'001);
  EXPECT_EQ(poll().text, "The code ran out of time. Start the GitHub sign-in again.");
  EXPECT_EQ(token_requests(), before);
}

TEST_F(GitHubSignIn, AClientIdOutsideItsAlphabetOffersThePastedToken) {
  setenv("GITHUB_OAUTH_CLIENT_ID", "Iv1-abc", 1);
  db.set_string_setting("github_oauth_client_id", "Iv1valid");  // a later source is not tried
  auto step = cloud_coding::connect_start(db, "copilot");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->state, "paste");
  EXPECT_EQ(step->text, kTokenText);
  EXPECT_TRUE(server.requests().empty());
  unsetenv("GITHUB_OAUTH_CLIENT_ID");
  EXPECT_EQ(cloud_coding::github_client_id(db), "Iv1valid");
}

TEST_F(GitHubSignIn, TwoCallersNearExpiryRefreshOnce) {
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_old"));
  ASSERT_TRUE(keychain::set_item("coding-github-refresh", "ghr_old"));
  ASSERT_TRUE(cloud_coding::update(db, [&](cloud_coding::Saved& s) { s.github_expires_at = clock.now_ms() + 60'000; }));
  // Each refresh waits at the gate, so a second one would arrive meanwhile.
  server.route("/gh/login/oauth/access_token", std::nullopt,
               Reply::json(200, R"({"access_token":"gho_new","refresh_token":"ghr_new","expires_in":28800})")
                   .gate_first());
  server.route("/gh/login/oauth/access_token", std::nullopt, Reply::json(500, "{}"));
  std::optional<std::string> a, b;
  std::thread first([&] { a = cloud_coding::github_token(db); });
  ASSERT_TRUE(server.wait_for_requests(1));
  std::thread second([&] { b = cloud_coding::github_token(db); });
  EXPECT_FALSE(server.wait_for_requests(2, std::chrono::milliseconds(1500)));
  server.open_gate();
  first.join();
  second.join();
  EXPECT_EQ(a, "gho_new");
  EXPECT_EQ(b, "gho_new");
  ASSERT_EQ(token_requests(), 1u);
  EXPECT_EQ(requests_to("/gh/login/oauth/access_token")[0].body,
            "client_id=Iv1.abc&grant_type=refresh_token&refresh_token=ghr_old");
  EXPECT_EQ(keychain::get_item("coding-github-refresh"), "ghr_new");
  EXPECT_EQ(cloud_coding::saved(db).github_expires_at, clock.now_ms() + 28'800'000);

  // Far from expiry nothing is asked; a failed refresh keeps the stored token.
  EXPECT_EQ(cloud_coding::github_token(db), "gho_new");
  clock.advance_ms(28'800'000 - 299'000);
  EXPECT_EQ(cloud_coding::github_token(db), "gho_new");
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(GitHubSignIn, APastedTokenSignsInAndForgetsAnyRefresh) {
  ASSERT_TRUE(keychain::set_item("coding-github-refresh", "ghr_stale"));
  ASSERT_TRUE(cloud_coding::update(db, [&](cloud_coding::Saved& s) { s.github_expires_at = 5; }));
  server.route("/api/user", std::nullopt, Reply::json(401, "{}"));  // for the second token
  auto step = cloud_coding::save_key(db, "copilot", " ghp_pasted\n");
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->state, "connected");
  EXPECT_EQ(step->account, "octo");
  EXPECT_TRUE(requests_to("/api/user/installations").empty());
  EXPECT_EQ(keychain::get_item("coding-github-token"), "ghp_pasted");
  EXPECT_FALSE(keychain::get_item("coding-github-refresh"));
  EXPECT_EQ(cloud_coding::saved(db).github_expires_at, std::nullopt);

  auto refused = cloud_coding::save_key(db, "copilot", "ghp_other");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GitHub didn't accept that token. Check it and try again.");
  EXPECT_EQ(keychain::get_item("coding-github-token"), "ghp_pasted");
}

TEST_F(CloudBench, PastedKeysAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* service;
    std::string key;
    const char* error;
  };
  const Case cases[] = {
      {"cursor", "   \t ", "Paste it first."},
      {"copilot", "ghp_a b", "That doesn't look like a key. Copy it again and paste only the key."},
      {"cursor", "key\u00a0tail", "That doesn't look like a key. Copy it again and paste only the key."},
      {"cursor", "key\x7f", "That doesn't look like a key. Copy it again and paste only the key."},
      {"cursor", "key_" + std::string(10000, 'a'), "That doesn't look like a key. Copy it again and paste only the key."},
      {"copilot", "ghp_" + std::string(509, 'a'), "That doesn't look like a key. Copy it again and paste only the key."},
      {"codex-cloud", "sk-valid", "Only GitHub Copilot and Cursor take a pasted key."},
  };
  for (const auto& c : cases) {
    auto r = cloud_coding::save_key(db, c.service, c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.error);
  }
  for (const char* command : {"start", "poll", "repos"}) {
    std::string error = command == std::string("start")  ? cloud_coding::connect_start(db, "gitlab").error()
                        : command == std::string("poll") ? cloud_coding::connect_poll(db, "gitlab").error()
                                                         : cloud_coding::repos(db, "gitlab").error();
    EXPECT_EQ(error, "That isn't a cloud coding service Nimbo knows.") << command;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CloudBench, ACursorKeyIsCheckedOnTheOlderPathAndKeptOnlyInTheKeyring) {
  server.route("/cursor/v1/me", std::nullopt, Reply::json(404, "{}"));
  server.route("/cursor/v1/me", std::nullopt, Reply::json(401, "{}"));  // for the second key
  server.route("/cursor/v0/me", std::nullopt, Reply::json(200, R"({"apiKeyName":"laptop"})"));
  server.route("/cursor/v1/repositories", std::nullopt, Reply::json(404, "{}"));
  server.route("/cursor/v0/repositories", std::nullopt, Reply::json(429, "{}"));
  auto step = cloud_coding::save_key(db, "cursor", "  key_abc  ");
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->state, "connected");
  EXPECT_EQ(step->account, "laptop");
  EXPECT_EQ(keychain::get_item("coding-cursor-key"), "key_abc");
  EXPECT_EQ(requests_to("/cursor/v0/me").at(0).header("Authorization"), "Bearer key_abc");
  EXPECT_EQ(db.get_string_setting("coding_cloud")->find("key_abc"), std::string::npos);
  auto polled = cloud_coding::connect_poll(db, "cursor");
  EXPECT_EQ(polled->account, "laptop");

  // Listing while Cursor is rate-limiting: the saved list when there is one.
  auto limited = cloud_coding::repos(db, "cursor");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "Cursor lets Nimbo read the list only now and then. Try again in a minute.");
  ASSERT_TRUE(cloud_coding::update(db, [](cloud_coding::Saved& s) { s.cursor_repos = {"o/r"}; }));
  EXPECT_EQ(cloud_coding::repos(db, "cursor"), std::vector<std::string>{"o/r"});

  // A key Cursor refuses is not kept.
  ASSERT_TRUE(cloud_coding::disconnect(db, "cursor").size() == 4);
  EXPECT_FALSE(keychain::get_item("coding-cursor-key"));
  EXPECT_TRUE(cloud_coding::saved(db).cursor_repos.empty());
  auto refused = cloud_coding::save_key(db, "cursor", "key_bad");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cursor didn't accept that key. Check it and try again.");
  EXPECT_FALSE(keychain::get_item("coding-cursor-key"));
}

TEST_F(CloudBench, CommandLineServicesAdviseTheNextStep) {
  // Claude Code installed but signed out; Codex not installed.
  write_exec(bin / "claude", "#!/bin/sh\necho 'Not logged in'\nexit 1\n");
  auto claude = cloud_coding::cli_connect(db, "claude-cloud");
  EXPECT_EQ(cloud_coding::to_json(claude).dump(),
            R"({"state":"terminal","user_code":null,"verification_uri":null,"account":null,)"
            R"("command":"claude auth login","text":"Sign in to Claude Code with your Claude account. Open a )"
            R"(terminal, run this, then press Check again."})");
  auto codex = cloud_coding::cli_connect(db, "codex-cloud");
  EXPECT_EQ(codex.state, "terminal");
  EXPECT_EQ(codex.command, std::nullopt);
  EXPECT_EQ(codex.text, "Install Codex on this computer and sign in with your ChatGPT account.");

  // Codex signed in with ChatGPT and no environment yet.
  write_exec(bin / "codex", "#!/bin/sh\necho 'Logged in using ChatGPT'\n");
  coding_setup::forget_sign_ins_for_tests();
  auto env = cloud_coding::cli_connect(db, "codex-cloud");
  EXPECT_EQ(env.state, "env");
  EXPECT_EQ(env.text, "Set up a Codex cloud environment at chatgpt.com/codex and paste its id here.");
  ASSERT_TRUE(cloud_coding::update(db, [](cloud_coding::Saved& s) { s.codex_env = "env_1"; }));
  EXPECT_EQ(cloud_coding::connect_start(db, "codex-cloud")->state, "connected");
}

TEST_F(CloudBench, OneRepositoryPerGitHubProjectAmongTheAllowedFolders) {
  auto project = [&](const std::string& name, const std::string& origin) {
    const fs::path p = root / name;
    fs::create_directories(p);
    auto r = child_process::run("/usr/bin/git", {"-C", p.string(), "init", "-q"});
    ASSERT_TRUE(r && r->exit_code == 0);
    r = child_process::run("/usr/bin/git", {"-C", p.string(), "remote", "add", "origin", origin});
    ASSERT_TRUE(r && r->exit_code == 0);
  };
  project("one", web() + "/acme/app.git");
  project("two", web() + "/ACME/app/");
  project("three", "https://gitlab.com/acme/other.git");
  db.set_string_setting("coding_folders", json::array({{{"name", "one"}, {"path", (root / "one").string()}},
                                                       {{"name", "two"}, {"path", (root / "two").string()}},
                                                       {{"name", "three"}, {"path", (root / "three").string()}}})
                                              .dump());
  auto repos = cloud_coding::local_repos(db);
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0].first, "acme/app");
  EXPECT_EQ(repos[0].second, (root / "one").string());
  EXPECT_EQ(cloud_coding::repos(db, "claude-cloud"), std::vector<std::string>{"acme/app"});
}

}  // namespace
