// The local work of one episode pass: 60 ended sessions over a store of
// 100,000 captured events, the loopback model answering at once with one
// draft per run. Prints the median pass time against the median of the 60
// span reads alone, measured in the same run, and the ratio.
//
//   bench_episodes [events]     default 100000
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "memory/episodes.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 60;
constexpr int kRounds = 15;
constexpr int64_t kNow = 1'741'000'000'000;
constexpr int64_t kMin = 60'000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void exec(const storage::Storage& store, const std::string& sql) {
  auto guard = db_lock::lock(store.db());
  char* err = nullptr;
  if (sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", err ? err : "sql failed");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t events = 100'000;
  if (argc > 1) events = std::stoul(argv[1]);
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-episodes-{}", ::getpid());
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  unsetenv("NIMBO_ECONOMY");
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  vclock::ManualClock clock{kNow};
  vclock::install(&clock);
  {
    auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'e'));

    // Events spread over the last five days, a few hundred inside each
    // session's span.
    const int64_t spread = 5 * 86'400'000LL;
    exec(store, fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
                            "INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, "
                            "char_count) SELECT {1} - (i * 7919) % {2}, 'Code', 'file ' || (i % 50) || '.cpp', 'ax', "
                            "'line ' || i || ' of the parser and the tokenizer', 'h' || i, 40 FROM n",
                            events, kNow, spread));
    exec(store, "UPDATE events SET page_url = 'https://example.test/' || (id % 30) WHERE id % 3 = 0");
    // 60 sessions of four minutes, a minute apart: runs of 24, 24 and 12.
    const int64_t first = kNow - 10 * 3'600'000LL;
    std::string rows;
    for (int i = 0; i < kSessions; ++i) {
      const int64_t at = first + i * 5 * kMin;
      rows += fmt::format("{}('s{}', 't', 'work', 'Code', {}, {}, 'ended')", i ? "," : "", i, at, at + 4 * kMin);
    }
    exec(store, "INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) VALUES " + rows);

    testsupport::LoopbackServer server;
    testsupport::point_models_at(server);
    server.set_fallback(testsupport::Reply::json(
        200, testsupport::chat_reply(R"({"episodes": [{"start_index": 0, "end_index": 11, "title": "Parser work", )"
                                     R"("activity": "work", "subject": "lexer", "summary": "Rewrote it."}]})")));

    std::vector<double> passes, reads;
    vlog::Capture quiet;
    for (int round = 0; round < kRounds; ++round) {
      exec(store, "UPDATE sessions SET episode_id = NULL; DELETE FROM episodes");
      auto sessions = storage::sessions_awaiting_episode(store, kNow, 0, kSessions);
      auto t0 = Clock::now();
      size_t seen = 0;
      for (const auto& s : sessions) seen += storage::span_signals(store, s.started_at, s.ended_at).titles.size();
      reads.push_back(ms_since(t0));
      if (seen == 0) std::fprintf(stderr, "no signals read\n");

      t0 = Clock::now();
      if (auto r = episodes::build_pass(store); !r) {
        std::fprintf(stderr, "pass failed: %s\n", r.error().c_str());
        return 1;
      }
      passes.push_back(ms_since(t0));
    }
    // Where the rest goes: three gateway calls of a run's size alone.
    std::vector<double> calls;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      const std::string user(6'000, 'u');
      for (int i = 0; i < 3; ++i) (void)openai::chat_text("s", user, "episode", nlohmann::json{{"type", "json_object"}});
      calls.push_back(ms_since(t0));
    }
    std::printf("three model calls of 6,000 characters alone: %.2f ms\n", median(calls));
    const double pass = median(passes), base = median(reads);
    std::printf("episode pass over %d sessions, %zu events: %.2f ms; the %d span reads alone: %.2f ms; "
                "ratio %.2fx (target <= 1.5x)\n",
                kSessions, events, pass, kSessions, base, pass / base);
    testsupport::restore_models();
  }
  vclock::install(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
