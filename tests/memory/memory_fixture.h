#pragma once
// A real encrypted store and vector index in a temporary folder, a
// loopback server standing in for the model provider (embeddings and chat)
// with a key, a clock the test sets, and the memory search wired to the
// command bodies' event search as start-up wires it.
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/hybrid_search.h"
#include "core/clock.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "storage/events/events.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace memory_test {

constexpr int64_t kNow = 1'741'000'000'000;  // 3 Mar 2025, 11:06 UTC
constexpr int64_t kDay = 86'400'000;

// A vector of the index's width with its first two components set.
inline std::vector<float> vec(float a, float b = 0) {
  std::vector<float> v(vector_store::kWidth, 0.0f);
  v[0] = a;
  v[1] = b;
  return v;
}

// An embeddings reply carrying these vectors in order.
inline std::string vectors_reply(const std::vector<std::vector<float>>& vectors) {
  nlohmann::json data = nlohmann::json::array();
  for (size_t i = 0; i < vectors.size(); ++i)
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectors[i]}});
  return nlohmann::json{{"data", data}}.dump();
}

// A chat-completions reply carrying `content`.
inline std::string chat_reply(const std::string& content) {
  nlohmann::json j = content;
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + j.dump() + "}}]}";
}

class MemoryTest : public ::testing::Test {
 protected:
  MemoryTest()
      : store(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())),
        vectors(vector_store::VectorStore::open(dir.path())) {}

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("NIMBO_PROXY_URL");
    unsetenv("NIMBO_MEMORY_FUSION");
    unsetenv("VELLORY_LOG_CONTENT");
    setenv("OPENAI_API_KEY", "sk-test", 1);
    backend::reset_for_tests();
    endpoints::Table t;
    t.openai = server.base_url();
    t.backend = server.base_url() + "/relay";
    endpoints::set(t);
    openai::reset_query_cache_for_tests();
    vclock::install(&clock);
    memory_search::set_event_search(commands::hybrid_events);
  }
  void TearDown() override {
    memory_search::set_event_search(nullptr);
    vclock::install(nullptr);
    openai::reset_query_cache_for_tests();
    backend::reset_for_tests();
    endpoints::set({});
    unsetenv("OPENAI_API_KEY");
    unsetenv("NIMBO_MEMORY_FUSION");
  }

  // A captured event at `at` with its own digest; its id.
  int64_t event(std::string_view text, int64_t at, std::string_view app = "Slack",
                std::string_view title = "Design") {
    const std::string digest = fmt::format("{}|{}", at, ++events_made_);
    auto [again, id] = storage::insert_event(store, app, std::nullopt, title, "ax", text, digest,
                                             static_cast<int64_t>(text.size()), 0, 0, 0.5);
    storage::set_event_time(store, id, at);
    return id;
  }
  // An event with its vector in the index, marked embedded.
  int64_t embedded_event(std::string_view text, int64_t at, const std::vector<float>& v) {
    int64_t id = event(text, at);
    EXPECT_TRUE(vectors.upsert_many({{id, v}}));
    storage::mark_embedded(store, {id}, at);
    return id;
  }

  testsupport::TempHome home;  // the timing log lands in here
  storage_test::TempDir dir;
  vclock::ManualClock clock{kNow};
  storage::Storage store;
  vector_store::VectorStore vectors;
  testsupport::LoopbackServer server;

 private:
  int events_made_ = 0;
};

}  // namespace memory_test
