// The road from a stored event to a searchable vector, in process: a real
// encrypted store, a real vector index and the model gateway pointed at a
// loopback server that answers embeddings with fixed vectors.
#include <gtest/gtest.h>

#include "core/log.h"
#include "jobs/retrieval.h"
#include "jobs_fixture.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "support/loopback_models.h"

namespace {

using nlohmann::json;
using testsupport::Reply;

class Road : public storage_test::EventStore {
 protected:
  void SetUp() override {
    setenv("OPENAI_API_KEY", "sk-road", 1);
    testsupport::point_models_at(server);
  }
  void TearDown() override {
    endpoints::set({});
    unsetenv("OPENAI_API_KEY");
    backend::reset_for_tests();
  }
  // 40 events, every third without a title; event k's text ends in "#k".
  void seed() {
    for (int k = 1; k <= 40; ++k) {
      std::optional<std::string> title;
      if (k % 3) title = fmt::format("Thread {}", k);
      ids.push_back(add(k % 2 ? "Slack" : "Mail", fmt::format("message #{}", k), title));
      titles.push_back(title);
      storage::enqueue_job(s, "embed_event", json{{"event_id", ids.back()}});
    }
  }
  static std::string vectors_for(const std::vector<int64_t>& event_ids) {
    json data = json::array();
    for (size_t i = 0; i < event_ids.size(); ++i)
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", jobs_test::unit_vector(event_ids[i])}});
    return json{{"data", data}, {"usage", {{"prompt_tokens", 10}}}}.dump();
  }

  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  jobs::Worker worker{jobs::Context{s, vectors}, jobs::WorkerDeps{&clock, {}}};
  std::vector<int64_t> ids;
  std::vector<std::optional<std::string>> titles;
};

TEST_F(Road, FortyEventsBecomeFortySearchableVectorsInTwoRequests) {
  seed();
  server.enqueue(Reply::json(200, vectors_for({ids.begin(), ids.begin() + 32})));
  server.enqueue(Reply::json(200, vectors_for({ids.begin() + 32, ids.end()})));
  while (worker.pass() == jobs::Worker::Pass::Ran) {
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  size_t k = 0;
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(requests[r].target, "/v1/embeddings");
    auto body = json::parse(requests[r].body);
    EXPECT_EQ(body["model"], "text-embedding-3-small");
    ASSERT_EQ(body["input"].size(), r == 0 ? 32u : 8u);
    for (const auto& input : body["input"]) {
      std::optional<std::string_view> title;
      if (titles[k]) title = *titles[k];
      EXPECT_EQ(input, jobs::embedding_text(k % 2 ? "Mail" : "Slack", title, fmt::format("message #{}", k + 1)));
      ++k;
    }
  }
  EXPECT_EQ(json::parse(requests[0].body)["input"][0], "Slack \u2014 Thread 1\nmessage #1");
  EXPECT_EQ(json::parse(requests[0].body)["input"][2], "Slack\nmessage #3");
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE embedded_at IS NOT NULL"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'embed_event' AND status = 'done'"), 40);
  EXPECT_EQ(vectors.count(), 40u);
  for (int64_t id : ids) EXPECT_EQ(vectors.search(jobs_test::unit_vector(id), 1).at(0).id, id);
}

TEST_F(Road, ServerErrorsWriteNothingAndAskAtMostOncePerBackOff) {
  seed();
  server.set_fallback(Reply::json(500, R"({"error":"down"})"));
  vlog::Capture cap;
  // Twenty minutes of passes, one a second as the running worker makes them.
  std::vector<int64_t> asked_at;
  for (int second = 0; second < 20 * 60; ++second) {
    size_t before = server.request_count();
    worker.pass();
    if (server.request_count() > before) asked_at.push_back(clock.now_ms() - kT0);
    clock.advance_ms(1000);
  }
  // Held for 1, 2, 4, 8 and then at most 15 minutes after each failure.
  EXPECT_EQ(asked_at, (std::vector<int64_t>{0, 60'000, 180'000, 420'000, 900'000}));
  EXPECT_EQ(vectors.count(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE embedded_at IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'queued'"), 40);
  EXPECT_NE(cap.text().find("[embed] batch of 32 failed: embeddings returned HTTP 500"), std::string::npos);
}

}  // namespace
