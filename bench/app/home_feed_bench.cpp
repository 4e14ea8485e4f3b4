// The home feed at size: build_feed over 10,000 loops, 200 events in each
// calendar window and 1,000 Drive files, against one list_tasks read of
// the same loops in the same run. Target: at most 2x that read.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"

#include "commands/home.h"
#include "core/timeref.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_db::exec;
using bench_db::ms_since;

const char* kNames[] = {"Ravi Kumar", "Ann Lee", "Jo March", "Priya Nair", "Tom Hardy", "Lena Fox", "Omar Aziz"};
const char* kApps[] = {"Slack", "Mail", "WhatsApp", "Google Chrome", "Zoom"};
const char* kKinds[] = {"task", "reply", "task", "meeting"};
const char* kStatuses[] = {"open", "open", "snoozed", "done", "open"};

}  // namespace

int main() {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const int64_t now = *timeref::local_time_on({2025, 3, 11}, 10, 0);
  const int64_t midnight = *timeref::local_time_on({2025, 3, 11}, 0, 0);
  char tmpl[] = "/tmp/quillet-bench-home-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    std::string sql = "BEGIN;";
    for (int i = 0; i < 10'000; ++i) {
      const int64_t created = now - i * 90'000LL;
      std::string deadline = i % 3 ? fmt::format("{}", now + (i % 200 - 100) * 3'600'000LL) : "NULL";
      sql += fmt::format(
          "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
          "status, kind, contact, deadline_ts, also_needs_reply) VALUES ('t{0}', 'Send the figures for week {0}', "
          "'{1}', 'I will send the figures', 'high', {2}, {2}, '{3}', '{4}', {5}, {6}, {7});",
          i, kApps[i % 5], created, kStatuses[i % 5], kKinds[i % 4],
          i % 4 == 1 ? "NULL" : fmt::format("'{}'", kNames[i % 7]), deadline, i % 11 == 0 ? 1 : 0);
    }
    exec(s, sql + "COMMIT;");
    // 200 events today and 200 more in the week ahead.
    for (int i = 0; i < 400; ++i) {
      storage::google::GcalEvent e;
      e.id = fmt::format("primary|e{}", i);
      e.calendar_id = "primary";
      e.title = fmt::format("Meeting {}", i);
      e.start_ms = i < 200 ? midnight + i * 7 * 60'000LL : now + 86'400'000LL + (i - 200) * 40 * 60'000LL;
      e.end_ms = e.start_ms + 30 * 60'000;
      e.attendees = fmt::format("{} <p{}@example.org> (accepted)\nMe <me@example.org> (accepted) (self)",
                                kNames[i % 7], i);
      e.organizer = "me@example.org";
      e.description = "Agenda: the plan and the figures.";
      if (i % 9 == 0) e.my_response = "declined";
      storage::upsert_gcal_event(s, e);
    }
    for (int i = 0; i < 1000; ++i) {
      storage::google::GdriveFile f;
      f.id = fmt::format("file{}", i);
      f.name = fmt::format("Plan {}", i);
      f.mime = "application/vnd.google-apps.document";
      f.modified_ms = now - i * 3'600'000LL;
      f.text = "The plan for the quarter.";
      storage::upsert_gdrive_file(s, f);
    }

    constexpr int kRounds = 30;
    const std::vector<std::string> apps = {"calendar", "gmail"};
    (void)storage::list_tasks(s);  // warm the page cache for both
    auto t0 = Clock::now();
    size_t loops = 0;
    for (int r = 0; r < kRounds; ++r) loops += storage::list_tasks(s).size();
    const double read = ms_since(t0) / kRounds;
    t0 = Clock::now();
    size_t chips = 0, today = 0;
    for (int r = 0; r < kRounds; ++r) {
      auto feed = home::build_feed(s, now, apps);
      chips += feed.suggestions.size();
      today += feed.calendar_today.size();
    }
    const double per_call = ms_since(t0) / kRounds;
    fmt::print("home feed over 10,000 loops: {:.2f} ms per call, {:.2f}x one list_tasks read ({:.2f} ms; target <= 2x) "
               "[{} loops, {} chips, {} events today]\n",
               per_call, per_call / read, read, loops / kRounds, chips / kRounds, today / kRounds);
  }
  fs::remove_all(dir);
  return 0;
}
