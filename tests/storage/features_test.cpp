// Feature switches: the effective set, and what one fetch from the back end
// changes (stored once, applied, announced once) or leaves alone.
#include <gtest/gtest.h>

#include "core/log.h"
#include "models/features.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;
using json = nlohmann::json;

class FeaturesTest : public ::testing::Test {
 protected:
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());

  bool mcp_running = false;
  int starts = 0, stops = 0, assist_stops = 0;
  std::vector<std::pair<std::string, json>> events;
  features::Hooks hooks{[this] { return mcp_running; },
                        [this]() -> Result<void> {
                          ++starts;
                          mcp_running = true;
                          return {};
                        },
                        [this] {
                          ++stops;
                          mcp_running = false;
                        },
                        [this] { ++assist_stops; },
                        [this](std::string_view e, const json& p) { events.emplace_back(std::string(e), p); }};

  // What the back end answers, and what it was asked.
  Result<features::Fetched> reply = features::Fetched{200, "{}"};
  std::string asked_url;
  std::optional<std::string> asked_token;
  std::chrono::milliseconds asked_timeout{0};
  features::Get get() {
    return [this](const std::string& url, const std::optional<std::string>& token, std::chrono::milliseconds t) {
      asked_url = url;
      asked_token = token;
      asked_timeout = t;
      return reply;
    };
  }
  features::Set refresh() { return features::refresh_with(s, "http://127.0.0.1:9", std::string("tok"), get(), hooks); }
};

TEST_F(FeaturesTest, EverySwitchIsOnUntilTheStoredSetTurnsItOff) {
  auto all = features::all(s);
  ASSERT_EQ(all.size(), 18u);
  for (const auto& [name, on] : all) EXPECT_TRUE(on) << name;
  EXPECT_TRUE(features::enabled(s, "not_a_switch"));
  s.set_string_setting("admin_features", R"({"mcp":false,"unknown":false})");
  EXPECT_FALSE(features::enabled(s, "mcp"));
  EXPECT_TRUE(features::enabled(s, "unknown"));
  EXPECT_EQ(features::all(s).size(), 18u);
  for (const char* bad : {R"({"mcp":"no"})", "not json", "[false]", R"({"mcp":0})"}) {
    s.set_string_setting("admin_features", bad);
    EXPECT_TRUE(features::enabled(s, "mcp")) << bad;
  }
}

TEST_F(FeaturesTest, AChangedSwitchIsStoredAppliedAndAnnouncedOnce) {
  s.set_string_setting("mcp_enabled", "true");
  mcp_running = true;
  reply = features::Fetched{200, R"({"features":{"mcp":false},"other":1})"};
  vlog::Capture capture;
  auto after = refresh();
  EXPECT_EQ(asked_url, "http://127.0.0.1:9/v1/features");
  EXPECT_EQ(asked_token, "tok");
  EXPECT_EQ(asked_timeout.count(), 10'000);
  EXPECT_FALSE(after["mcp"]);
  EXPECT_EQ(s.get_string_setting("admin_features"), R"({"mcp":false})");
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(mcp_running);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "features-changed");
  EXPECT_EQ(events[0].second, features::to_json(after));
  EXPECT_NE(capture.text().find("[features] changed by the admin: [(\"mcp\", false)]\n"), std::string::npos);
  EXPECT_NE(capture.text().find("[features] mcp switched off by the admin -- socket closed\n"), std::string::npos);

  // The same reply again changes nothing more.
  refresh();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(stops, 1);

  // Switched back on, with sharing on, the bridge starts again.
  reply = features::Fetched{200, R"({"features":{"mcp":true}})"};
  refresh();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(FeaturesTest, AReplyThatChangesNoSwitchIsStoredButNotAnnounced) {
  reply = features::Fetched{200, R"({"features":{"not_ours":false}})"};
  refresh();
  EXPECT_EQ(s.get_string_setting("admin_features"), R"({"not_ours":false})");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(assist_stops, 0);
}

TEST_F(FeaturesTest, FailingRepliesChangeNothing) {
  s.set_string_setting("admin_features", R"({"agents":false})");
  const Result<features::Fetched> replies[] = {
      features::Fetched{401, R"({"features":{"agents":true}})"},
      features::Fetched{500, R"({"features":{"agents":true}})"},
      features::Fetched{200, R"({"features":{"agents":"yes"}})"},
      features::Fetched{200, R"({"features":[true]})"},
      features::Fetched{200, R"({"flags":{"agents":true}})"},
      features::Fetched{200, "<html>"},
      Unexpected("Timeout was reached"),  // a reply slower than 10 s
  };
  for (const auto& r : replies) {
    reply = r;
    auto set = refresh();
    EXPECT_FALSE(set["agents"]);
    EXPECT_EQ(s.get_string_setting("admin_features"), R"({"agents":false})");
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(FeaturesTest, ApplyLeavesTheBridgeAloneWithoutSharingAndStopsTheHelper) {
  s.set_string_setting("admin_features", R"({"meeting_helper":false})");
  features::apply(s, hooks);  // "mcp" on but mcp_enabled not "true"
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(assist_stops, 1);
}

}  // namespace

#include "models/backend.h"

namespace {

// With "byok" off the user's own keys stay saved but every route takes the
// relay; switched on again, they are used again.
TEST_F(FeaturesTest, OwnKeysAreUsedOnlyWhileByokIsOn) {
  backend::set_own_openai_key(std::string("sk-own"));
  backend::set_own_deepgram_key(std::string("dg-own"));
  backend::set_prefer_relay(false);
  s.set_string_setting("admin_features", R"({"byok":false})");
  features::apply(s, hooks);
  EXPECT_FALSE(backend::own_openai_active());
  EXPECT_FALSE(backend::active_deepgram_key());
  auto dictation = backend::dictate_socket();
  EXPECT_FALSE(dictation && dictation->auth == "Bearer sk-own");
  EXPECT_EQ(backend::own_openai_key(), "sk-own");
  s.set_string_setting("admin_features", R"({"byok":true})");
  features::apply(s, hooks);
  EXPECT_TRUE(backend::own_openai_active());
  EXPECT_EQ(backend::active_deepgram_key(), "dg-own");
  dictation = backend::dictate_socket();
  ASSERT_TRUE(dictation);
  EXPECT_EQ(dictation->auth, "Bearer sk-own");
  backend::set_own_openai_key(std::nullopt);
  backend::set_own_deepgram_key(std::nullopt);
}

}  // namespace

#include "support/loopback_server.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

class FeaturesHttp : public FeaturesTest {
 protected:
  void SetUp() override {
    setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    backend::set_session_token(std::string("sess-2"));
  }
  void TearDown() override {
    unsetenv("NIMBO_PROXY_URL");
    backend::set_session_token(std::nullopt);
  }
  LoopbackServer server;
};

TEST_F(FeaturesHttp, RealRepliesFromTheBackEnd) {
  server.enqueue(Reply::json(200, R"({"features":{"agents":false}})"));
  auto set = features::refresh(s, hooks);
  EXPECT_FALSE(set["agents"]);
  ASSERT_EQ(events.size(), 1u);
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/features");
  EXPECT_EQ(req.header("Authorization"), "Bearer sess-2");

  for (auto reply : {Reply::json(401, R"({"features":{"agents":true}})"), Reply::json(500, "oops"),
                     Reply::json(200, "{bad json")}) {
    server.enqueue(reply);
    EXPECT_FALSE(features::refresh(s, hooks)["agents"]);
  }
  EXPECT_EQ(s.get_string_setting("admin_features"), R"({"agents":false})");
  EXPECT_EQ(events.size(), 1u);

  // Without a session the request goes without the header.
  backend::set_session_token(std::nullopt);
  server.enqueue(Reply::json(200, R"({"features":{}})"));
  features::refresh(s, hooks);
  EXPECT_FALSE(server.requests().back().header("Authorization"));
}

TEST_F(FeaturesHttp, ASlowReplyChangesNothing) {
  // The stand-in keeps the request open; the fetch gives up at its time-out
  // (shortened here) and the stored set stays.
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}}).piece(R"({"features":{"agents":false})").stall());
  auto shortened = [](const std::string& url, const std::optional<std::string>& bearer, std::chrono::milliseconds) {
    return features::fetch_over_http(url, bearer, std::chrono::milliseconds(300));
  };
  auto set = features::refresh_with(s, server.base_url(), std::nullopt, shortened, hooks);
  EXPECT_TRUE(set["agents"]);
  EXPECT_EQ(s.get_string_setting("admin_features"), std::nullopt);
  EXPECT_TRUE(events.empty());
}

}  // namespace
