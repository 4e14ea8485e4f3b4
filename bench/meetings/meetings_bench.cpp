// The thread that carried a meeting code, found in 200k and in 1M messages,
// against one plain COUNT(*) of the same messages in the same run: the
// lookup reads every message text, so the count is its floor.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void exec(sqlite3* conn, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "sql failed: {}\n", err ? err : "?");
    sqlite3_free(err);
    exit(1);
  }
}

// n messages over 1000 chats; the code sits in three of them near the end.
void seed(const storage::Storage& s, int64_t n) {
  auto guard = db_lock::lock(s.db());
  sqlite3* conn = guard.conn();
  exec(conn, "BEGIN");
  for (int c = 0; c < 1000; ++c)
    exec(conn, fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                           "last_message_at) VALUES ('c{0}', 'Slack', 'k{0}', 'Person {0}', 1, 1, 1)",
                           c));
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) "
                     "VALUES (?1, 'Grace', 'incoming', ?2, ?3, ?4)",
                     -1, &st, nullptr);
  for (int64_t i = 0; i < n; ++i) {
    std::string conv = fmt::format("c{}", i % 1000);
    std::string text = i == n - 5000 || i == n - 3000 || i == n - 1000
                           ? fmt::format("join https://meet.google.com/abc_defg-hij at {} ok?", i)
                           : fmt::format("message {} about the quarterly plan and the budget for team {}", i, i % 97);
    std::string hash = fmt::format("h{}", i);
    sqlite3_bind_text(st, 1, conv.data(), static_cast<int>(conv.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, 1'700'000'000'000 + i * 1000);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(conn, "COMMIT");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(int64_t n) {
  char tmpl[] = "/tmp/quillet-bench-meetings-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    seed(s, n);
    std::vector<double> count_ms, thread_ms;
    int64_t counted = 0;
    size_t found = 0;
    for (int r = 0; r < 5; ++r) {
      auto t0 = Clock::now();
      {
        auto guard = db_lock::lock(s.db());
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(guard.conn(), "SELECT COUNT(*) FROM messages", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) counted = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
      }
      count_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      auto thread = storage::meeting_thread_for_code(s, "abc_defg-hij");
      thread_ms.push_back(ms_since(t0));
      found = thread ? thread->messages.size() : 0;
    }
    double c = median(count_ms), t = median(thread_ms);
    fmt::print("{} messages: thread for a code {:.1f} ms, COUNT(*) {:.1f} ms, {:.1f}x [{} counted, {} read]\n", n, t, c,
               t / std::max(c, 0.001), counted, found);
  }
  fs::remove_all(dir);
}

}  // namespace

int main() {
  run(200'000);
  run(1'000'000);
}
