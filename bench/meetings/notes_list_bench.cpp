// The call notes list over 50 two-hour notes (about 1,500 transcript lines
// and 90 KB each, 40-line summaries): the command's reply (the store read,
// the record with every key, written as JSON) against the store read alone
// in the same run. Target: at most 2x.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/meetings.h"
#include "core/db_lock.h"
#include "core/json.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void seed(const storage::Storage& s) {
  auto guard = db_lock::lock(s.db());
  sqlite3* conn = guard.conn();
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO meeting_notes (id, service, title, started_at, ended_at, transcript, summary, "
                     "participants, my_notes) VALUES (?1, 'Zoom', ?2, ?3, ?4, ?5, ?6, 'Ada Byron\nGrace Hopper', ?7)",
                     -1, &st, nullptr);
  for (int n = 0; n < 50; ++n) {
    std::string transcript;
    for (int i = 0; i < 1500; ++i)
      transcript += fmt::format("{}: line {} of the call about the launch plan, the budget and who does what next\n",
                                i % 2 ? "You" : "Others", i);
    std::string summary = "## Decisions\n";
    for (int i = 0; i < 40; ++i) summary += fmt::format("- Point {} agreed with **Grace** for the launch\n", i);
    const std::string id = fmt::format("note-{}", n), title = fmt::format("Launch sync {}", n);
    const int64_t start = 1'700'000'000'000 + n * 86'400'000LL;
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, start);
    sqlite3_bind_int64(st, 4, start + 7'200'000);
    sqlite3_bind_text(st, 5, transcript.data(), static_cast<int>(transcript.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, summary.data(), static_cast<int>(summary.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 7, "Send the deck", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-bench-notes-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    seed(s);
    std::vector<double> store_ms, reply_ms, build_ms;
    size_t notes = 0, bytes = 0;
    for (int r = 0; r < 7; ++r) {
      auto t0 = Clock::now();
      notes = storage::list_meeting_notes(s, 50).size();
      store_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      auto reply = commands::meeting_notes_reply(s, 50);
      build_ms.push_back(ms_since(t0));
      bytes = jsonx::dump(reply).size();
      reply_ms.push_back(ms_since(t0));
    }
    const double st = median(store_ms), rp = median(reply_ms), bd = median(build_ms);
    fmt::print("list_meeting_notes over {} notes: reply {:.1f} ms ({:.1f} MB; the record {:.1f} ms, writing it {:.1f} ms), "
               "store read {:.1f} ms, {:.2f}x (target <= 2x)\n",
               notes, rp, bytes / 1e6, bd, rp - bd, st, rp / std::max(st, 0.001));
  }
  fs::remove_all(dir);
}
