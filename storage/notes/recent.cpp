// What was written down lately: Notepad notes, the in-call helper's cards and
// finished meeting notes, newest first, each shown as its note hit shows it.
#include <algorithm>
#include <cstdint>

#include "core/db_lock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

struct Entry {
  const char* kind;
  std::string id;
  int64_t at = 0;
};

// One query per kind, so a kind that cannot be read leaves the others
// listed. Each keeps only its newest `limit`: no more can make the list.
// Rows of one millisecond go by insertion, so the one written last is never
// the one a limit cuts.
struct KindQuery {
  const char* kind;
  const char* sql;
};
constexpr KindQuery kQueries[] = {
    {"note", "SELECT id, created_at FROM nimbo_notes WHERE created_at >= ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2"},
    {"card", "SELECT id, created_at FROM helper_cards WHERE created_at >= ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2"},
    {"meeting",
     "SELECT id, started_at FROM meeting_notes WHERE started_at >= ?1 AND ended_at IS NOT NULL "
     "ORDER BY started_at DESC, rowid DESC LIMIT ?2"},
};

}  // namespace

std::vector<RecentNote> recent_notes(const Storage& store, int64_t since, size_t limit, size_t body_chars) {
  if (limit == 0) return {};
  const auto wanted = static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX));
  std::vector<Entry> entries;
  {
    auto guard = db_lock::lock(store.db());
    for (const auto& q : kQueries) {
      auto rows = collect(
          guard.conn(), q.sql,
          [&](sql::Stmt& st) {
            st.bind(1, since);
            st.bind(2, wanted);
          },
          [&](const sql::Stmt& st) -> std::optional<Entry> {
            RowReader r{st};
            Entry e{q.kind, r.text(0), r.integer(1)};
            if (!r.ok) return std::nullopt;
            return e;
          },
          "could not be read", "could not be listed");
      if (!rows) {
        vlog::info("notes", "recent {}s {}; the other kinds are still listed", q.kind, rows.error());
        continue;
      }
      entries.insert(entries.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
    }
  }
  // Stable: at one time notes stay before cards and cards before meetings.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at > b.at; });
  if (entries.size() > limit) entries.resize(limit);
  std::vector<RecentNote> out;
  for (const auto& e : entries) {
    auto hit = note_hit(store, e.kind, e.id);
    if (!hit) continue;
    out.push_back(RecentNote{e.kind, e.id, std::move(hit->title), text::first_chars(hit->text, body_chars),
                             std::move(hit->people), hit->at});
  }
  return out;
}

}  // namespace storage
