#pragma once
// A real encrypted store and a real vector index in a temporary folder, a
// clock the test moves, and a worker driven one pass at a time.
#include <gtest/gtest.h>

#include <memory>

#include "jobs/worker.h"
#include "memory/vector_store.h"
#include "storage/events_fixture.h"

namespace jobs_test {

// A vector that points at one event: its search finds that event first.
inline std::vector<float> unit_vector(int64_t k) {
  std::vector<float> v(vector_store::kWidth, 0.0f);
  v[static_cast<size_t>(k) % v.size()] = 1.0f;
  return v;
}

class WorkerFixture : public storage_test::EventStore {
 protected:
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  std::vector<std::vector<std::string>> embed_calls;
  // What the embedder answers; by default one unit vector per text, chosen
  // by the number after the last "#" in the text.
  static Result<std::vector<std::vector<float>>> unit_answer(const std::vector<std::string>& texts) {
    std::vector<std::vector<float>> out;
    for (const auto& t : texts) out.push_back(unit_vector(std::stoll(t.substr(t.rfind('#') + 1))));
    return out;
  }
  std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>&)> answer = unit_answer;
  std::unique_ptr<jobs::Worker> worker = make_worker();

  std::unique_ptr<jobs::Worker> make_worker() {
    return std::make_unique<jobs::Worker>(
        jobs::Context{s, vectors},
        jobs::WorkerDeps{&clock, [this](const std::vector<std::string>& texts) {
                           embed_calls.push_back(texts);
                           return answer(texts);
                         }});
  }
  std::string job(int64_t id, std::string_view column) {
    return one(fmt::format("SELECT {} FROM jobs WHERE id = {}", column, id));
  }
  // Runs passes until one finds nothing to do (at most `limit`).
  int drain(int limit = 100) {
    int n = 0;
    while (n < limit && worker->pass() == jobs::Worker::Pass::Ran) ++n;
    return n;
  }
};

}  // namespace jobs_test
