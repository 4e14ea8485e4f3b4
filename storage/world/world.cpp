// World entities: sightings with their earlier versions, corrections,
// statuses with their classes and settling, and the folding of rows that
// name one thing.
#include "storage/world/world.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

// The current relation of the person an entity stands for.
std::optional<std::string> relation_of(sqlite3* conn, const std::optional<std::string>& person_id) {
  if (!person_id) return std::nullopt;
  auto settled = settled_fact_for_conn(conn, *person_id, "relation");
  if (!settled) return std::nullopt;
  return settled->value;
}

bool is_you(const std::vector<std::string>& self_names, std::string_view name) {
  return std::ranges::any_of(self_names, [&](const std::string& own) {
    std::string t = text::trim(own);
    return t.size() >= 3 && text::ascii_iequal(t, name);
  });
}

struct Link {
  std::optional<std::string> person_id;
  bool by_display_name = false;
};

Link person_link(sqlite3* conn, std::string_view name, const EntitySource& source) {
  if (auto id = person_id_by_display_name(conn, name)) return {std::move(id), true};
  return {held::person_for_conversation(conn, name, source.conversation_id), false};
}

// The person whose one-to-one thread the sighting came from.
std::optional<std::string> learned_from(sqlite3* conn, const EntitySource& source) {
  if (text::trim(source.conversation_id).empty()) return std::nullopt;
  auto st = sql::prepare(conn, "SELECT app_name, title, is_group FROM conversations WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, source.conversation_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto app = text_col(*st, 0), title = text_col(*st, 1);
  if (int_col(*st, 2) == 1 || !title || conversations::is_team_chat_app(app.value_or(""))) return std::nullopt;
  return person_id_by_display_name(conn, *title);
}

// Whether the sighting's relation and facts may be written to the person
// found by display name: the names agree, or the judge says they are one.
bool same_person_as_entity(sqlite3* conn, const std::string& person_id, std::string_view entity_name) {
  auto st = sql::prepare(conn, "SELECT display_name FROM people WHERE id = ?1");
  if (!st) return false;
  st->bind(1, person_id);
  if (st->step() != SQLITE_ROW) return false;
  auto display = text_col(*st, 0);
  if (!display) return false;
  if (text::ascii_iequal(clean_name(*display), clean_name(entity_name))) return true;
  switch (same_person_verdict(*display, entity_name, "")) {
    case SameVerdict::same: return true;
    case SameVerdict::different: return false;
    case SameVerdict::not_judged:
      judge_same_person_later(std::nullopt, std::string(entity_name), "", {{person_id, *display, ""}});
      return false;
  }
  return false;
}

}  // namespace

jsonx::ordered_json world_entity_json(const WorldEntity& e) {
  jsonx::ordered_json j;
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["summary"] = e.summary;
  j["status"] = jsonx::or_null(e.status);
  j["updated_at"] = e.updated_at;
  j["relation"] = jsonx::or_null(e.relation);
  return j;
}

jsonx::ordered_json world_entity_version_json(const WorldEntityVersion& v) {
  jsonx::ordered_json j;
  j["summary"] = v.summary;
  j["status"] = jsonx::or_null(v.status);
  j["reason"] = v.reason;
  j["held_from"] = v.held_from;
  j["replaced_at"] = v.replaced_at;
  return j;
}

bool entity_name_acceptable(std::string_view name) {
  if (text::char_count(name) < 3) return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  bool only_number = true, white = false, ascii_digit = false, cased = false, upper = false;
  bool first = true;
  for (size_t i = 0; i < name.size();) {
    int32_t c = text::decode_next(name, i);
    if (first && !text::is_alnum(c)) return false;
    first = false;
    if (!text::is_numeric(c) && c != ',' && c != '.') only_number = false;
    if (text::is_white_space(c)) white = true;
    if (c >= '0' && c <= '9') ascii_digit = true;
    if (text::is_cased(c)) cased = true;
    if (text::is_upper(c)) upper = true;
  }
  if (only_number) return false;
  if (!white && text::char_count(name) >= 5 && ascii_digit) return false;
  // Scripts without letter case (Devanagari, Han, ...) have no capital to
  // ask for.
  if (cased && !upper) return false;
  return true;
}

void upsert_world_entity(const Storage& store, const EntitySighting& s, const EntitySource& source) {
  const std::string name = text::trim(s.name);
  if (!entity_name_acceptable(name)) {
    vlog::info("world", "refused {} -- not a name worth an entity", vlog::content(text::quoted(s.name)));
    return;
  }
  if (is_you(get_self_identities(store), name)) {
    vlog::info("world", "refused {} -- that is the reader", vlog::content(text::quoted(s.name)));
    return;
  }
  const std::string summary = text::trim(s.summary);
  std::optional<std::string> status;
  if (s.status) status = text::trim(*s.status);

  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  const int64_t now = now_ms_checked();
  Link link;
  if (s.kind == "person") link = person_link(conn, name, source);
  const auto first_thread = learned_from(conn, source);

  if (auto st = sql::prepare(conn,
                             "INSERT INTO world_entity_versions (name, kind, summary, status, status_kind, "
                             "status_until, source_app, reason, held_from, replaced_at) "
                             "SELECT name, kind, summary, status, status_kind, status_until, source_app, 'observed', "
                             "updated_at, ?5 FROM world_entities WHERE name = ?1 COLLATE NOCASE AND kind = ?2 "
                             "AND (summary != ?3 OR COALESCE(status, '') != COALESCE(?4, ''))");
      !st) {
    vlog::info("world", "FAILED to keep the previous value of {}: {}", vlog::content(text::quoted(s.name)), st.error());
  } else {
    st->bind(1, name);
    st->bind(2, s.kind);
    st->bind(3, summary);
    bind_opt(*st, 4, status);
    st->bind(5, now);
    if (auto r = st->run(); !r)
      vlog::info("world", "FAILED to keep the previous value of {}: {}", vlog::content(text::quoted(s.name)),
                 r.error());
  }

  auto st = sql::prepare(conn,
                         "INSERT INTO world_entities (name, kind, summary, status, updated_at, person_id, status_kind, "
                         "status_until, source_app, learned_from, origin, status_since) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?5) "
                         "ON CONFLICT(name COLLATE NOCASE, kind) DO UPDATE SET "
                         "summary = excluded.summary, status = excluded.status, updated_at = excluded.updated_at, "
                         "status_since = CASE WHEN COALESCE(world_entities.status, '') != COALESCE(excluded.status, '') "
                         "THEN excluded.updated_at "
                         "ELSE COALESCE(world_entities.status_since, world_entities.updated_at) END, "
                         "origin = COALESCE(world_entities.origin, excluded.origin), "
                         "person_id = COALESCE(excluded.person_id, world_entities.person_id), "
                         "status_kind = excluded.status_kind, status_until = excluded.status_until, "
                         "source_app = excluded.source_app, "
                         "learned_from = COALESCE(world_entities.learned_from, excluded.learned_from)");
  Result<void> stored = st ? Result<void>{} : Result<void>(Unexpected(st.error()));
  if (st) {
    st->bind(1, name);
    st->bind(2, s.kind);
    st->bind(3, summary);
    bind_opt(*st, 4, status);
    st->bind(5, now);
    bind_opt(*st, 6, link.person_id);
    bind_opt(*st, 7, s.status_kind);
    bind_opt(*st, 8, s.status_until);
    st->bind(9, source.app);
    bind_opt(*st, 10, first_thread);
    st->bind(11, source.origin);
    stored = st->run();
  }
  if (!stored)
    vlog::info("world", "FAILED to store entity {}: {}", vlog::content(text::quoted(s.name)), stored.error());

  if (s.kind != "person" || !link.person_id) return;
  if (link.by_display_name && s.relation && !same_person_as_entity(conn, *link.person_id, name)) return;
  if (s.relation)
    observe_fact_with_quote_for_conn(conn, *link.person_id, "relation", text::trim(*s.relation), source, now);
  for (const auto& [type, value] : s.facts)
    observe_fact_with_quote_for_conn(conn, *link.person_id, type, text::trim(value), source, now);
}

bool correct_world_entity(const Storage& store, std::string_view name, std::string_view kind,
                          std::string_view summary, std::optional<std::string_view> status) {
  const std::string clean_summary = text::trim(summary);
  if (clean_summary.empty()) return false;
  const std::string clean = text::trim(name);
  std::optional<std::string> clean_status;
  if (status) clean_status = text::trim(*status);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  const int64_t now = now_ms_checked();
  // The value the user replaces stays in the history, or nothing changes;
  // a savepoint so a caller's own transaction may hold the correction too.
  sql::Savepoint held(conn);
  if (!held.began()) return false;
  auto copy = sql::prepare(conn,
                           "INSERT INTO world_entity_versions (name, kind, summary, status, status_kind, status_until, "
                           "source_app, reason, held_from, replaced_at) "
                           "SELECT name, kind, summary, status, status_kind, status_until, source_app, "
                           "'user_correction', updated_at, ?3 FROM world_entities "
                           "WHERE name = ?1 COLLATE NOCASE AND kind = ?2");
  if (!copy) return false;
  copy->bind(1, clean);
  copy->bind(2, kind);
  copy->bind(3, now);
  if (auto kept = copy->run(); !kept) {
    vlog::info("world", "FAILED to keep the previous value of a corrected entity: {}", kept.error());
    return false;
  }
  auto st = sql::prepare(conn,
                         "UPDATE world_entities SET summary = ?3, status = ?4, status_kind = NULL, "
                         "status_until = NULL, updated_at = ?5 WHERE name = ?1 COLLATE NOCASE AND kind = ?2");
  if (!st) return false;
  st->bind(1, clean);
  st->bind(2, kind);
  st->bind(3, clean_summary);
  bind_opt(*st, 4, clean_status);
  st->bind(5, now);
  if (!st->run()) return false;
  return sqlite3_changes64(conn) > 0 && held.release();
}

std::vector<WorldEntityVersion> world_entity_history(const Storage& store, std::string_view name,
                                                     std::string_view kind, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT summary, status, reason, held_from, replaced_at FROM world_entity_versions "
                         "WHERE name = ?1 COLLATE NOCASE AND kind = ?2 ORDER BY replaced_at DESC, id DESC LIMIT ?3");
  if (!st) return {};
  st->bind(1, text::trim(name));
  st->bind(2, kind);
  st->bind(3, limit);
  std::vector<WorldEntityVersion> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    WorldEntityVersion v{r.text(0), r.opt_text(1), r.text(2), r.integer(3), r.integer(4)};
    if (r.ok) out.push_back(std::move(v));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

std::vector<WorldEntity> world_entities_for(const Storage& store, const std::vector<std::string>& names,
                                            size_t limit) {
  std::vector<WorldEntity> rows;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    auto st = sql::prepare(conn,
                           "SELECT name, kind, summary, status, updated_at, person_id FROM world_entities "
                           "ORDER BY updated_at DESC LIMIT 100");
    if (!st) return {};
    std::vector<std::optional<std::string>> people;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      WorldEntity e{r.text(0), r.text(1), r.text(2), r.opt_text(3), r.integer(4), std::nullopt};
      auto person = r.opt_text(5);
      if (!r.ok) continue;
      rows.push_back(std::move(e));
      people.push_back(std::move(person));
    }
    if (rc != SQLITE_DONE) return {};
    for (size_t i = 0; i < rows.size(); ++i) rows[i].relation = relation_of(conn, people[i]);
  }
  if (!names.empty()) {
    auto named = [&](const WorldEntity& e) {
      std::string lower = text::to_lower(e.name);
      return std::ranges::any_of(names, [&](const std::string& n) {
        return n.size() >= 3 && lower.find(n) != std::string::npos;
      });
    };
    std::stable_partition(rows.begin(), rows.end(), named);
  }
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

std::optional<EntityStatus> status_of_entity(const Storage& store, std::string_view name, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT status, status_since FROM world_entities WHERE name = ?1 COLLATE NOCASE AND kind = ?2");
  if (!st) return std::nullopt;
  st->bind(1, name);
  st->bind(2, kind);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  EntityStatus out{r.opt_text(0), r.opt_integer(1)};
  if (!r.ok) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string, std::string>> clear_entity_status(const Storage& store, std::string_view name) {
  const std::string wanted = text::trim(name);
  if (wanted.size() < 2) return {};
  const std::string folded = text::fold_case(wanted);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  struct Row {
    int64_t id;
    std::string name, status;
  };
  std::vector<Row> exact, words;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, name, status FROM world_entities WHERE status IS NOT NULL AND trim(status) != '' "
                           "ORDER BY id");
    if (!st) return {};
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      Row row{r.integer(0), r.text(1), r.text(2)};
      if (!r.ok) continue;
      std::string row_folded = text::fold_case(text::trim(row.name));
      if (row_folded == folded) exact.push_back(row);
      else if (rx::has_whole_word(row_folded, folded)) words.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return {};
  }
  // The entity named exactly so is what the reader meant; only without one
  // do other names holding the word count.
  const auto& chosen = exact.empty() ? words : exact;
  const int64_t now = now_ms_checked();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : chosen) {
    held::run_ignoring(conn,
                       "INSERT INTO settled_statuses (name, status, settled_at, via) VALUES (?1, ?2, ?3, 'voice')",
                       [&](sql::Stmt& st) {
                         st.bind(1, row.name);
                         st.bind(2, row.status);
                         st.bind(3, now);
                       });
    held::run_ignoring(conn,
                       "UPDATE world_entities SET status = NULL, status_kind = NULL, status_until = NULL, "
                       "status_since = NULL, updated_at = ?2 WHERE id = ?1",
                       [&](sql::Stmt& st) {
                         st.bind(1, row.id);
                         st.bind(2, now);
                       });
    out.emplace_back(row.name, row.status);
  }
  return out;
}

void set_status_class(const Storage& store, int64_t row_id, std::string_view status_kind,
                      std::optional<int64_t> status_until) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE world_entities SET status_kind = ?1, status_until = ?2 WHERE rowid = ?3",
                     [&](sql::Stmt& st) {
                       st.bind(1, status_kind);
                       bind_opt(st, 2, status_until);
                       st.bind(3, row_id);
                     });
}

std::vector<StatusToClassify> statuses_needing_classification(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT rowid, status, date(updated_at/1000,'unixepoch','localtime') FROM world_entities "
                         "WHERE status IS NOT NULL AND trim(status) != '' AND status_kind IS NULL "
                         "ORDER BY updated_at DESC LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  std::vector<StatusToClassify> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    StatusToClassify s{r.integer(0), r.text(1), r.text(2)};
    if (r.ok) out.push_back(std::move(s));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

int64_t expire_stale_informational_statuses(const Storage& store, int64_t cutoff) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(),
                            "UPDATE world_entities SET status = NULL, status_kind = NULL, status_until = NULL "
                            "WHERE status IS NOT NULL AND status_kind = 'informational' AND updated_at < ?1",
                            [&](sql::Stmt& st) { st.bind(1, cutoff); });
}

std::vector<std::pair<std::string, std::string>> settled_statuses_since(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT name, status FROM settled_statuses WHERE settled_at >= ?1");
  if (!st) return {};
  st->bind(1, since);
  std::vector<std::pair<std::string, std::string>> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    auto name = r.text(0), status = r.text(1);
    if (r.ok) out.emplace_back(std::move(name), std::move(status));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

int64_t merge_same_name_entities(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto groups = held::column_texts(conn, "SELECT lower(name) FROM world_entities GROUP BY lower(name) HAVING count(*) > 1");
  struct Row {
    int64_t rowid = 0;
    std::string name, kind;
    std::optional<std::string> summary, status;
    int64_t updated_at = 0;
  };
  auto rank = [](std::string_view kind) {
    return kind == "person" ? 0 : kind == "org" ? 1 : kind == "project" ? 2 : kind == "thing" ? 3 : 4;
  };
  auto has_status = [](const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); };
  int64_t merged = 0;
  for (const auto& group : groups) {
    std::vector<Row> rows;
    if (auto st = sql::prepare(conn,
                               "SELECT rowid, name, kind, summary, status, updated_at FROM world_entities "
                               "WHERE lower(name) = ?1 ORDER BY updated_at DESC")) {
      st->bind(1, group);
      while (st->step() == SQLITE_ROW) {
        RowReader r{*st};
        Row row{r.integer(0), r.text(1), r.text(2), r.opt_text(3), r.opt_text(4), r.integer(5)};
        if (r.ok) rows.push_back(std::move(row));
      }
    }
    if (rows.size() < 2) continue;
    size_t keep = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
      const Row &a = rows[i], &b = rows[keep];
      if (rank(a.kind) < rank(b.kind) || (rank(a.kind) == rank(b.kind) && a.updated_at > b.updated_at)) keep = i;
    }
    const Row keeper = rows[keep];
    const bool keeper_had_status = has_status(keeper.status);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i == keep) continue;
      const Row& row = rows[i];
      auto from_row = [&](std::string_view assignments) {
        held::run_ignoring(conn, fmt::format("UPDATE world_entities SET {} WHERE rowid = ?2", assignments),
                           [&](sql::Stmt& st) {
                             st.bind(1, row.rowid);
                             st.bind(2, keeper.rowid);
                           });
      };
      if (!keeper_had_status && has_status(row.status)) {
        // The status travels with what describes it: its class, its end and
        // the time its words began.
        from_row(
            "status = (SELECT status FROM world_entities WHERE rowid = ?1), "
            "status_kind = (SELECT status_kind FROM world_entities WHERE rowid = ?1), "
            "status_until = (SELECT status_until FROM world_entities WHERE rowid = ?1), "
            "status_since = (SELECT status_since FROM world_entities WHERE rowid = ?1)");
      } else if (keeper_had_status && row.status && text::trim(*row.status) == text::trim(*keeper.status)) {
        from_row(
            "status_kind = COALESCE(status_kind, (SELECT status_kind FROM world_entities WHERE rowid = ?1)), "
            "status_until = COALESCE(status_until, (SELECT status_until FROM world_entities WHERE rowid = ?1)), "
            "status_since = COALESCE(status_since, (SELECT status_since FROM world_entities WHERE rowid = ?1))");
      }
      if (row.summary)
        held::run_ignoring(conn,
                           "UPDATE world_entities SET summary = ?1 WHERE rowid = ?2 "
                           "AND length(coalesce(summary,'')) < length(?1)",
                           [&](sql::Stmt& st) {
                             st.bind(1, *row.summary);
                             st.bind(2, keeper.rowid);
                           });
      // What the keeper lacks (its person, where and in whose thread it was
      // first seen, the latest app) comes from the folded row.
      from_row(
          "person_id = COALESCE(person_id, (SELECT person_id FROM world_entities WHERE rowid = ?1)), "
          "origin = COALESCE(origin, (SELECT origin FROM world_entities WHERE rowid = ?1)), "
          "learned_from = COALESCE(learned_from, (SELECT learned_from FROM world_entities WHERE rowid = ?1)), "
          "source_app = COALESCE(source_app, (SELECT source_app FROM world_entities WHERE rowid = ?1))");
      // The folded row's history becomes the keeper's.
      held::run_ignoring(conn,
                         "UPDATE world_entity_versions SET name = ?1, kind = ?2 WHERE name = ?3 COLLATE NOCASE "
                         "AND kind = ?4",
                         [&](sql::Stmt& st) {
                           st.bind(1, keeper.name);
                           st.bind(2, keeper.kind);
                           st.bind(3, row.name);
                           st.bind(4, row.kind);
                         });
      held::run_ignoring(conn, "DELETE FROM world_entities WHERE rowid = ?1",
                         [&](sql::Stmt& st) { st.bind(1, row.rowid); });
      ++merged;
    }
    vlog::info("world", "merged {} into {} ({})", vlog::content(text::quoted(group)),
               vlog::content(text::quoted(keeper.name)), keeper.kind);
  }
  return merged;
}

std::vector<std::string> entity_names(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return held::column_texts(guard.conn(), "SELECT name FROM world_entities ORDER BY name");
}

void clear_world_entities(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "DELETE FROM world_entities");
}

void mark_world_digested(const Storage& store, std::string_view source_kind, std::string_view source_id) {
  const int64_t now = now_ms_checked();
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT OR REPLACE INTO world_digested (source_kind, source_id, at) VALUES (?1, ?2, ?3)",
                     [&](sql::Stmt& st) {
                       st.bind(1, source_kind);
                       st.bind(2, source_id);
                       st.bind(3, now);
                     });
}

}  // namespace storage

namespace storage::held {

bool entity_name_known(sqlite3* conn, std::string_view name) {
  auto st = sql::prepare(conn, "SELECT 1 FROM world_entities WHERE name = ?1 COLLATE NOCASE LIMIT 1");
  if (!st) return false;
  st->bind(1, name);
  return st->step() == SQLITE_ROW;
}

}  // namespace storage::held
