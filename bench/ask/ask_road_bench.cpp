// The ask road at size: one question through ask_with_progress, from the
// call to the moment the answer request reaches a loopback model
// that answers everything at once. The store holds 1,000 and then 100,000
// captured events (words from a Zipf vocabulary, every event embedded in a
// real vector index); 20 distinct questions after one warm-up at each size.
// Prints p50 and p95 at both sizes, the ratio of 100k to 1k (the baseline,
// measured in the same run), and the longest hold of the database lock the
// timing log noted meanwhile (holds of 120 ms or more are noted).
//
//   bench_ask_road [events]     default 100000
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/ask_core.h"
#include "commands/hybrid_search.h"
#include "core/app_paths.h"
#include "core/log.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "storage/events/events.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/word_corpus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t kVocabulary = 20'000;
constexpr size_t kQuestions = 20;
constexpr size_t kBatchRows = 10'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kNow = 1'741'000'000'000;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

using testsupport::Rng;
using testsupport::syllable_word;

std::vector<float> unit_vector(Rng& rng) {
  std::vector<float> v(vector_store::kWidth);
  double norm = 0;
  for (auto& x : v) {
    x = static_cast<float>(rng.unit() - 0.5);
    norm += static_cast<double>(x) * x;
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

std::string delta(const std::string& text) {
  return "data: " + json{{"choices", json::array({{{"delta", {{"content", text}}}}})}}.dump() + "\n\n";
}

// The question being asked, which the plan sends to memory as it is.
std::mutex asking_mutex;
std::string asking;

// The longest hold of the lock the timing log noted after `from` bytes.
long longest_noted_hold(size_t from) {
  std::ifstream perf(app_paths::product_log_dir() / "perf.log");
  perf.seekg(static_cast<std::streamoff>(from));
  long longest = 0;
  for (std::string line; std::getline(perf, line);) {
    auto at = line.find("held the lock ");
    if (at == std::string::npos) continue;
    longest = std::max(longest, std::atol(line.c_str() + at + 14));
  }
  return longest;
}

size_t perf_log_size() {
  std::error_code ec;
  auto n = fs::file_size(app_paths::product_log_dir() / "perf.log", ec);
  return ec ? 0 : static_cast<size_t>(n);
}

struct Figures {
  double p50 = 0, p95 = 0;
  long longest_hold = 0;
};

// One store of `events` events; the questions' local work.
Figures run(const fs::path& dir, size_t events, testsupport::LoopbackServer& server, std::atomic<int64_t>& streamed_at) {
  fs::create_directories(dir);
  auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'a'));
  auto vectors = vector_store::VectorStore::open(dir);
  const testsupport::Zipf zipf(kVocabulary, 1.07);
  Rng rng{42};
  std::vector<vector_store::EventRow> rows;
  std::vector<int64_t> ids;
  for (size_t i = 0; i < events; ++i) {
    std::string text;
    const size_t n = 20 + rng.next() % 40;
    for (size_t k = 0; k < n; ++k) text += (k ? " " : "") + syllable_word(zipf.draw(rng));
    const auto [again, id] = storage::insert_event(store, i % 3 ? "Slack" : "Mail", std::nullopt, "Thread", "ax", text,
                                                   fmt::format("{:016x}", i), static_cast<int64_t>(text.size()), 0, 0,
                                                   0.5);
    storage::set_event_time(store, id, kNow - static_cast<int64_t>(rng.next() % (180 * kDayMs)));
    rows.push_back({id, unit_vector(rng)});
    ids.push_back(id);
    if (rows.size() == kBatchRows || i + 1 == events) {
      if (auto r = vectors.upsert_many(rows); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        std::exit(1);
      }
      storage::mark_embedded(store, ids, kNow);
      rows.clear();
      ids.clear();
    }
    // As the program does on its timer: the write-ahead log stays small.
    if (i % 1000 == 999) store.checkpoint();
  }
  vectors.optimize();
  store.checkpoint();
  (void)store.optimize_fts();
  store.checkpoint();

  Rng qrng{7};
  auto question = [&](size_t i) {
    auto w = [&] { return syllable_word(30 + qrng.next() % 2000); };
    switch (i % 4) {
      case 0: return fmt::format("what did they say about {} and {}", w(), w());
      case 1: return fmt::format("when did I see the {} {}", w(), w());
      case 2: return fmt::format("{} {} {}", w(), w(), w());
      default: return fmt::format("tell me about {}", w());
    }
  };
  std::vector<double> local;
  const size_t log_from = perf_log_size();
  {
    vlog::Capture quiet;
    for (size_t i = 0; i <= kQuestions; ++i) {
      const std::string q = question(i);
      {
        std::lock_guard lock(asking_mutex);
        asking = q;
      }
      streamed_at = 0;
      const auto t0 = Clock::now();
      auto answer = commands::ask_with_progress(store, vectors, q, std::nullopt, kNow, 4, 900);
      if (!answer) {
        std::fprintf(stderr, "ask failed: %s\n", answer.error().c_str());
        std::exit(1);
      }
      const int64_t at = streamed_at.load();
      if (at == 0) {
        std::fprintf(stderr, "no answer request for \"%s\"\n", q.c_str());
        std::exit(1);
      }
      if (i == 0) continue;  // the warm-up
      local.push_back(ms_between(t0, Clock::time_point(Clock::duration(at))));
    }
  }
  return {pct(local, 50), pct(local, 95), longest_noted_hold(log_from)};
}

}  // namespace

int main(int argc, char** argv) {
  size_t events = 100'000;
  if (argc > 1) events = std::stoul(argv[1]);
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-ask-{}", ::getpid());
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);  // the timing notes land in here
  unsetenv("XDG_STATE_HOME");
  unsetenv("NIMBO_MEMORY_FUSION");
  setenv("OPENAI_API_KEY", "sk-bench", 1);

  testsupport::LoopbackServer server{std::chrono::seconds(7200)};
  testsupport::point_models_at(server);
  memory_search::set_event_search(commands::hybrid_events);
  std::atomic<int64_t> streamed_at{0};
  json embedding = json::array();
  {
    Rng rng{99};
    for (float x : unit_vector(rng)) embedding.push_back(x);
  }
  const std::string embeddings = json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump();
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Reply> {
    if (r.target.find("/embeddings") != std::string::npos) return testsupport::Reply::json(200, embeddings);
    const auto purpose = r.header("x-nimbo-purpose").value_or("");
    if (purpose == "ask_plan") {
      std::lock_guard lock(asking_mutex);
      return testsupport::Reply::json(
          200, testsupport::chat_reply(json{{"route", "memory"}, {"memory_query", asking}}.dump()));
    }
    if (purpose == "ask_step") {
      int64_t expected = 0;
      streamed_at.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
      if (r.body.find("\"stream\":true") != std::string::npos)
        return testsupport::Reply::stream(200).piece(delta("Done.")).piece("data: [DONE]\n\n");
      return testsupport::Reply::json(200, testsupport::chat_reply("Done."));
    }
    return testsupport::Reply::json(200, testsupport::chat_reply("{}"));
  });

  const Figures small = run(dir / "small", 1'000, server, streamed_at);
  const Figures large = run(dir / "large", events, server, streamed_at);
  std::printf("ask road local work, 1000 events (baseline): p50 %.1f ms, p95 %.1f ms\n", small.p50, small.p95);
  std::printf("ask road local work, %zu events: p50 %.1f ms, p95 %.1f ms (targets p50 <= 100 ms, p95 <= 200 ms)\n",
              events, large.p50, large.p95);
  std::printf("%zu events / 1000 events at p50: %.2fx, at p95: %.2fx (target <= 3x)\n", events,
              small.p50 > 0 ? large.p50 / small.p50 : 0.0, small.p95 > 0 ? large.p95 / small.p95 : 0.0);
  std::printf("longest database lock hold noted during the questions: %ld ms (none noted below 120 ms)\n",
              std::max(small.longest_hold, large.longest_hold));

  memory_search::set_event_search(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
