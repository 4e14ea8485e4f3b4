// The morning brief's two reads that matter for capture: the situation
// story of a busy person (50,000 messages, 200 mail rows, 40 notes in the
// last 21 days), which holds the database lock throughout, against a plain
// COUNT(*) over the messages under the same lock; and the selection over
// 2,000 candidates against one read of the loops. Both ratios are measured
// in the same run on the same store.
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

#include "core/db_lock.h"
#include "meetings/briefing.h"
#include "storage/loops/loops.h"
#include "storage/situation/situation.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int kRounds = 9;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class F>
double median_ms(F f) {
  std::vector<double> v;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    f();
    v.push_back(ms_since(t0));
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void exec(const storage::Storage& s, const std::string& sql) {
  auto guard = db_lock::lock(s.db());
  char* err = nullptr;
  if (sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", err ? err : "?");
    sqlite3_free(err);
    std::exit(1);
  }
}

void fill(const storage::Storage& s) {
  std::string sql = "BEGIN;";
  sql += "INSERT INTO people (id, display_name, kind, created_at) VALUES ('p', 'Grace Hopper', 'person', 1);";
  sql += "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, "
         "is_group) VALUES ('dm', 'Slack', 'dm', 'Grace Hopper', 1, 1, 1, 0), "
         "('grp', 'Slack', 'grp', 'Team', 1, 1, 1, 1);";
  exec(s, sql);
  sql = "";
  for (int i = 0; i < 50'000; ++i)
    sql += fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES "
                       "('{}', 'Grace', 'incoming', 'message {} about grace and the plan', 'h{}', {});",
                       i % 2 ? "dm" : "grp", i, i, kNow - (i % 20) * 86'400'000 - i);
  for (int i = 0; i < 200; ++i)
    sql += fmt::format("INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at) "
                       "VALUES ('m{}', 'Thunderbird', 'person', '{}', 'summary {}', 'x', {});",
                       i, i % 10 ? "Someone Else" : "Grace Hopper", i, kNow - i * 3'600'000);
  for (int i = 0; i < 40; ++i)
    sql += fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, participants, summary) VALUES "
                       "('n{}', 'Zoom', {}, {}, '[\"Alan\"]', 'notes');",
                       i, kNow - i * 36'000'000, kNow - i * 36'000'000 + 1'800'000);
  for (int i = 0; i < 2'000; ++i)
    sql += fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                       "updated_at, deadline_ts, contact) VALUES ('t{}', 'Loop number {} to do', 'Slack', 's', 'high', "
                       "{}, {}, {}, 'Person {}');",
                       i, i, kNow - i * 600'000, kNow - i * 600'000, kNow + (i % 50 - 25) * 3'600'000, i % 40);
  exec(s, sql + "COMMIT;");
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-briefing-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
    fill(s);
    const double count_ms = median_ms([&] {
      auto guard = db_lock::lock(s.db());
      sqlite3_exec(guard.conn(), "SELECT COUNT(*) FROM messages", nullptr, nullptr, nullptr);
    });
    size_t lines = 0;
    const double story_ms = median_ms([&] { lines = storage::situation_story(s, "p", kNow)->items.size(); });
    std::printf("situation_story hold: %.2f ms (%zu lines), COUNT(*) over messages: %.2f ms, ratio %.1f\n", story_ms,
                lines, count_ms, story_ms / std::max(count_ms, 1e-3));

    const double list_ms = median_ms([&] { (void)storage::list_tasks(s); });
    size_t candidates = 0;
    const double select_ms =
        median_ms([&] { candidates = briefing::select(s, kNow, briefing::Slot::Morning).all.size(); });
    std::printf("briefing::select over %zu candidates: %.2f ms, list_tasks: %.2f ms, ratio %.1f\n", candidates,
                select_ms, list_ms, select_ms / std::max(list_ms, 1e-3));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
