// The agents through the real program: headless, in a throwaway HOME, with
// a seeded session and data key, against a loopback back end. Listing hands
// the key over (it unwraps to the seed) and answers the agents; making one
// sends the trimmed name and a sealed brief; a message answers the turns and
// tells the windows; the next turn list asks only for what is newer.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "relay/line_key.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/agents/agents_client_fixture.h"
#include "tests/app/child.h"
#include "tests/relay/private_keyring.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

TEST(AgentsProgram, ListMakeSendAndFetchTurns) {
  if (testsupport::ran_in_own_process()) return;
  if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  // Its own keyring, which the program inherits; then the program's HOME.
  relay_test::PrivateKeyring keyring;
  keyring.start();
  testsupport::TempHome home;
  line::Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xa0 + i);
  const std::string seed = base64::encode(std::string(key.begin(), key.end()));
  keyring.seed(seed);
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    // The relay's socket is another test's business.
    db.set_string_setting("admin_features", R"({"line":false,"agents":false})");
  }

  const json agent = {{"id", "a/1"},          {"name", "Scout"},      {"mark", "#9b7bff"},   {"state", "idle"},
                      {"created_at", "c"},    {"updated_at", "u"},    {"may_google", true},  {"may_inbox", true},
                      {"may_card", false},    {"may_memory", true},
                      {"brief_blob", line::seal(key, json{{"brief", "watch fares"}})}};
  testsupport::LoopbackServer backend(std::chrono::seconds(120));
  backend.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == "/v1/agents/key") return Reply::json(200, "{}");
    if (r.target == "/v1/agents" && r.method == "GET") return Reply::json(200, json{{"agents", {agent}}}.dump());
    if (r.target == "/v1/agents" && r.method == "POST") return Reply::json(200, agent.dump());
    if (r.target == "/v1/agents/a%2F1/message")
      return Reply::json(200, R"({"turns":[{"id":"g1","role":"agent","text":"On it.","at":"2999-01-01T00:00:00Z"}]})");
    if (r.target.starts_with("/v1/agents/a%2F1/turns"))
      return Reply::json(200, json{{"turns", {{{"id", "g2"}, {"role", "agent"}, {"at", "2999-01-01T00:05:00Z"},
                                               {"blob", line::seal(key, json{{"text", "Found two."}})}}}}}
                                  .dump());
    return Reply::json(404, R"({"error":"not here"})");
  });
  backend.set_fallback(Reply::json(404, R"({"error":"not here"})"));

  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url(), std::string("NIMBO_PROXY_KEY=") + agents_test::kBobPublic});
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  const auto call = [&](const std::string& command, const json& args = json::object()) {
    Response r = invoke(port, token, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  const auto agents_requests = [&] {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : backend.requests())
      if (r.target.starts_with("/v1/agents")) out.push_back(r);
    return out;
  };
  EventStream events(port, token);

  // 1. The list hands the key over first; it unwraps to the seed.
  json list = call("agents_list");
  ASSERT_TRUE(list.is_array()) << list.dump();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["brief"], "watch fares");
  auto seen = agents_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/agents/key");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer test-session");
  const std::string wrapped = json::parse(seen[0].body).value("wrapped_key", "");
  const json ask = {{"private_key", agents_test::kBobPrivate}, {"label", "quillet-keywrap-v1"}, {"wrapped", wrapped},
                    {"blobs", json::array()}};
  auto unwrapped = child_process::run("/usr/bin/python3", {QUILLET_TESTS_DIR "/relay/line_backend.py", "open", ask.dump()});
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_EQ(json::parse(unwrapped->out).value("data_key", ""), seed);

  // 2. Making an agent: the name trimmed, the brief sealed with the seed.
  json made = call("agent_create", {{"name", "  Scout "}, {"mark", "#9b7bff"}, {"brief", " find fares \n"},
                                    {"mayGoogle", true}, {"mayInbox", true}, {"mayCard", false}, {"mayMemory", true}});
  EXPECT_EQ(made.value("id", ""), "a/1") << made.dump();
  seen = agents_requests();
  ASSERT_EQ(seen.size(), 3u) << "the session's key is handed over once";
  const json body = json::parse(seen[2].body);
  EXPECT_EQ(body["name"], "Scout");
  EXPECT_EQ(line::unseal(key, body["brief_blob"].get<std::string>()), json({{"brief", "find fares"}}));

  // 3. A message answers the chat and tells the windows.
  json turns = call("agent_send", {{"id", "a/1"}, {"text", " hello "}});
  ASSERT_TRUE(turns.is_array()) << turns.dump();
  ASSERT_EQ(turns.size(), 2u) << turns.dump();
  EXPECT_EQ(turns.back()["text"], "On it.");
  events.read_until("agent-turns-changed");

  // 4. The turn list asks only for what is newer than the newest cached turn.
  json all = call("agent_turns", {{"id", "a/1"}});
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all.back()["text"], "Found two.");
  EXPECT_EQ(agents_requests().back().target, "/v1/agents/a%2F1/turns?since=2999-01-01T00%3A00%3A00Z");

  EXPECT_EQ(app.stop(), 0);
  const std::string out = app.output();
  EXPECT_EQ(out.find(seed), std::string::npos) << "the data key reached the log";
  EXPECT_EQ(out.find(wrapped), std::string::npos);
  EXPECT_EQ(out.find("find fares"), std::string::npos);
}

}  // namespace
