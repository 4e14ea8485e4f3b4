// Exporting every call's notes at size: export_all_meeting_notes over 5,000
// summarised notes, against plain writes of the same Markdown to the same
// files in the same run. Target: at most 1.5x the plain writes.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../loops/bench_db.h"

#include "commands/notes_export.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_db::exec;
using bench_db::ms_since;

constexpr int kNotes = 5'000;
constexpr int kRounds = 5;

const char* kSummary =
    "A review of the launch plan and who does what before Friday.\n\n## Launch plan\n- Dates hold for the 14th\n"
    "  - Ann checks the venue\n- The budget stays as agreed\n\n## Decisions\n- Ship on Friday (Ann)\n\n"
    "## Follow-ups\n- Bo sends the figures by Thursday\n";

}  // namespace

int main() {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  char tmpl[] = "/tmp/quillet-bench-notes-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  notes_export::set_revealer_for_tests([](const fs::path&, bool) {});
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    const int64_t start = 1'760'000'000'000;
    std::string sql = "BEGIN;";
    for (int i = 0; i < kNotes; ++i) {
      const int64_t at = start + i * 3'600'000LL;
      sql += fmt::format(
          "INSERT INTO meeting_notes (id, service, title, started_at, ended_at, transcript, summary) VALUES "
          "('n{0}', 'Zoom', 'Weekly sync {0}', {1}, {2}, 'You: shall we ship on Friday\nOthers: yes', '{3}');",
          i, at, at + 1'800'000, kSummary);
    }
    exec(s, sql + "COMMIT;");

    // The same Markdown and file names, for the plain writes.
    auto first = notes_export::export_all_meeting_notes_blocking(s);
    if (!first || first->count != kNotes) {
      fmt::print(stderr, "export failed: {}\n", first ? fmt::format("{} written", first->count) : first.error());
      return 1;
    }
    std::vector<std::pair<fs::path, std::string>> plain;
    for (const auto& note : storage::list_meeting_notes(s, 100000)) {
      auto path = notes_export::write_meeting_file(note);
      if (!path) return 1;
      plain.emplace_back(*path, notes_export::meeting_markdown(note));
    }

    // Rounds alternate, so a shared disk's slow spells fall on both sides.
    double writes = 0, exported = 0;
    uint64_t count = 0;
    for (int r = 0; r < kRounds; ++r) {
      auto t0 = Clock::now();
      for (const auto& [path, text] : plain) {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
      }
      writes += ms_since(t0) / kRounds;
      t0 = Clock::now();
      count += notes_export::export_all_meeting_notes_blocking(s)->count;
      exported += ms_since(t0) / kRounds;
    }
    auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) (void)storage::list_meeting_notes(s, 100000);
    const double listed = ms_since(t0) / kRounds;
    fmt::print("export_all_meeting_notes over {} notes: {:.1f} ms per call, {:.2f}x the plain writes of the same "
               "Markdown ({:.1f} ms; target <= 1.5x) [{} files; the store's list alone {:.1f} ms]\n",
               kNotes, exported, exported / writes, writes, count / kRounds, listed);
  }
  fs::remove_all(dir);
  return 0;
}
