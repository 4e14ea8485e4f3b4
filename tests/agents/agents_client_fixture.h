#pragma once
// A bench for the agents client: a loopback back end that plays the agents
// service, a throwaway keyring holding the data key, a real encrypted store,
// a window-less shell that records events, and the back end's key pair
// (RFC 7748's Bob) so a test can unwrap what the client handed over.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agents/client.h"
#include "core/base64.h"
#include "models/backend.h"
#include "platform/child_process.h"
#include "relay/line_key.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/recording_app.h"
#include "tests/relay/private_keyring.h"
#include "tests/storage/storage_fixture.h"

namespace agents_test {

using nlohmann::json;
using testsupport::Reply;

// RFC 7748 section 6.1: Bob's key pair stands for the back end's.
inline const char* kBobPrivate = "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=";
inline const char* kBobPublic = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

// What every agents test starts from: the loopback back end at
// NIMBO_PROXY_URL with Bob's public key, no hand-over yet, the session "tok",
// and the data key of the test's own keyring (started by the caller).
inline line::Key start_back_end(const testsupport::LoopbackServer& server) {
  backend::reset_for_tests();
  agents::forget_hand_over_for_tests();
  setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
  setenv("NIMBO_PROXY_KEY", kBobPublic, 1);
  backend::set_session_token("tok");
  auto k = line::data_key();
  EXPECT_TRUE(k) << k.error();
  return k.value_or(line::Key{});
}
inline void stop_back_end() {
  agents::set_limits_for_tests({});
  agents::forget_hand_over_for_tests();
  backend::reset_for_tests();
  unsetenv("NIMBO_PROXY_URL");
  unsetenv("NIMBO_PROXY_KEY");
}

class AgentsBench : public ::testing::Test {
 public:
  AgentsBench() : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())), app(db) {
    // The relay's socket is not what these tests look at.
    db.set_string_setting("admin_features", R"({"line":false,"agents":false})");
  }
  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
    key = start_back_end(server);
  }
  void TearDown() override { stop_back_end(); }

  // An agent as the back end sends it.
  json wire(const std::string& id, const std::string& brief = "watch prices") const {
    return {{"id", id},           {"name", "Scout"},          {"mark", "#9b7bff"},
            {"state", "idle"},    {"created_at", "2025-03-01T10:00:00Z"}, {"updated_at", "2025-03-01T10:00:00Z"},
            {"may_google", true}, {"may_inbox", false},       {"may_card", false},
            {"may_memory", true}, {"brief_blob", line::seal(key, json{{"brief", brief}})}};
  }
  // A turn row as the turn list sends it, its members sealed.
  json row(const std::string& id, const std::string& role, const std::string& at, const json& opened) const {
    return {{"id", id}, {"role", role}, {"at", at}, {"blob", line::seal(key, opened)}};
  }
  // The requests other than the key's hand-over.
  std::vector<testsupport::RecordedRequest> asked() const {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.target != "/v1/agents/key") out.push_back(r);
    return out;
  }
  size_t hand_overs() const {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.target == "/v1/agents/key";
    return n;
  }
  // Every hand-over answered 200, everything else by the queue.
  void accept_key() {
    server.route("/v1/agents/key", std::nullopt, Reply::json(200, "{}"));
  }
  // The data key the back end would unwrap from a posted wrapped key.
  std::string unwrapped(const std::string& wrapped) const {
    const json ask = {{"private_key", kBobPrivate}, {"label", "quillet-keywrap-v1"}, {"wrapped", wrapped},
                      {"blobs", json::array()}};
    auto run = child_process::run("/usr/bin/python3", {QUILLET_TESTS_DIR "/relay/line_backend.py", "open", ask.dump()});
    if (!run || run->exit_code != 0) return "<did not unwrap>";
    return json::parse(run->out).value("data_key", "");
  }
  std::string key_text() const { return base64::encode(std::string(key.begin(), key.end())); }

  storage_test::TempDir dir;
  relay_test::PrivateKeyring keyring;
  testsupport::LoopbackServer server;
  storage::Storage db;
  testsupport::RecordingApp app;
  line::Key key{};
};

}  // namespace agents_test
