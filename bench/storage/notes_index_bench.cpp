// The notes index at its bounds: 500 notes, 500 call cards, 300 finished
// meetings, 2,000 calendar events and 1,000 Drive files, all indexed, so a
// pass reads 4,300 rows, makes and hashes their texts and finds none due.
// Against it, a plain SELECT of the same rows and columns in the same run;
// the ratio is what the texts and hashes cost on top of reading.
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
#include "storage/google/google.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 30;
constexpr int64_t kT0 = 1'700'000'000'000;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void exec(sqlite3* conn, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", err ? err : "?");
    std::exit(1);
  }
}

void seed(const storage::Storage& s) {
  std::string words;
  for (int i = 0; i < 200; ++i) words += "harbour permits and the launch plan ";
  auto guard = db_lock::lock(s.db());
  sqlite3* c = guard.conn();
  exec(c, "BEGIN");
  for (int i = 0; i < 500; ++i)
    exec(c, fmt::format("INSERT INTO nimbo_notes (id, title, body, origin, created_at) VALUES ('n{}', 'Note {}', "
                        "'{}', 'written', {})",
                        i, i, words.substr(0, 400), kT0 + i));
  for (int i = 0; i < 500; ++i)
    exec(c, fmt::format("INSERT INTO helper_cards (id, note_id, kind, title, body, say, created_at) VALUES ('c{}', "
                        "'m{}', 'answer', 'Card {}', 'They asked about seats', 'Offer the annual plan', {})",
                        i, i % 300, i, kT0 + i));
  for (int i = 0; i < 300; ++i)
    exec(c, fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, ended_at, participants, summary, "
                        "transcript) VALUES ('m{}', 'Zoom', 'Call {}', {}, {}, 'Mute\nAnna\nBo', 'We agreed on it.', "
                        "'{}')",
                        i, i, kT0 + i, kT0 + i + 1, words));
  for (int i = 0; i < 2000; ++i)
    exec(c, fmt::format("INSERT INTO google_calendar_events (id, calendar_id, title, description, start_ms, end_ms, "
                        "attendees, updated_ms) VALUES ('c|e{}', 'c', 'Event {}', 'Agenda of the call', {}, {}, "
                        "'Anna Berg <anna@example.com> (accepted)', {})",
                        i, i, kT0 + i * 3'600'000LL, kT0 + i * 3'600'000LL + 1'800'000, kT0));
  for (int i = 0; i < 1000; ++i)
    exec(c, fmt::format("INSERT INTO google_drive_files (id, name, mime, modified_ms, text) VALUES ('f{}', 'File {}', "
                        "'application/vnd.google-apps.document', {}, '{}')",
                        i, i, kT0 + i, words + words));
  exec(c, "COMMIT");
}

// The same rows and columns as a pass reads, without texts or hashes.
size_t plain_select(const storage::Storage& s) {
  static const char* kQueries[] = {
      "SELECT id, title, body, indexed_hash FROM nimbo_notes ORDER BY created_at DESC LIMIT 500",
      "SELECT id, title, body, COALESCE(say, ''), indexed_hash FROM helper_cards ORDER BY created_at DESC LIMIT 500",
      "SELECT id, title, service, participants, summary, transcript, indexed_hash FROM meeting_notes "
      "WHERE ended_at IS NOT NULL ORDER BY started_at DESC LIMIT 300",
      "SELECT id, calendar_id, title, description, location, start_ms, end_ms, all_day, attendees, organizer, "
      "meet_link, html_link, my_response, indexed_hash FROM google_calendar_events ORDER BY start_ms DESC LIMIT 2000",
      "SELECT id, name, mime, text, indexed_hash FROM google_drive_files ORDER BY modified_ms DESC LIMIT 1000",
  };
  auto guard = db_lock::lock(s.db());
  size_t bytes = 0;
  for (const char* q : kQueries) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(guard.conn(), q, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
    sqlite3_finalize(st);
  }
  return bytes;
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-notes-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("TZ", "UTC", 1);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
    seed(s);
    auto settle0 = Clock::now();
    auto due = storage::notes_needing_index(s, 100'000);
    for (const auto& item : due) storage::mark_note_indexed(s, item.kind, item.id, item.hash);
    std::printf("seeded and indexed %zu rows in %.1f ms\n", due.size(), ms_since(settle0));

    std::vector<double> pass, plain;
    size_t left = 0, bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
      auto t0 = Clock::now();
      left += storage::notes_needing_index(s, 20).size();
      pass.push_back(ms_since(t0));
      t0 = Clock::now();
      bytes += plain_select(s);
      plain.push_back(ms_since(t0));
    }
    std::printf("notes_needing_index(20), nothing due: median %.2f ms over %d runs (%zu items offered)\n",
                median(pass), kRuns, left);
    std::printf("plain SELECT of the same rows: median %.2f ms (%zu bytes a run)\n", median(plain),
                bytes / kRuns);
    std::printf("notes_needing_index / plain SELECT: %.1fx\n", median(pass) / median(plain));
  }
  fs::remove_all(dir);
  return 0;
}
