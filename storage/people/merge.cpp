// Merging two people into one and splitting an alias off to a new person,
// each as one transaction.
#include <map>

#include "core/uuid.h"
#include "storage/people/facts_inner.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

// Runs one statement with the kept person as ?1 and the merged-away one as
// ?2 (a statement may use either or both).
bool run_pair(sqlite3* conn, std::string_view text, std::string_view kept, std::string_view gone) {
  auto st = sql::prepare(conn, text);
  if (!st) return false;
  if (sqlite3_bind_parameter_count(st->raw()) >= 1) st->bind(1, kept);
  if (sqlite3_bind_parameter_count(st->raw()) >= 2) st->bind(2, gone);
  return st->run().has_value();
}

// Rows of other tables that point at a person, moved from ?2 to ?1. Where
// a table allows one row per person (or per edge), the kept person's row
// wins and the merged-away one's is dropped.
constexpr const char* kRepoint[] = {
    "UPDATE tasks SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE messages SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE world_entities SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE world_events SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE procedures SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE procedure_evidence SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE portrait_traits SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE session_turns SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE world_entities SET learned_from = ?1 WHERE learned_from = ?2",
    "UPDATE situation_runs SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE briefing_items SET person_id = ?1 WHERE person_id = ?2",
    "UPDATE OR IGNORE situations SET person_id = ?1 WHERE person_id = ?2",
    "DELETE FROM situations WHERE person_id = ?2",
    "UPDATE OR IGNORE memory_edges SET src_id = ?1 WHERE src_kind = 'person' AND src_id = ?2",
    "UPDATE OR IGNORE memory_edges SET dst_id = ?1 WHERE dst_kind = 'person' AND dst_id = ?2",
    "DELETE FROM memory_edges WHERE (src_kind = 'person' AND src_id = ?2) OR (dst_kind = 'person' AND dst_id = ?2)",
    // A value either of them crossed out stays crossed out.
    "INSERT OR IGNORE INTO person_fact_rejections (person_id, fact_type, value, rejected_at) "
    "SELECT ?1, fact_type, value, rejected_at FROM person_fact_rejections WHERE person_id = ?2",
    "DELETE FROM person_fact_rejections WHERE person_id = ?2",
    // The addresses and handles recorded for either are the kept person's.
    "INSERT INTO person_identities (person_key, kind, value, source, seen_at) "
    "SELECT ?1, kind, value, source, seen_at FROM person_identities WHERE person_key = ?2 "
    "ON CONFLICT(person_key, kind, value) DO UPDATE SET seen_at = MAX(seen_at, excluded.seen_at)",
    "DELETE FROM person_identities WHERE person_key = ?2",
    // The card is rebuilt for the kept person from the combined facts.
    "DELETE FROM person_cards WHERE person_id = ?2",
};

struct Fact {
  int64_t id = 0;
  std::string type, value, confidence;
  int64_t observations = 0, first_seen = 0, last_seen = 0;
  std::optional<std::string> excerpt, app;
  std::optional<int64_t> valid_until, superseded_by;
};

std::optional<std::vector<Fact>> facts_of(sqlite3* conn, std::string_view person) {
  auto st = sql::prepare(conn,
                         "SELECT id, fact_type, value, confidence, observation_count, first_seen_at, last_seen_at, "
                         "source_excerpt, app_name, valid_until, superseded_by FROM person_facts WHERE person_id = ?1 "
                         "ORDER BY id");
  if (!st) return std::nullopt;
  st->bind(1, person);
  std::vector<Fact> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    out.push_back({st->int64(0), st->text(1).value_or(""), st->text(2).value_or(""), st->text(3).value_or(""),
                   st->int64(4), st->int64(5), st->int64(6), st->text(7), st->text(8), int_col(*st, 9),
                   int_col(*st, 10)});
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

// The kept person's row for a fact of the other, combined with an equal
// value (any letter case) or newly copied; its id, or none on an error.
// An ended value stays ended: its end time comes along.
std::optional<int64_t> copy_fact(sqlite3* conn, std::string_view kept, const Fact& f, bool& copied) {
  copied = false;
  // A failed lookup reads as no row; the insert then fails on the unique
  // value if there was one, and the merge rolls back.
  if (auto id = facts_detail::fact_id(conn, kept, f.type, f.value)) {
    auto up = sql::prepare(conn,
                           "UPDATE person_facts SET first_seen_at = min(first_seen_at, ?2), "
                           "last_seen_at = max(last_seen_at, ?3), confidence = CASE WHEN ?4 = 'user_confirmed' "
                           "THEN 'user_confirmed' ELSE confidence END WHERE id = ?1");
    if (!up) return std::nullopt;
    up->bind(1, *id);
    up->bind(2, f.first_seen);
    up->bind(3, f.last_seen);
    up->bind(4, f.confidence);
    if (!up->run()) return std::nullopt;
    return id;
  }
  auto ins = sql::prepare(conn,
                          "INSERT INTO person_facts (person_id, fact_type, value, confidence, observation_count, "
                          "first_seen_at, last_seen_at, source_excerpt, app_name, valid_until) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!ins) return std::nullopt;
  ins->bind(1, kept);
  ins->bind(2, f.type);
  ins->bind(3, f.value);
  ins->bind(4, f.confidence);
  ins->bind(5, f.observations);
  ins->bind(6, f.first_seen);
  ins->bind(7, f.last_seen);
  f.excerpt ? ins->bind(8, *f.excerpt) : ins->bind_null(8);
  f.app ? ins->bind(9, *f.app) : ins->bind_null(9);
  f.valid_until ? ins->bind(10, *f.valid_until) : ins->bind_null(10);
  if (!ins->run()) return std::nullopt;
  copied = true;
  return sqlite3_last_insert_rowid(conn);
}

bool run_ids(sqlite3* conn, std::string_view text, int64_t a, std::optional<int64_t> b = std::nullopt) {
  auto st = sql::prepare(conn, text);
  if (!st) return false;
  st->bind(1, a);
  if (b) st->bind(2, *b);
  return st->run().has_value();
}

// The facts of `gone` become facts of `kept`, with their sightings; the
// kept person's facts are then recounted.
bool merge_facts(sqlite3* conn, std::string_view kept, std::string_view gone) {
  auto facts = facts_of(conn, gone);
  if (!facts) return false;
  std::map<int64_t, int64_t> kept_id;  // fact of gone -> the kept person's row
  std::vector<const Fact*> copied;
  for (const auto& f : *facts) {
    bool is_copy = false;
    auto id = copy_fact(conn, kept, f, is_copy);
    if (!id) return false;
    kept_id[f.id] = *id;
    if (is_copy) copied.push_back(&f);
  }
  // A copied superseded value points at the kept person's row of the value
  // that superseded it, never at a row about to be deleted.
  for (const Fact* f : copied) {
    if (!f->superseded_by) continue;
    auto to = kept_id.find(*f->superseded_by);
    if (to == kept_id.end()) continue;
    if (!run_ids(conn, "UPDATE person_facts SET superseded_by = ?2 WHERE id = ?1", kept_id[f->id], to->second))
      return false;
  }
  // A sighting the kept row already has from the same conversation stays
  // behind and goes with its fact.
  for (const auto& [from, to] : kept_id)
    if (!run_ids(conn, "UPDATE OR IGNORE person_fact_observations SET fact_id = ?2 WHERE fact_id = ?1", from, to))
      return false;
  if (!run_pair(conn,
                "DELETE FROM person_fact_observations WHERE fact_id IN (SELECT id FROM person_facts WHERE person_id = ?2)",
                kept, gone) ||
      !run_pair(conn, "DELETE FROM person_facts WHERE person_id = ?2", kept, gone))
    return false;
  // A value either of them crossed out stays out, whichever of them held it
  // (the rejections were combined first).
  if (!run_pair(conn,
                "DELETE FROM person_fact_observations WHERE fact_id IN (SELECT f.id FROM person_facts f "
                "JOIN person_fact_rejections r ON r.person_id = f.person_id AND r.fact_type = f.fact_type "
                "AND r.value = f.value COLLATE NOCASE WHERE f.person_id = ?1)",
                kept, gone) ||
      !run_pair(conn,
                "DELETE FROM person_facts WHERE person_id = ?1 AND EXISTS (SELECT 1 FROM person_fact_rejections r "
                "WHERE r.person_id = ?1 AND r.fact_type = person_facts.fact_type "
                "AND r.value = person_facts.value COLLATE NOCASE)",
                kept, gone))
    return false;
  auto ids = sql::prepare(conn, "SELECT id FROM person_facts WHERE person_id = ?1");
  if (!ids) return false;
  ids->bind(1, kept);
  std::vector<int64_t> all;
  int rc;
  while ((rc = ids->step()) == SQLITE_ROW) all.push_back(ids->int64(0));
  if (rc != SQLITE_DONE) return false;
  for (int64_t id : all) held::recount_fact(conn, id);
  return true;
}

bool merge_steps(sqlite3* conn, std::string_view kept, std::string_view gone) {
  auto both = sql::prepare(conn,
                           "SELECT (SELECT COUNT(*) FROM people WHERE id = ?1) + "
                           "(SELECT COUNT(*) FROM people WHERE id = ?2)");
  if (!both) return false;
  both->bind(1, kept);
  both->bind(2, gone);
  if (both->step() != SQLITE_ROW || both->int64(0) != 2) return false;
  for (const char* text : kRepoint)
    if (!run_pair(conn, text, kept, gone)) return false;
  if (!merge_facts(conn, kept, gone)) return false;
  for (const char* text : {"UPDATE OR IGNORE person_aliases SET person_id = ?1 WHERE person_id = ?2",
                           "DELETE FROM person_aliases WHERE person_id = ?2", "DELETE FROM people WHERE id = ?2"})
    if (!run_pair(conn, text, kept, gone)) return false;
  return true;
}

}  // namespace

bool merge_people(const Storage& store, std::string_view kept, std::string_view merged_away) {
  if (kept == merged_away) return false;
  auto guard = db_lock::lock(store.db());
  sql::Transaction tx(guard.conn());
  if (!tx.began()) return false;
  if (!merge_steps(guard.conn(), kept, merged_away) || !tx.commit()) return false;
  // Still inside the lock, so no reader sees the merged-away id as known.
  clear_known_people_cache(store);
  return true;
}

std::optional<std::string> split_person_alias(const Storage& store, std::string_view person_id, std::string_view app,
                                              std::string_view raw) {
  int64_t now = now_ms_checked();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  sql::Transaction tx(conn);
  if (!tx.began()) return std::nullopt;
  auto exists = sql::prepare(conn,
                             "SELECT 1 FROM person_aliases WHERE person_id = ?1 AND app_name = ?2 AND raw_name = ?3");
  if (!exists) return std::nullopt;
  exists->bind(1, person_id);
  exists->bind(2, app);
  exists->bind(3, raw);
  if (exists->step() != SQLITE_ROW) return std::nullopt;

  std::string id = uuid::v4();
  auto ins = sql::prepare(conn, "INSERT INTO people (id, display_name, created_at) VALUES (?1, ?2, ?3)");
  if (!ins) return std::nullopt;
  ins->bind(1, id);
  ins->bind(2, raw);
  ins->bind(3, now);
  if (!ins->run()) return std::nullopt;
  auto move = sql::prepare(conn,
                           "UPDATE person_aliases SET person_id = ?1 WHERE person_id = ?2 AND app_name = ?3 "
                           "AND raw_name = ?4");
  if (!move) return std::nullopt;
  move->bind(1, id);
  move->bind(2, person_id);
  move->bind(3, app);
  move->bind(4, raw);
  if (!move->run() || !tx.commit()) return std::nullopt;
  return id;
}

}  // namespace storage
