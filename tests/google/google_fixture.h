#pragma once
// The stateful Python fake of Google, Calendly and the maker's site as a
// child process, a real store in a temporary folder, the keyring items of
// the sign-ins, a manual clock and a sleeper that records each wait and
// moves the clock instead of sleeping.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/clock.h"
#include "support/recording_app.h"
#include "platform/keychain.h"
#include "google/google_auth.h"
#include "core/oauth.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "storage/storage.h"
#include "../storage/storage_fixture.h"

extern char** environ;

namespace google_test {

using json = nlohmann::json;

inline std::string tests_dir() { return QUILLET_TESTS_DIR; }

// The fake as a child process; its control routes start with "/_".
class FakeGoogle {
 public:
  // `script`: the fake to start, relative to the tests folder.
  explicit FakeGoogle(const std::string& fake = "google/fake_google.py") {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string script = tests_dir() + "/" + fake;
    std::string py = "python3";
    char* argv[] = {py.data(), script.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (!line.starts_with("PORT ")) throw std::runtime_error("the fake did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~FakeGoogle() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  json call(const std::string& path, const json& body = json::object()) const {
    http::Request r;
    r.method = "POST";
    r.url = base() + path;
    r.body = body.dump();
    r.timeout = std::chrono::seconds(10);
    auto resp = http::send(std::move(r));
    if (!resp) throw std::runtime_error("fake unreachable: " + resp.error().message);
    return json::parse(resp->body);
  }
  void state(const json& s) const { call("/_state", s); }
  void script(const std::string& path, const std::vector<std::pair<int, std::string>>& replies) const {
    json rs = json::array();
    for (const auto& [status, body] : replies) rs.push_back({{"status", status}, {"body", body}});
    call("/_script", {{"path", path}, {"replies", rs}});
  }
  // One reply for a path that the fake sends only on release().
  void hold(const std::string& path, int status, const std::string& body) const {
    call("/_script", {{"path", path}, {"replies", {{{"status", status}, {"body", body}, {"hold", true}}}}});
  }
  void release() const { call("/_release"); }
  json requests() const { return call("/_requests"); }
  void reset() const { call("/_reset"); }
  // The requests to one path, in order.
  std::vector<json> requests_to(const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // Every address of the table on the fake.
  endpoints::Table table() const {
    endpoints::Table t;
    for (auto* f : {&t.google_accounts, &t.google_oauth, &t.google_api, &t.google_gmail_api, &t.google_people_api,
                    &t.gmail_web, &t.calendly_api, &t.calendly_auth, &t.maker_site})
      *f = base();
    return t;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

using testsupport::RecordingApp;

// Everything a Google or Calendly test stands on.
class GoogleTest : public ::testing::Test {
 protected:
  static constexpr int64_t kT0 = 1'750'000'000'000;
  static constexpr int64_t kHour = 3'600'000;
  static constexpr int64_t kDay = 86'400'000;

  GoogleTest() {
    vclock::install(&clock);
    endpoints::set(fake.table());
    google_sync::set_sleeper([this](int64_t ms) {
      std::lock_guard lock(m);
      waits.push_back(ms);
      clock.advance_ms(ms);
    });
    clear_keyring();
  }
  ~GoogleTest() override {
    clear_keyring();
    google_sync::set_sleeper({});
    endpoints::set({});
    vclock::install(nullptr);
  }
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  }
  static void clear_keyring() {
    (void)keychain::delete_item("google_connector");
    (void)keychain::delete_item("calendly-tokens");
    (void)keychain::delete_item("google_client_secret");
    google_auth::forget_cached();
  }
  // Signed in with tokens the fake knows, the client configured.
  void connect_google(const std::string& scope = "openid email gmail.readonly calendar.events contacts.readonly "
                                                 "drive.readonly",
                      int64_t expires_in_ms = kHour) {
    ASSERT_TRUE(google_auth::set_client(db, "test-client.apps.googleusercontent.com", "test-secret-1"));
    fake.state({{"_access", {"acc-1"}}, {"_refresh", {"ref-1"}}});
    ASSERT_TRUE(google_auth::save({"acc-1", "ref-1", clock.now_ms() + expires_in_ms, scope, "ann@example.com"}));
  }
  std::vector<int64_t> taken_waits() {
    std::lock_guard lock(m);
    auto w = waits;
    waits.clear();
    return w;
  }

  vclock::ManualClock clock{kT0};
  FakeGoogle fake;
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  std::mutex m;
  std::vector<int64_t> waits;
  RecordingApp app{db};
};

}  // namespace google_test
