// Events embedded per second through the whole road (job rows, one loopback
// embeddings request per batch of 32, the index write, the marks) beside
// the raw upsert_many rate of the same vectors; then the worker's CPU cost
// per minute with an empty queue.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "jobs/worker.h"
#include "memory/vector_store.h"
#include "models/endpoints.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 3200;  // a multiple of the batch, so every reply fits
constexpr int kBatch = 32;

std::vector<float> vector_for(int k) {
  std::vector<float> v(vector_store::kWidth);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((k * 31 + i * 7) % 101) / 101.0f;
  return v;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-jobs-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  testsupport::LoopbackServer server(std::chrono::seconds(600));
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < kBatch; ++i) data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vector_for(i)}});
  server.set_fallback(testsupport::Reply::json(200, nlohmann::json{{"data", data}}.dump()));
  endpoints::Table t;
  t.openai = server.base_url();
  endpoints::set(t);
  setenv("OPENAI_API_KEY", "sk-bench", 1);

  {
    auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
    auto vectors = vector_store::VectorStore::open(dir / "road");
    for (int k = 0; k < kEvents; ++k) {
      std::string text = fmt::format("A captured message number {} about the quarterly plan and its budget", k);
      auto [again, id] = storage::insert_event(store, "Slack", std::nullopt, std::string("Thread"), "ax", text,
                                            fmt::format("h{}", k), static_cast<int64_t>(text.size()), 0, 0, 0.5);
      storage::enqueue_job(store, "embed_event", nlohmann::json{{"event_id", id}});
    }
    jobs::Worker worker(jobs::Context{store, vectors});
    auto t0 = Clock::now();
    while (worker.pass() == jobs::Worker::Pass::Ran) {
    }
    double road_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (vectors.count() != static_cast<uint64_t>(kEvents)) {
      std::fprintf(stderr, "road wrote %llu of %d vectors\n", static_cast<unsigned long long>(vectors.count()),
                   kEvents);
      return 1;
    }

    auto raw = vector_store::VectorStore::open(dir / "raw");
    auto r0 = Clock::now();
    for (int b = 0; b < kEvents / kBatch; ++b) {
      std::vector<vector_store::EventRow> rows;
      for (int i = 0; i < kBatch; ++i) rows.push_back({b * kBatch + i + 1, vector_for(i)});
      if (!raw.upsert_many(rows)) return 1;
      // The worker compacts after every 250 vectors; the raw run does too.
      if ((b + 1) * kBatch % 256 == 0) raw.optimize();
    }
    double raw_s = std::chrono::duration<double>(Clock::now() - r0).count();
    double road_rate = kEvents / road_s, raw_rate = kEvents / raw_s;
    std::printf("road: %d events in %.2f s = %.0f events/s (%zu requests); raw upsert_many: %.0f rows/s; "
                "road at %.1f%% of raw\n",
                kEvents, road_s, road_rate, server.request_count(), raw_rate, 100.0 * road_rate / raw_rate);

    // Idle: the running worker's own thread, one claim a second.
    constexpr int kIdleSeconds = 10;
    std::atomic<bool> running{true};
    double cpu = 0;
    std::thread idle([&] {
      double c0 = cpu_seconds();
      worker.run(running, [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      cpu = cpu_seconds() - c0;
    });
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    running = false;
    idle.join();
    std::printf("idle: %.2f ms of CPU per minute with an empty queue (%d s measured)\n",
                cpu * 1000.0 * 60 / kIdleSeconds, kIdleSeconds);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
