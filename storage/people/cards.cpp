// Person cards and what the builder may learn from them, the user's notes
// about people, and the one-line people-context text that prompts, the
// same-person judge and the vector index read.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/people/caches.h"
#include "storage/people/facts_inner.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace facts_detail;
using held::column_texts;
using held::run_ignoring;

namespace {

bool is_brand(sqlite3* conn, std::string_view person_id) {
  auto st = sql::prepare(conn, "SELECT kind FROM people WHERE id = ?1");
  if (!st) return false;
  st->bind(1, person_id);
  return st->step() == SQLITE_ROW && text_col(*st, 0) == "brand";
}

std::string fact_line(std::string_view type, std::string_view value) {
  if (type == "role") return fmt::format("role: {}", value);
  if (type == "pronoun") return fmt::format("pronoun: {}", value);
  if (type == "employer") return fmt::format("works at {}", value);
  if (type == "works_on") return fmt::format("works on {}", value);
  if (type == "reach_on") return fmt::format("reach them on {}", value);
  if (type == "writes_in") return fmt::format("write to them in {}", value);
  return fmt::format("{}: {}", type, value);
}

}  // namespace

PeopleCaches& people_caches(const Storage& store) {
  auto& in = store.inner();
  std::call_once(in.people_caches_once, [&] { in.people_caches = std::make_shared<PeopleCaches>(); });
  return *in.people_caches;
}

std::optional<StoredCard> person_card(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT summary, built_at FROM person_cards WHERE person_id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, person_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto summary = text_col(*st, 0);
  auto built = int_col(*st, 1);
  if (!summary || !built) return std::nullopt;
  return StoredCard{*summary, *built};
}

void save_person_card(const Storage& store, std::string_view person_id, std::string_view name,
                      std::string_view summary, const std::vector<std::string>& evidence, int64_t built_at) {
  std::string lines = "[]";
  try {
    lines = nlohmann::json(evidence).dump();
  } catch (const nlohmann::json::exception&) {
  }
  auto guard = db_lock::lock(store.db());
  run_ignoring(guard.conn(),
               "INSERT INTO person_cards (person_id, name, summary, evidence, built_at) VALUES (?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT(person_id) DO UPDATE SET name = excluded.name, summary = excluded.summary, "
               "evidence = excluded.evidence, built_at = excluded.built_at",
               [&](sql::Stmt& s) {
                 s.bind(1, person_id);
                 s.bind(2, name);
                 s.bind(3, summary);
                 s.bind(4, lines);
                 s.bind(5, built_at);
               });
}

void touch_person_card(const Storage& store, std::string_view person_id, std::string_view name, int64_t built_at) {
  auto guard = db_lock::lock(store.db());
  run_ignoring(guard.conn(),
               "INSERT INTO person_cards (person_id, name, summary, evidence, built_at) VALUES (?1, ?2, '', '[]', ?3) "
               "ON CONFLICT(person_id) DO UPDATE SET built_at = excluded.built_at",
               [&](sql::Stmt& s) {
                 s.bind(1, person_id);
                 s.bind(2, name);
                 s.bind(3, built_at);
               });
}

std::vector<std::pair<std::string, int64_t>> people_needing_cards(const Storage& store, int64_t since,
                                                                 int64_t fresh_after, int64_t limit) {
  std::vector<std::pair<std::string, int64_t>> chosen;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  struct Thread {
    std::string title, app;
    int64_t last = 0;
    bool mail = false;
  };
  std::vector<Thread> threads;
  {
    auto st = sql::prepare(conn,
                           "SELECT title, app_name, last_message_at, is_mail FROM conversations WHERE COALESCE(is_group, 0) = 0 "
                           "AND last_message_at >= ?1 ORDER BY last_message_at DESC LIMIT 200");
    if (!st) return chosen;
    st->bind(1, since);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto title = text_col(*st, 0), app = text_col(*st, 1);
      auto last = int_col(*st, 2);
      if (title && app && last) threads.push_back({*title, *app, *last, int_col(*st, 3).value_or(0) != 0});
    }
    if (rc != SQLITE_DONE) return {};
  }
  for (const auto& t : threads) {
    if (static_cast<int64_t>(chosen.size()) >= limit) break;
    if (looks_like_page_title(t.app, t.title, t.mail)) continue;
    if (std::ranges::any_of(chosen, [&](const auto& c) { return text::ascii_iequal(c.first, t.title); })) continue;
    auto person = person_id_by_display_name(conn, t.title);
    if (!person || is_brand(conn, *person)) continue;
    if (auto st = sql::prepare(conn, "SELECT built_at FROM person_cards WHERE person_id = ?1")) {
      st->bind(1, *person);
      if (st->step() == SQLITE_ROW)
        // Fresh, and written after the latest message: nothing new to say.
        if (auto built = int_col(*st, 0); built && *built > fresh_after && *built >= t.last) continue;
    }
    chosen.emplace_back(t.title, t.last);
  }
  return chosen;
}

void add_person_note(const Storage& store, std::string_view person_id, std::string_view note, int64_t now) {
  std::string text = text::trim(note);
  if (text.empty()) return;
  auto guard = db_lock::lock(store.db());
  upsert_user_confirmed(guard.conn(), person_id, "note", text, now);
}

bool set_person_fact_from_card(const Storage& store, std::string_view person_id, std::string_view fact_type,
                               std::string_view value, std::string_view source_line, int64_t now) {
  std::string v = text::trim(value);
  if (v.empty()) return false;
  if (fact_type != "pronoun" && fact_type != "reach_on" && fact_type != "writes_in") return false;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // The user's word is never overridden by a card.
  if (auto st = sql::prepare(conn, "SELECT COUNT(*) FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 "
                                   "AND confidence = 'user_confirmed' AND " +
                                       current_fact(3))) {
    person_type_at(person_id, fact_type, now)(*st);
    if (st->step() == SQLITE_ROW && st->int64(0) > 0) return false;
  }
  run_ignoring(conn,
               "UPDATE person_facts SET valid_until = ?4 WHERE person_id = ?1 AND fact_type = ?2 "
               "AND confidence != 'user_confirmed' AND value != ?3 COLLATE NOCASE "
               "AND (valid_until IS NULL OR valid_until > ?4)",
               person_value_at(person_id, fact_type, v, now));
  auto st = sql::prepare(conn,
                         "INSERT INTO person_facts (person_id, fact_type, value, confidence, observation_count, "
                         "first_seen_at, last_seen_at, source_excerpt, app_name) "
                         "VALUES (?1, ?2, ?3, 'confirmed', 1, ?4, ?4, ?5, 'person card') "
                         "ON CONFLICT(person_id, fact_type, value COLLATE NOCASE) DO UPDATE SET "
                         "confidence = CASE WHEN confidence = 'user_confirmed' THEN 'user_confirmed' ELSE 'confirmed' END, "
                         "last_seen_at = ?4, source_excerpt = ?5, valid_until = NULL");
  if (!st) return false;
  person_value_at(person_id, fact_type, v, now)(*st);
  st->bind(5, source_line);
  return st->run().has_value();
}

void retire_other_user_facts(const Storage& store, std::string_view person_id, std::string_view fact_type,
                             std::string_view keep) {
  int64_t now = now_ms_checked();
  auto guard = db_lock::lock(store.db());
  run_ignoring(guard.conn(),
               "UPDATE person_facts SET valid_until = ?4 WHERE person_id = ?1 AND fact_type = ?2 "
               "AND value != ?3 COLLATE NOCASE AND (valid_until IS NULL OR valid_until > ?4)",
               person_value_at(person_id, fact_type, keep, now));
}

namespace held {

std::optional<std::string> person_context_line(sqlite3* conn, std::string_view person_id) {
  if (is_brand(conn, person_id)) return std::nullopt;
  auto relation = settled_fact_for_conn(conn, person_id, "relation");

  std::vector<std::string> lines;
  for (const auto& type : fact_types_for_conn(conn, person_id)) {
    if (type == "note") continue;
    if (auto v = settled_fact_for_conn(conn, person_id, type)) lines.push_back(fact_line(type, v->value));
  }
  for (const auto& note : column_texts(conn,
                                       "SELECT value FROM person_facts WHERE person_id = ?1 AND fact_type = 'note' "
                                       "AND confidence = 'user_confirmed' AND " +
                                           current_fact(2) + " ORDER BY first_seen_at",
                                       [&](sql::Stmt& s) {
                                         s.bind(1, person_id);
                                         s.bind(2, now_ms_checked());
                                       }))
    lines.push_back("note from the reader: " + note);

  auto st = sql::prepare(conn,
                         "SELECT p.display_name, w.summary, w.status FROM people p LEFT JOIN world_entities w "
                         "ON w.person_id = p.id AND w.kind = 'person' WHERE p.id = ?1 ORDER BY w.updated_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, person_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto name = text_col(*st, 0);
  if (!name) return std::nullopt;
  auto summary = text_col(*st, 1);
  auto status = text_col(*st, 2);

  const bool has_relation = relation && !text::trim(relation->value).empty();
  if (!has_relation && !summary && lines.empty()) return std::nullopt;
  std::string out = has_relation ? fmt::format("{} ({})", *name, relation->value) : *name;
  if (summary) {
    if (status && !text::trim(*status).empty())
      out = fmt::format("{}: {} [{}]", out, *summary, *status);
    else
      out = fmt::format("{}: {}", out, *summary);
  }
  if (!lines.empty()) out = fmt::format("{} ({})", out, fmt::join(lines, "; "));
  return out;
}

}  // namespace held

std::optional<std::string> people_context_for(const Storage& store, std::string_view person_id) {
  // A read connection: searches side by side read their people's lines
  // without queuing on the lock.
  ReadConn reader(store);
  return held::person_context_line(reader.conn(), person_id);
}

std::vector<std::pair<std::string, std::string>> people_for_semantic_index(const Storage& store, int64_t limit) {
  std::vector<std::pair<std::string, std::string>> out;
  if (limit <= 0) return out;
  std::vector<std::string> ids;
  {
    auto guard = db_lock::lock(store.db());
    // Every indexable person, not just the first `limit`: those already
    // written with the same text are passed over below, so later people get
    // their turn.
    ids = column_texts(guard.conn(), "SELECT id FROM people WHERE kind IN ('person','unknown') ORDER BY id");
  }
  auto& caches = people_caches(store);
  for (auto& id : ids) {
    auto blurb = people_context_for(store, id);
    if (!blurb || text::trim(*blurb).empty()) continue;
    const uint64_t hash = vhash::siphash13_str(*blurb);
    {
      std::lock_guard lock(caches.indexed_mutex);
      if (auto it = caches.indexed.find(id); it != caches.indexed.end() && it->second == hash) continue;
    }
    out.emplace_back(std::move(id), std::move(*blurb));
    if (static_cast<int64_t>(out.size()) >= limit) break;
  }
  return out;
}

void mark_person_indexed(const Storage& store, std::string_view person_id, std::string_view text) {
  auto& caches = people_caches(store);
  std::lock_guard lock(caches.indexed_mutex);
  caches.indexed.insert_or_assign(std::string(person_id), vhash::siphash13_str(text));
}

}  // namespace storage
