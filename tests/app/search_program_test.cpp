// The hybrid event search through the real program: started headless with
// the back end at a loopback server that embeds every query alike, the
// `hybrid_search` command puts the captured event that holds the query's
// words first.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/events/events.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(SearchProgram, HybridSearchPutsTheSeededEventFirst) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  int64_t deck = 0;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    auto put = [&](std::string_view title, std::string_view text) {
      return storage::insert_event(db, "Slack", std::nullopt, title, "ax", text, text,
                                   static_cast<int64_t>(text.size()), 0, 0, 0.5)
          .second;
    };
    put("Lunch", "Lunch menu for the week: soup on Monday");
    deck = put("Design", "The deck for Friday: final slides for the board");
    put("Travel", "Train tickets to Lyon booked for the conference");
  }

  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(testsupport::Reply::json(
      200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  Response r = request(port, http::verb::post, "/invoke/hybrid_search",
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                       R"({"query":"deck friday"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json events = json::parse(r.body);
  ASSERT_TRUE(events.is_array() && !events.empty()) << r.body;
  EXPECT_EQ(events[0]["id"], deck);
  EXPECT_EQ(events[0]["content"], "The deck for Friday: final slides for the board");
  bool asked = false;
  for (const auto& req : backend.requests())
    if (req.target == "/v1/embeddings" && req.body.find(R"("input":["deck friday"])") != std::string::npos)
      asked = true;
  EXPECT_TRUE(asked);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
