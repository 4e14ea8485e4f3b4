// The road from stored events to searchable vectors through the real
// program: started headless in a throwaway HOME, with the model interface
// pointed at a loopback server that answers embeddings with fixed vectors.
#include <cstdlib>
#include <optional>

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

// The vectors of one embeddings request: event k ("Slack — Thread k\n
// message #k") gets unit vector k, whatever batch it comes in.
std::optional<Reply> vectors_for(const testsupport::RecordedRequest& req) {
  if (req.target != "/v1/embeddings") return std::nullopt;
  const auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body["input"].is_array()) return Reply::json(400, R"({"error":"no input"})");
  json data = json::array();
  for (const auto& in : body["input"]) {
    const std::string text = in.is_string() ? in.get<std::string>() : "";
    const auto hash = text.rfind('#');
    const int64_t k = hash == std::string::npos ? 0 : std::strtoll(text.c_str() + hash + 1, nullptr, 10);
    data.push_back({{"object", "embedding"}, {"index", data.size()}, {"embedding", unit_vector(k)}});
  }
  return Reply::json(200, json{{"data", data}, {"usage", {{"prompt_tokens", 10}}}}.dump());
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
  // Other start-up jobs (the profile's refresh) may reach the model first:
  // they get no scripted reply and try again later.
  server.set_responder(vectors_for);
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-road",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  child.wait_for(R"(\[startup\] \+\d+ ms setup ends)");
  // Each batch reports once its vectors are written and its events marked.
  child.wait_for(R"(\[jobs\] embed batch: 32 job\(s\), 32 vector\(s\))");
  child.wait_for(R"(\[jobs\] embed batch: 8 job\(s\), 8 vector\(s\))");

  std::vector<json> batches;
  for (const auto& r : server.requests())
    if (r.target == "/v1/embeddings") batches.push_back(json::parse(r.body));
  ASSERT_EQ(batches.size(), 2u) << child.output();
  ASSERT_EQ(batches[0]["input"].size(), 32u);
  ASSERT_EQ(batches[1]["input"].size(), 8u);
  EXPECT_EQ(batches[0]["input"][0], "Slack \u2014 Thread 1\nmessage #1");
  EXPECT_EQ(batches[1]["input"][7], "Slack \u2014 Thread 40\nmessage #40");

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
