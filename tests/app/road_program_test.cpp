// The road from stored events to searchable vectors through the real
// program: started headless in a throwaway HOME, with the model interface
// pointed at a loopback server that answers embeddings with fixed vectors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace {

using nlohmann::json;
using testapp::Child;
using testsupport::Reply;

std::vector<float> unit_vector(int64_t k) {
  std::vector<float> v(vector_store::kWidth, 0.0f);
  v[static_cast<size_t>(k) % v.size()] = 1.0f;
  return v;
}

std::string vectors_for(int64_t first, int64_t last) {
  json data = json::array();
  for (int64_t k = first; k <= last; ++k)
    data.push_back({{"object", "embedding"}, {"index", k - first}, {"embedding", unit_vector(k)}});
  return json{{"data", data}, {"usage", {{"prompt_tokens", 10}}}}.dump();
}

TEST(ProgramRoad, FortyStoredEventsAreEmbeddedAndFound) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  std::vector<int64_t> ids;
  {
    auto db = storage::Storage::open();
    for (int k = 1; k <= 40; ++k) {
      const std::string text = fmt::format("message #{}", k);
      ids.push_back(storage::insert_event(db, "Slack", std::nullopt, fmt::format("Thread {}", k), "screen", text, text,
                                    static_cast<int64_t>(text.size()), 0, 0, 0.0)
                        .second);
    }
  }
  ASSERT_EQ(ids.front(), 1);
  ASSERT_EQ(ids.back(), 40);

  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.enqueue(Reply::json(200, vectors_for(1, 32)));
  server.enqueue(Reply::json(200, vectors_for(33, 40)));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-road",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  ASSERT_TRUE(server.wait_for_requests(2, std::chrono::milliseconds(60'000))) << child.output();
  child.wait_for(R"(\[startup\] \+\d+ ms setup ends)");

  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  // What else reached the model before the embeddings says who raced them.
  std::string seen;
  for (const auto& r : requests) seen += r.target + " " + r.body.substr(0, 160) + "\n";
  ASSERT_EQ(requests[0].target, "/v1/embeddings") << seen << child.output();
  const auto first = json::parse(requests[0].body);
  const auto second = json::parse(requests[1].body);
  ASSERT_EQ(first["input"].size(), 32u);
  ASSERT_EQ(second["input"].size(), 8u);
  EXPECT_EQ(first["input"][0], "Slack \u2014 Thread 1\nmessage #1");
  EXPECT_EQ(second["input"][7], "Slack \u2014 Thread 40\nmessage #40");

  // Each batch reports once its vectors are written and its events marked.
  child.wait_for(R"(\[jobs\] embed batch: 32 job\(s\), 32 vector\(s\))");
  child.wait_for(R"(\[jobs\] embed batch: 8 job\(s\), 8 vector\(s\))");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  EXPECT_TRUE(storage::events_needing_embedding(db, 7, 100, vclock::get().now_ms()).empty());
  auto vectors = vector_store::VectorStore::open(app_paths::data_dir());
  EXPECT_EQ(vectors.count(), 40u);
  for (int64_t k : {1, 17, 40}) {
    auto hits = vectors.search(unit_vector(k), 3);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].id, k);
  }
}

}  // namespace
