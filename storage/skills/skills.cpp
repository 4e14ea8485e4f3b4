// The skills store.
#include "storage/skills/skills.h"

#include <sqlite3.h>

#include "core/db_lock.h"
#include "core/log.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

// Runs one write on an id; errors are logged and otherwise ignored, as the
// callers only touch or drop a row.
void write_on_id(const Storage& store, std::string_view statement, std::string_view id,
                 std::optional<int64_t> now = std::nullopt) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) {
    vlog::info("skills", "write failed: {}", st.error());
    return;
  }
  st->bind(1, id);
  if (now) st->bind(2, *now);
  if (auto r = st->run(); !r) vlog::info("skills", "write failed: {}", r.error());
}

}  // namespace

Result<void> upsert_skill(const Storage& store, std::string_view id, std::string_view kind, std::string_view name,
                          std::string_view folder, std::string_view source_json, int64_t version, int64_t posts,
                          int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO skills (id, kind, name, folder, source, version, posts, compiled_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) "
                         "ON CONFLICT(id) DO UPDATE SET name = excluded.name, folder = excluded.folder, "
                         "source = excluded.source, version = excluded.version, posts = excluded.posts, "
                         "compiled_at = excluded.compiled_at, updated_at = excluded.updated_at");
  if (!st) return fail("could not record the skill: {}", st.error());
  st->bind(1, id);
  st->bind(2, kind);
  st->bind(3, name);
  st->bind(4, folder);
  st->bind(5, source_json);
  st->bind(6, version);
  st->bind(7, posts);
  st->bind(8, now);
  if (auto r = st->run(); !r) return fail("could not record the skill: {}", r.error());
  return {};
}

std::vector<SkillRow> all_skills(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, kind, name, folder, source, version, posts, compiled_at, updated_at FROM skills "
                         "ORDER BY updated_at DESC");
  if (!st) return {};
  std::vector<SkillRow> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto* raw = st->raw();
    bool readable = true;
    for (int c = 0; c < 5; ++c)
      if (sqlite3_column_type(raw, c) != SQLITE_TEXT) readable = false;
    for (int c = 5; c < 9; ++c)
      if (sqlite3_column_type(raw, c) != SQLITE_INTEGER) readable = false;
    if (!readable) continue;
    out.push_back(SkillRow{*st->text(0), *st->text(1), *st->text(2), *st->text(3), *st->text(4), st->int64(5),
                           st->int64(6), st->int64(7), st->int64(8)});
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

int64_t skill_version(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT version FROM skills WHERE id = ?1");
  if (!st) return 0;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return 0;
  return st->int64(0);
}

std::optional<std::string> skill_folder(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT folder FROM skills WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->text(0);
}

void touch_skill(const Storage& store, std::string_view id, int64_t now) {
  write_on_id(store, "UPDATE skills SET updated_at = ?2 WHERE id = ?1", id, now);
}

void delete_skill(const Storage& store, std::string_view id) {
  write_on_id(store, "DELETE FROM skills WHERE id = ?1", id);
}

}  // namespace storage
