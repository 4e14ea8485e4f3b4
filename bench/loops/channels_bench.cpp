// Where the user and a person talk, at size: channels_with over 2,000
// conversations (three with the person, 16 messages each, and mail), against
// a plain read of the same 2,000 conversation rows in the same run.
// Target: 3 ms per call.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"

#include "core/db_lock.h"
#include "loops/initiative.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_db::exec;
using bench_db::ms_since;
constexpr int64_t kNow = 1'736'900'000'000;

const char* kNames[] = {"Ravi Kumar", "Ann Lee", "Jo March", "Priya Nair", "Tom Hardy", "Lena Fox", "Omar Aziz"};

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  char tmpl[] = "/tmp/quillet-bench-channels-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    std::string sql = "BEGIN;";
    for (int i = 0; i < 2000; ++i) {
      bool mira = i % 700 == 5;  // three conversations with her
      std::string title = mira ? "Mira Shah" : fmt::format("{} {}", kNames[i % 7], i);
      int64_t last = kNow - i * 60'000LL;
      sql += fmt::format(
          "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, "
          "message_count) VALUES ('c{0}', '{1}', 'k{0}', '{2}', {3}, {3}, {3}, 20);",
          i, i % 2 ? "WhatsApp" : "Slack", title, last);
      for (int m = 0; m < (mira ? 20 : 2); ++m)
        sql += fmt::format(
            "INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) VALUES ('c{0}', '{1}', "
            "'message {2} about the quarterly figures and the plan', 'h{0}-{2}', {3});",
            i, m % 2 ? "outgoing" : "incoming", m, last - m * 1000);
    }
    exec(s, sql + "COMMIT;");

    constexpr int kRounds = 200;
    auto t0 = Clock::now();
    size_t rows = 0;
    for (int r = 0; r < kRounds; ++r) {
      auto guard = db_lock::lock(s.db());
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(guard.conn(),
                         "SELECT id, app_name, title, url, COALESCE(is_group, 0), last_message_at FROM conversations "
                         "ORDER BY last_message_at DESC LIMIT 2000",
                         -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_bytes(st, 2) > 0;
      sqlite3_finalize(st);
    }
    const double base = ms_since(t0) / kRounds;
    t0 = Clock::now();
    size_t found = 0;
    for (int r = 0; r < kRounds; ++r)
      found += initiative::channels_with(s, "Mira Shah", std::string_view("mira@shah.io"), kNow - 86'400'000).size();
    const double per_call = ms_since(t0) / kRounds;
    fmt::print("channels_with over 2,000 conversations: {:.2f} ms per call (target <= 3), {:.1f}x reading the rows "
               "[{} channels, {} rows]\n",
               per_call, per_call / base, found / kRounds, rows / kRounds);
  }
  fs::remove_all(dir);
  return 0;
}
