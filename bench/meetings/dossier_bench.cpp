// How long one attendee's dossier holds the database lock on a big store
// (500,000 messages in 3,000 conversations over a year, 200,000 captured
// events, 2,000 of them long pages naming the attendee): each of its eight booking-link searches, the titled
// conversations and its two full-text searches, against one plain
// COUNT(*) over the messages under the same lock, all in the same run.
// Then the whole dossier, built end to end.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "meetings/dossier.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;
constexpr int kRounds = 9;

template <class F>
double median_ms(F f) {
  std::vector<double> v;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    f();
    v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void exec(const storage::Storage& s, const char* sql) {
  auto guard = db_lock::lock(s.db());
  char* err = nullptr;
  if (sqlite3_exec(guard.conn(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", err ? err : "?");
    sqlite3_free(err);
    std::exit(1);
  }
}

void fill(const storage::Storage& s) {
  exec(s, "BEGIN");
  // 3,000 conversations; every tenth is with Ada, the rest with others.
  exec(s,
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
       "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, is_group) "
       "SELECT 'c' || i, CASE i % 3 WHEN 0 THEN 'Slack' WHEN 1 THEN 'WhatsApp' ELSE 'Signal' END, 'k' || i, "
       "CASE WHEN i % 10 = 0 THEN 'Ada Lovelace' ELSE 'Person ' || i END, 1, 1, 1700000000000 - i * 10000, "
       "i % 7 = 0 FROM n");
  // 500,000 messages spread over a year; one in 500 carries a booking link.
  exec(s,
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499999) "
       "INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) "
       "SELECT 'c' || (i % 3000), CASE WHEN i % 2 THEN NULL ELSE 'Them' END, "
       "CASE WHEN i % 2 THEN 'outgoing' ELSE 'incoming' END, "
       "CASE WHEN i % 500 = 0 THEN 'pick a time at calendly.com/me/30min or cal.com/me' "
       "ELSE 'message ' || i || ' about the engine and the plan for next week' END, "
       "'h' || i, 1700000000000 - (i * 63072) FROM n");
  // 200,000 captured events; one in 100 names Ada on a page of 40,000
// characters.
  exec(s,
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
       "INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, char_count) "
       "SELECT 1700000000000 - i * 157680, 'Chromium', 'Page ' || i, 'ax', "
       "CASE WHEN i % 100 = 0 THEN 'URL: https://x.com/ada_l' || char(10) || replace(hex(zeroblob(2000)), '00', "
       "'a page of words ') || 'Ada Lovelace @ada_l wrote about engines' || replace(hex(zeroblob(2000)), '00', 'é t ') "
       "ELSE 'page ' || i || ' text about work, engines, plans and people' END, 'e' || i, 60 FROM n");
  exec(s, "COMMIT");
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-dossier-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'd'));
    fill(s);
    const double count_ms = median_ms([&] {
      auto guard = db_lock::lock(s.db());
      sqlite3_exec(guard.conn(), "SELECT COUNT(*) FROM messages", nullptr, nullptr, nullptr);
    });
    std::printf("COUNT(*) over 500k messages: %.2f ms (the unit below)\n", count_ms);
    auto report = [&](const char* what, double ms, size_t rows) {
      std::printf("%-44s %8.2f ms %6zu rows  ratio %6.2f\n", what, ms, rows, ms / std::max(count_ms, 1e-3));
    };

    static constexpr std::array<std::string_view, 8> kLinks = {
        "calendly.com/", "cal.com/", "savvycal.com/", "zcal.co/", "tidycal.com/", "meetings.hubspot.com/",
        "calendar.app.google/", "koalendar.com/"};
    double links_total = 0;
    for (auto link : kLinks) {
      size_t rows = 0;
      const double ms = median_ms(
          [&] { rows = storage::messages_containing(s, link, kNow - 14 * kDay, kNow + 3'600'000, 20).size(); });
      links_total += ms;
      report(fmt::format("messages_containing {}", link).c_str(), ms, rows);
    }
    report("eight booking-link searches together", links_total, 0);
    size_t rows = 0;
    double ms = median_ms([&] { rows = storage::conversations_titled(s, "Ada Lovelace").size(); });
    report("conversations_titled", ms, rows);
    ms = median_ms([&] { rows = storage::search_events(s, "Ada Lovelace", 24).size(); });
    report("search_events (24)", ms, rows);
    ms = median_ms([&] { rows = storage::search_events(s, "Ada Lovelace", 16).size(); });
    report("search_events (16)", ms, rows);

    storage::Task loop;
    loop.id = "t1";
    loop.description = "Call with Ada";
    loop.contact = "Ada Lovelace";
    loop.created_at = kNow;
    ms = median_ms([&] { rows = person_dossier::render(person_dossier::build(s, loop, {"Ada Lovelace", {}}, kNow)).size(); });
    report("whole dossier (many short holds)", ms, rows);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
