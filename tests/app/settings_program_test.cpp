// Settings commands through the real program: saving an own key against a
// loopback vendor, another copy of the program keeping the user signed in, and
// adding the memory server to a tool with and without the companion program.

#include <gtest/gtest.h>

#include "app/handoff.h"
#include "platform/keychain.h"

#include <nlohmann/json.hpp>

#include "support/user_lock.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

// One running program (or a copy of it) and its loopback transport.
struct Running {
  Child child;
  uint16_t port = 0;
  std::string token;

  Running(const fs::path& home, std::vector<std::string> env, const fs::path& executable = program())
      : child(std::vector<std::string>{"--headless"}, std::move(env), executable) {
    port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child.wait_for(R"(\+\d+ ms setup ends)");
    std::ifstream in(home / ".local/share/Quillet/headless.token");
    std::getline(in, token);
  }
  Response invoke(const std::string& name, const std::string& body = "{}") {
    return request(port, http::verb::post, "/invoke/" + name,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
  }
};

// A copy of the program in a folder of its own, as an update installs a new
// file, with no companion program beside it.
fs::path copy_of_program(const fs::path& home) {
  const fs::path copy = home / "elsewhere" / "vellory-desktop";
  fs::create_directories(copy.parent_path());
  fs::copy_file(program(), copy);
  fs::permissions(copy, fs::perms::owner_all);
  return copy;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


TEST(SettingsProgram, AnOwnKeyTheVendorAcceptsShowsMasked) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  auto keys_lock = testsupport::own_key_items_turn();
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  testsupport::LoopbackServer vendor;
  vendor.route("/v1/models", std::nullopt, testsupport::Reply::json(200, R"({"data":[]})"));
  auto env = backend_env(backend);
  env.push_back("NIMBO_OPENAI_URL=" + vendor.base_url());
  Running app(home.root(), env);

  Response saved = app.invoke("set_own_openai_key", R"({"key": " sk-prog-0123456789WXYZ\n"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["openai"]["masked"], "sk-prog…WXYZ");
  const auto sent = vendor.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].target, "/v1/models");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-prog-0123456789WXYZ");
  const json status = json::parse(app.invoke("own_keys_status").body);
  EXPECT_EQ(status["openai"]["masked"], "sk-prog…WXYZ");
  EXPECT_TRUE(status["openai"]["verified_at"].is_number()) << status;

  Response refused = app.invoke("set_own_openai_key", R"({"key": "sk-bad 0123456789"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(json::parse(refused.body), "That key has characters a key never has. Paste it again.");
  EXPECT_EQ(app.invoke("clear_own_openai_key").status, 200);
  EXPECT_EQ(app.child.stop(SIGTERM), 0);
  EXPECT_EQ(app.child.output().find("0123456789"), std::string::npos) << "no key in the output";
}

TEST(SettingsProgram, AnotherCopyOfTheProgramKeepsTheUserSignedInAndTheSteps) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  ASSERT_TRUE(keychain::set_item(accounts::kHandoffItem, R"({"token":"secret-token-3","email":"ann@example.com","given":"Ann"})"));
  testsupport::LoopbackServer backend;
  const std::string line = "[onboarding] a fresh install found an unfinished onboarding -- starting over, signed out";
  {
    Running first(home.root(), backend_env(backend));
    EXPECT_EQ(first.invoke("signed_in_as").body, R"("ann@example.com")");
    // "Show the welcome steps again", and the first step taken.
    EXPECT_EQ(first.invoke("reset_first_run").body, "null");
    EXPECT_EQ(first.invoke("set_onboarding_step", R"({"step": " voice "})").body, "null");
    EXPECT_EQ(first.child.stop(SIGTERM), 0);
  }
  // The same build installed as a new file, as an update leaves it: no app
  // bundle here, so nothing marks it as a fresh install.
  Running second(home.root(), backend_env(backend), copy_of_program(home.root()));
  EXPECT_NE(second.child.output().find("[reasoning] hosted backend: true"), std::string::npos) << second.child.output();
  EXPECT_EQ(second.invoke("get_onboarding_step").body, R"("voice")");
  EXPECT_EQ(second.invoke("signed_in_as").body, R"("ann@example.com")");
  EXPECT_EQ(second.child.stop(SIGTERM), 0);
  EXPECT_EQ(count_of(second.child.output(), line), 0u) << second.child.output();
}

TEST(SettingsProgram, ConnectingAToolNeedsTheCompanionBesideTheProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  const fs::path config = home.root() / ".config/Claude/claude_desktop_config.json";
  {
    Running lone(home.root(), backend_env(backend), copy_of_program(home.root()));
    Response r = lone.invoke("connect_mcp_client", R"({"id": "claude"})");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(json::parse(r.body),
              "This copy of Quillet is missing the helper other apps use. Reinstall Quillet from https://quillet.app.");
    EXPECT_EQ(json::parse(lone.invoke("get_mcp_status").body)["running"], false) << "sharing stays off";
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(lone.child.stop(SIGTERM), 0);
  }
  Running app(home.root(), backend_env(backend));
  Response r = app.invoke("connect_mcp_client", R"({"id": "claude"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  const json written = json::parse(testsupport::slurp(config));
  EXPECT_EQ(written["mcpServers"]["quillet"]["command"], (program().parent_path() / "vellory-mcp").string());
  const json status = json::parse(app.invoke("get_mcp_status").body);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["relay_path"], (program().parent_path() / "vellory-mcp").string());
  const json clients = json::parse(app.invoke("mcp_clients").body);
  EXPECT_EQ(clients["clients"][0]["state"], "added");
  EXPECT_EQ(app.child.stop(SIGTERM), 0);
}

}  // namespace
