#pragma once
// A bench for cloud coding: its own keyring, a temporary HOME (fake coding
// tools go in ~/.local/bin), a real store, one loopback server standing in
// for GitHub's web host (/gh), its REST API (/api), Cursor's API (/cursor)
// and the back end (/relay), and a manual clock that every wait moves.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/cloud_coding.h"
#include "agents/coding_setup.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "platform/keychain.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/recording_app.h"
#include "support/temp_home.h"
#include "tests/relay/private_keyring.h"
#include "tests/storage/storage_fixture.h"

namespace cloud_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::Reply;

// Waits (bounded) for what another thread of the test sets off.
template <class F>
bool eventually(F ok) {
  for (int i = 0; i < 5000 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return ok();
}

inline void write_exec(const fs::path& p, const std::string& text) {
  testsupport::write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

struct CloudBench : ::testing::Test {
  relay_test::PrivateKeyring keyring;
  testsupport::TempHome home;
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  testsupport::RecordingApp app{db};
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  vclock::ManualClock clock;
  fs::path root = fs::canonical(home.root());
  fs::path bin = root / ".local/bin";

  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
    fs::create_directories(bin);
    testsupport::point_models_at(server);
    auto t = endpoints::get();
    t.github_web = server.base_url() + "/gh";
    t.github_api = server.base_url() + "/api";
    t.cursor_api = server.base_url() + "/cursor";
    endpoints::set(t);
    backend::set_session_token("tok");
    server.set_fallback(Reply::json(200, "{}"));
    unsetenv("GITHUB_OAUTH_CLIENT_ID");
    vclock::install(&clock);
    // Every wait moves the clock instead, and gives the other threads (a
    // tool's output reader) a moment.
    vclock::set_sleeper([this](int64_t ms) {
      clock.advance_ms(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    coding_setup::forget_sign_ins_for_tests();
    cloud_coding::forget_device_sign_in();
  }
  void TearDown() override {
    vclock::set_sleeper({});
    vclock::install(nullptr);
    testsupport::restore_models();
    unsetenv("GITHUB_OAUTH_CLIENT_ID");
  }

  std::string web() const { return server.base_url() + "/gh"; }

  std::vector<testsupport::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }

  // The job events the back end received, in order.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& r : server.requests())
      if (r.target.ends_with("/code") && r.method == "POST") {
        const json body = json::parse(r.body);
        for (const auto& e : body["events"]) out.push_back(e);
      }
    return out;
  }

  void allow(const std::string& service, std::vector<std::string> repos) {
    coding_setup::Setup s;
    s.done = true;
    s.where = "cloud";
    s.cloud = service;
    s.repos = std::move(repos);
    coding_setup::choose(db, s);
  }

  cloud_coding::CloudJob job(std::string service, std::string remote, std::optional<std::string> url = std::nullopt) {
    return {"a1", "job-1", std::move(service), "acme/app", "Fix the header", std::move(remote), std::move(url),
            clock.now_ms()};
  }
};

}  // namespace cloud_test
