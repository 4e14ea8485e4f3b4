// Signing in through the real program: a stand-in browser follows the
// back end's redirect to the program's return address; the session lands
// in the open folder, or, for another person, in their own folder after a
// restart; the next start refreshes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/oauth.h"
#include "core/url_encode.h"
#include "tests/support/find_on_path.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

// The back end's sign-in start sends the browser straight back with a
// session for `email`; everything else is the test's script.
void serve_sign_in(testsupport::LoopbackServer& backend, std::string token, std::string email) {
  backend.set_responder([token, email](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Reply> {
    if (r.target.starts_with("/signed-in")) return testsupport::Reply::with(200, "signed in");
    if (!r.target.starts_with("/auth/start?")) return std::nullopt;
    auto pairs = google_auth::query_pairs(r.target.substr(r.target.find('?') + 1));
    auto back = google_auth::query_value(pairs, "redirect").value_or("");
    std::string location = back + "?token=" + token + "&email=" + line::url_encode(email) + "&name=Ann+Lee";
    return testsupport::Reply::with(302, "", {{"Location", location}});
  });
}

struct Started {
  Child& child;
  uint16_t port;
  std::string token;
  Started(Child& c, const fs::path& folder, size_t from = 0) : child(c) {
    port = static_cast<uint16_t>(std::stoi(c.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)", 60s, from)));
    c.wait_for(R"(\+\d+ ms setup ends)", 60s, from);
    std::getline(std::ifstream(folder / "headless.token"), token);
  }
  json call(const std::string& name) {
    Response r = invoke(port, token, name);
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
};

TEST(SignInProgram, SignInHereThenAnotherPersonMovesToTheirOwnFolder) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  auto node = testsupport::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  testsupport::LoopbackServer backend(std::chrono::seconds(120));
  const fs::path addresses = home.root() / "endpoints.json";
  std::ofstream(addresses) << json{{"maker_site", backend.base_url()}}.dump();
  std::vector<std::string> env = backend_env(backend);
  env.push_back("QUILLET_ENDPOINTS=" + addresses.string());
  env.push_back("BROWSER=" + (fs::path(QUILLET_TESTS_DIR) / "node" / "test_browser.mjs").string());

  {
    serve_sign_in(backend, "session-one", "Ann@Example.com");
    Child app({"--headless"}, env);
    Started s(app, data);
    EXPECT_EQ(s.call("signed_in_as"), nullptr);
    EXPECT_EQ(s.call("sign_in_with_google"), json({{"email", "Ann@Example.com"}, {"name", "Ann Lee"}}));
    EXPECT_EQ(s.call("signed_in_as"), "Ann@Example.com");
    // The browser is sent on to the web site's page (its visit may still be
    // on its way).
    bool landed = false;
    for (int i = 0; i < 500 && !landed; ++i) {
      for (const auto& r : backend.requests()) landed |= r.target == "/signed-in";
      if (!landed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(landed);
    EXPECT_EQ(app.stop(SIGTERM), 0);
    EXPECT_EQ(app.output().find("session-one"), std::string::npos) << "the token never reaches a log";
  }
  {
    // The next start refreshes the saved session once.
    backend.route("/v1/auth/refresh", std::nullopt, testsupport::Reply::json(200, R"({"token":"session-two"})"));
    Child app({"--headless"}, env);
    Started s(app, data);
    app.wait_for_text("[signin] session refreshed");
    bool refreshed = false;
    for (const auto& r : backend.requests())
      refreshed |= r.target == "/v1/auth/refresh" && r.header("Authorization") == "Bearer session-one";
    EXPECT_TRUE(refreshed);

    // Another person signs in: their own folder, a restart, and the new
    // process signs them in there.
    serve_sign_in(backend, "session-bob", "bob@example.com");
    EventStream window(s.port, s.token);
    const size_t before = app.output().size();
    // The call is answered as the program restarts under it.
    Response switching = invoke(s.port, s.token, "sign_in_with_google");
    EXPECT_EQ(switching.status, 422) << switching.body;
    app.wait_for_text("[accounts] switching to bob@example.com's own data folder");
    const fs::path bob = data / "accounts" / accounts::hashed_folder("bob@example.com");
    Started again(app, bob, before);
    app.wait_for_text("[accounts] signed in as bob@example.com in its own data folder");
    // Nothing of the last run is left open in the new one: its window's
    // stream ends instead of waiting on a socket nobody serves.
    EXPECT_TRUE(window.closes_within(30s));
    EXPECT_EQ(again.call("signed_in_as"), "bob@example.com");
    EXPECT_EQ(app.stop(SIGTERM), 0);
    EXPECT_EQ(app.output().find("session-bob"), std::string::npos);
    EXPECT_EQ(app.output().find("session-two"), std::string::npos);
  }
  // Ann's folder kept Ann's refreshed session.
  accounts::set_current_id("first");
  auto db = storage::Storage::open();
  EXPECT_EQ(db.get_string_setting("proxy_session_token"), "session-two");
  EXPECT_EQ(db.get_string_setting("proxy_session_email"), "Ann@Example.com");
}

}  // namespace
