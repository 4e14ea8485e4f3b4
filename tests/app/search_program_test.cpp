// The hybrid event search through the real program: started headless with
// the back end at a loopback server that embeds every query alike, the
// `hybrid_search` command puts the captured event that holds the query's
// words first, also when it is sent the moment the program's token file
// appears over a store of 100,000 events, while setup still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "storage/events/events.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/support/seeded_events.h"

namespace {

using namespace testapp;
using nlohmann::json;

struct Searched {
  int64_t deck = 0;
  std::string token;
  std::unique_ptr<Child> child;
  uint16_t port = 0;
};

// The store with three events (after `seeded` made-up ones), the program
// started on it; the command's port and token taken as soon as the token
// file is there.
Searched start_on_store(const testsupport::TempHome& home, const testsupport::LoopbackServer& backend,
                        size_t seeded) {
  Searched out;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    if (seeded > 0) testsupport::seed_events(db, seeded, 1'700'000'000'000);
    auto put = [&](std::string_view title, std::string_view text) {
      return storage::insert_event(db, "Slack", std::nullopt, title, "ax", text, text,
                                   static_cast<int64_t>(text.size()), 0, 0, 0.5)
          .second;
    };
    put("Lunch", "Lunch menu for the week: soup on Monday");
    out.deck = put("Design", "The deck for Friday: final slides for the board");
    put("Travel", "Train tickets to Lyon booked for the conference");
  }
  const fs::path token_file = home.root() / ".local/share/Quillet/headless.token";
  out.child = std::make_unique<Child>(std::vector<std::string>{"--headless"}, backend_env(backend));
  for (int i = 0; i < 60'000 && !fs::exists(token_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Written whole before the transport serves; an empty read is a race lost
  // to the writer, so it is read again.
  for (int i = 0; i < 1000 && out.token.empty(); ++i) std::getline(std::ifstream(token_file), out.token);
  out.port = static_cast<uint16_t>(std::stoi(out.child->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  return out;
}

testsupport::LoopbackServer& embeds_alike(testsupport::LoopbackServer& backend) {
  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  backend.set_fallback(testsupport::Reply::json(
      200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  return backend;
}

Response search(const Searched& s, const std::string& query) {
  return request(s.port, http::verb::post, "/invoke/hybrid_search",
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + s.token}},
                 json{{"query", query}}.dump());
}

TEST(SearchProgram, HybridSearchPutsTheSeededEventFirst) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  Searched s = start_on_store(home, embeds_alike(backend), 0);
  Child& child = *s.child;
  child.wait_for(R"(\+\d+ ms setup ends)");
  Response r = search(s, "deck friday");
  ASSERT_EQ(r.status, 200) << r.body;
  const json events = json::parse(r.body);
  ASSERT_TRUE(events.is_array() && !events.empty()) << r.body;
  EXPECT_EQ(events[0]["id"], s.deck);
  EXPECT_EQ(events[0]["content"], "The deck for Friday: final slides for the board");
  bool asked = false;
  for (const auto& req : backend.requests())
    if (req.target == "/v1/embeddings" && req.body.find(R"("input":["deck friday"])") != std::string::npos)
      asked = true;
  EXPECT_TRUE(asked);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

// A heavy user's store makes setup long enough for a command to arrive
// before setup has registered the state it needs: it waits for it and is
// answered, never refused.
TEST(SearchProgram, ACommandSentAsTheTokenFileAppearsIsAnsweredOverAHundredThousandEvents) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  Searched s = start_on_store(home, embeds_alike(backend), 100'000);
  ASSERT_FALSE(s.token.empty()) << s.child->output();
  Response r = search(s, "deck friday");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("state not managed"), std::string::npos) << r.body;
  const json events = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(events.is_array() && !events.empty()) << r.body;
  EXPECT_EQ(events[0]["id"], s.deck);
  s.child->wait_for(R"(\+\d+ ms setup ends)");
  EXPECT_EQ(s.child->stop(SIGTERM), 0) << s.child->output();
}

}  // namespace
