// The playbook at its bounds. Ranking 150 active procedures carrying
// 1536-float embeddings, against a plain cosine loop over the same vectors;
// and the learning material at its read limits (3,000 sent messages, 400
// chat turns, 500 episodes), against a plain COUNT(*) over those rows, with
// the longest single store read of the material (each read holds the
// database lock once). Prints medians and ratios measured in the same run.
//
//   bench_procedures
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "memory/procedural/procedural.h"
#include "storage/episodes/episodes.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNow = 1'700'000'000'000;
constexpr size_t kWidth = 1536;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void exec(const storage::Storage& s, const std::string& sql) {
  auto guard = db_lock::lock(s.db());
  sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr);
}

std::vector<float> vector_for(size_t seed) {
  std::vector<float> v(kWidth);
  uint64_t x = seed * 2654435761u + 1;
  for (auto& f : v) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    f = static_cast<float>(x % 2001) / 1000.0f - 1.0f;
  }
  return v;
}

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  tzset();
  storage_test::TempDir dir;
  auto s = storage::Storage::open_at(dir / "bench.db", storage_test::test_key());

  // 150 active procedures, each with its vector.
  exec(s, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                      "INSERT INTO procedures (id, kind, scope, title, body, confidence, support, first_seen_at, "
                      "last_seen_at, updated_at) SELECT 'pr_' || i, 'style', 'Mail', 'Reply briefly ' || i, "
                      "'Short lines and no greeting in message ' || i, 'confirmed', 3, {0}, {0}, {0} FROM n",
                      kNow));
  auto active = storage::active_procedures(s);
  std::vector<std::vector<float>> vectors;
  for (size_t i = 0; i < active.size(); ++i) vectors.push_back(vector_for(i));
  storage::set_procedure_embedding(s, active, vectors);
  const auto query = vector_for(9999);

  std::vector<double> ranked, plain;
  for (int round = 0; round < 30; ++round) {
    auto t0 = Clock::now();
    auto r = procedural::rank(s, "reply briefly", query, {}, 8, kNow);
    ranked.push_back(ms_since(t0));
    t0 = Clock::now();
    auto rows = storage::active_procedures(s);
    float best = -2;
    for (const auto& p : rows) {
      float dot = 0, na = 0, nb = 0;
      for (size_t i = 0; i < kWidth; ++i) {
        dot += query[i] * (*p.embedding)[i];
        na += query[i] * query[i];
        nb += (*p.embedding)[i] * (*p.embedding)[i];
      }
      best = std::max(best, dot / std::sqrt(na * nb));
    }
    plain.push_back(ms_since(t0));
    if (r.size() > 8 || best < -1) return 1;
  }
  fmt::print("rank over {} procedures: median {:.3f} ms; plain cosine loop {:.3f} ms; ratio {:.2f}\n", active.size(),
             median(ranked), median(plain), median(ranked) / median(plain));

  // The material at its bounds.
  exec(s, "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at) "
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
          "SELECT 'c' || i, CASE WHEN i % 3 = 0 THEN 'WhatsApp' WHEN i % 3 = 1 THEN 'Slack' ELSE 'Mail' END, "
          "'k' || i, 'Thread ' || i, 0, 0, 0 FROM n");
  exec(s, fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) "
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                      "SELECT 'c' || (i % 60 + 1), 'outgoing', 'sent message number ' || i, 'h' || i, {} - i * 60000 "
                      "FROM n",
                      kNow));
  exec(s, "INSERT INTO sessions (id, title, kind, source_app, started_at, status) VALUES ('s1', 'Chat', 'chat', "
          "'x', 1, 'done')");
  exec(s, fmt::format("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) "
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                      "SELECT 's1', i, CASE WHEN i % 2 THEN 'user' ELSE 'assistant' END, 'turn ' || i, {} - i * 60000 "
                      "FROM n",
                      kNow));
  exec(s, fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, apps, created_at) "
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                      "SELECT 'e' || i, {0} - i * 3600000, {0} - i * 3600000 + 1200000, 'Stretch ' || i, 'work', "
                      "'[\"Mail\"]', 0 FROM n",
                      kNow));
  const auto all = storage::all_procedures(s);
  std::vector<double> built, counted, longest;
  for (int round = 0; round < 10; ++round) {
    auto t0 = Clock::now();
    auto m = procedural::material_with(s, kNow, all);
    built.push_back(ms_since(t0));
    if (m.sources.empty()) return 1;
    t0 = Clock::now();
    exec(s, "SELECT (SELECT COUNT(*) FROM messages), (SELECT COUNT(*) FROM session_turns), "
            "(SELECT COUNT(*) FROM episodes)");
    counted.push_back(ms_since(t0));
    double worst = 0;
    const int64_t from = kNow - 2'419'200'000;
    t0 = Clock::now();
    storage::sent_messages_between(s, from, kNow);
    worst = std::max(worst, ms_since(t0));
    t0 = Clock::now();
    storage::chat_turns_between(s, from, kNow);
    worst = std::max(worst, ms_since(t0));
    t0 = Clock::now();
    storage::episodes_started_between(s, from, kNow, 500);
    worst = std::max(worst, ms_since(t0));
    longest.push_back(worst);
  }
  fmt::print("material_with at its bounds: median {:.2f} ms; COUNT(*) over the same rows {:.3f} ms; ratio {:.1f}; "
             "longest single read (one lock hold) {:.2f} ms\n",
             median(built), median(counted), median(built) / median(counted), median(longest));
  return 0;
}
