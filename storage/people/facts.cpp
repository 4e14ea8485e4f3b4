// Facts about people: sightings that confirm a value once two conversations
// agree, the user's confirmations and rejections, observed ends, the
// settled value of a type, and the words that name fact types.
#include <algorithm>
#include <map>

#include "core/clock.h"
#include "core/text.h"
#include "storage/people/facts_inner.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace facts_detail {

std::function<void(sql::Stmt&)> person_type(std::string_view person_id, std::string_view fact_type,
                                           std::optional<std::string_view> value) {
  return [=](sql::Stmt& s) {
    s.bind(1, person_id);
    s.bind(2, fact_type);
    if (value) s.bind(3, *value);
  };
}

std::function<void(sql::Stmt&)> person_type_at(std::string_view person_id, std::string_view fact_type, int64_t at) {
  return [=](sql::Stmt& s) {
    person_type(person_id, fact_type)(s);
    s.bind(3, at);
  };
}

std::function<void(sql::Stmt&)> person_value_at(std::string_view person_id, std::string_view fact_type,
                                                std::string_view value, int64_t at) {
  return [=](sql::Stmt& s) {
    person_type(person_id, fact_type, value)(s);
    s.bind(4, at);
  };
}

std::optional<int64_t> fact_id(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                               std::string_view value) {
  auto st = sql::prepare(conn,
                         "SELECT id FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 AND value = ?3 COLLATE NOCASE");
  if (!st) return std::nullopt;
  person_type(person_id, fact_type, value)(*st);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

int64_t upsert_user_confirmed(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                              std::string_view value, int64_t now) {
  // The user saying it is true now outranks any earlier end.
  return held::run_ignoring(
      conn,
      "INSERT INTO person_facts (person_id, fact_type, value, confidence, observation_count, first_seen_at, "
      "last_seen_at) VALUES (?1, ?2, ?3, 'user_confirmed', 0, ?4, ?4) "
      "ON CONFLICT(person_id, fact_type, value COLLATE NOCASE) DO UPDATE SET confidence = 'user_confirmed', "
      "last_seen_at = ?4, valid_until = NULL, superseded_by = NULL",
      person_value_at(person_id, fact_type, value, now));
}

}  // namespace facts_detail

using namespace facts_detail;
using held::column_texts;
using held::run_ignoring;

namespace {

bool is_sentence_end(int32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x0964; }

// The words of the source that state the value: the first line holding it,
// narrowed to the sentence holding it, behind the line's speaker label.
std::string quote_excerpt(std::string_view source, std::string_view value) {
  std::string needle = text::to_lower(text::trim(value));
  for (std::string_view line : held::lines_of(source)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string whole = text::trim(line);
    if (text::to_lower(whole).find(needle) == std::string::npos) continue;

    std::string prefix;
    std::string_view body = whole;
    if (auto colon = whole.find(": "); colon != std::string::npos) {
      std::string_view label = std::string_view(whole).substr(0, colon);
      // A long "label" is more likely prose with a colon in it; one holding
      // the value is part of what is quoted.
      if (text::char_count(label) <= 40 && text::to_lower(label).find(needle) == std::string::npos) {
        prefix = std::string(label) + ": ";
        body = std::string_view(whole).substr(colon + 2);
      }
    }
    if (body.empty()) return clip_excerpt(whole);

    size_t start = 0;
    for (size_t i = 0; i < body.size();) {
      int32_t c = text::decode_next(body, i);
      bool ends = i >= body.size();
      if (!ends && is_sentence_end(c)) {
        size_t j = i;
        ends = text::is_white_space(text::decode_next(body, j));
      }
      if (!ends) continue;
      std::string_view sentence = body.substr(start, i - start);
      if (text::to_lower(sentence).find(needle) != std::string::npos)
        return clip_excerpt(prefix + text::trim(sentence));
      start = i;
    }
    // The value runs across a sentence end.
    return clip_excerpt(whole);
  }
  return std::string(value);
}

}  // namespace

std::string normalise_relation(std::string_view relation) {
  std::string t = text::trim(relation);
  auto mark = [](char c) { return c == '.' || c == ',' || c == '!'; };
  size_t b = 0, e = t.size();
  while (b < e && mark(t[b])) ++b;
  while (e > b && mark(t[e - 1])) --e;
  t = text::to_lower(std::string_view(t).substr(b, e - b));
  for (std::string_view word : {"my ", "our ", "the ", "a ", "an "})
    if (t.starts_with(word)) t = text::trim(std::string_view(t).substr(word.size()));
  std::string out;
  for (const auto& w : text::split_white(t)) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

std::string clip_excerpt(std::string_view excerpt) { return text::trim(text::first_chars(excerpt, 300)); }

namespace held {

void recount_fact(sqlite3* conn, int64_t fact_id) {
  auto head = sql::prepare(conn,
                           "SELECT person_id, fact_type, coalesce(canonical_value, value) FROM person_facts WHERE id = ?1");
  if (!head) return;
  head->bind(1, fact_id);
  if (head->step() != SQLITE_ROW) return;
  auto person = head->text(0).value_or("");
  auto type = head->text(1).value_or("");
  auto value = head->text(2).value_or("");

  std::vector<int64_t> group;
  if (auto g = sql::prepare(conn,
                            "SELECT id FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 "
                            "AND coalesce(canonical_value, value) = ?3 COLLATE NOCASE")) {
    person_type(person, type, value)(*g);
    int rc;
    while ((rc = g->step()) == SQLITE_ROW) group.push_back(g->int64(0));
    if (rc != SQLITE_DONE) group = {fact_id};
  }
  if (group.empty()) group = {fact_id};

  // Distinct conversations over the whole value group: two written forms
  // seen once each in two conversations confirm each other.
  int64_t n = 0;
  if (auto q = sql::prepare(conn, "SELECT COUNT(DISTINCT conversation_id) FROM person_fact_observations WHERE fact_id IN (" +
                                      marks(group.size()) + ")")) {
    for (size_t i = 0; i < group.size(); ++i) q->bind(static_cast<int>(i + 1), group[i]);
    if (q->step() == SQLITE_ROW) n = q->int64(0);
  }
  for (int64_t id : group) {
    run_ignoring(conn,
                 "UPDATE person_facts SET observation_count = (SELECT COUNT(*) FROM person_fact_observations "
                 "WHERE fact_id = ?1), confidence = CASE WHEN confidence = 'user_confirmed' THEN "
                 "'user_confirmed' WHEN ?2 >= 2 THEN 'confirmed' ELSE 'tentative' END WHERE id = ?1",
                 [&](sql::Stmt& s) {
                   s.bind(1, id);
                   s.bind(2, n);
                 });
  }
}

}  // namespace held

void observe_fact_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                           std::string_view value, std::string_view excerpt, const EntitySource& source,
                           int64_t seen_at) {
  // A crossed-out value is never learned again by observation.
  if (auto st = sql::prepare(conn,
                             "SELECT 1 FROM person_fact_rejections WHERE person_id = ?1 AND fact_type = ?2 "
                             "AND value = ?3 COLLATE NOCASE")) {
    person_type(person_id, fact_type, value)(*st);
    if (st->step() == SQLITE_ROW) return;
  }
  run_ignoring(conn,
               "INSERT INTO person_facts (person_id, fact_type, value, confidence, observation_count, first_seen_at, "
               "last_seen_at, source_excerpt, app_name) VALUES (?1, ?2, ?3, 'tentative', 0, ?4, ?4, ?5, ?6) "
               "ON CONFLICT(person_id, fact_type, value COLLATE NOCASE) DO UPDATE SET "
               "last_seen_at = excluded.last_seen_at, source_excerpt = excluded.source_excerpt, "
               "app_name = excluded.app_name",
               [&](sql::Stmt& s) {
                 person_type(person_id, fact_type, value)(s);
                 s.bind(4, seen_at);
                 s.bind(5, excerpt);
                 s.bind(6, source.app);
               });
  auto id = fact_id(conn, person_id, fact_type, value);
  if (!id) return;
  // One sighting per conversation: re-reading a thread counts once.
  run_ignoring(conn,
               "INSERT OR IGNORE INTO person_fact_observations (fact_id, conversation_id, app_name, excerpt, seen_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5)",
               [&](sql::Stmt& s) {
                 s.bind(1, *id);
                 s.bind(2, source.conversation_id);
                 s.bind(3, source.app);
                 s.bind(4, excerpt);
                 s.bind(5, seen_at);
               });
  held::recount_fact(conn, *id);
}

void observe_fact_with_quote_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                                      std::string_view value, const EntitySource& source, int64_t seen_at) {
  std::string excerpt = quote_excerpt(source.text, value);
  std::string stored(value);
  if (fact_type == "relation")
    if (std::string r = normalise_relation(value); !r.empty()) stored = std::move(r);
  observe_fact_for_conn(conn, person_id, fact_type, stored, excerpt, source, seen_at);
}

void set_person_fact_user_confirmed(const Storage& store, std::string_view person_id, std::string_view fact_type,
                                    std::string_view value) {
  int64_t now = std::max<int64_t>(0, vclock::get().now_ms());
  std::string v = fact_type == "relation" ? normalise_relation(value) : text::trim(value);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  run_ignoring(conn,
               "DELETE FROM person_fact_rejections WHERE person_id = ?1 AND fact_type = ?2 AND value = ?3 COLLATE NOCASE",
               person_type(person_id, fact_type, v));
  upsert_user_confirmed(conn, person_id, fact_type, v, now);
  auto id = fact_id(conn, person_id, fact_type, v);
  if (!id) return;
  int64_t since = now;
  if (auto st = sql::prepare(conn, "SELECT coalesce(true_since, first_seen_at) FROM person_facts WHERE id = ?1")) {
    st->bind(1, *id);
    if (st->step() == SQLITE_ROW)
      if (auto t = int_col(*st, 0)) since = *t;
  }
  // Rows superseded earlier keep pointing at their earlier replacement.
  run_ignoring(conn,
               "UPDATE person_facts SET valid_until = ?1, superseded_by = ?2 WHERE person_id = ?3 AND fact_type = ?4 "
               "AND id != ?2 AND superseded_by IS NULL",
               [&](sql::Stmt& s) {
                 s.bind(1, since);
                 s.bind(2, *id);
                 s.bind(3, person_id);
                 s.bind(4, fact_type);
               });
}

void reject_values_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                            const std::vector<std::string>& values) {
  int64_t now = now_ms_checked();
  for (const auto& value : values) {
    run_ignoring(conn,
                 "INSERT OR IGNORE INTO person_fact_rejections (person_id, fact_type, value, rejected_at) "
                 "VALUES (?1, ?2, ?3, ?4)",
                 person_value_at(person_id, fact_type, value, now));
    run_ignoring(conn,
                 "DELETE FROM person_fact_observations WHERE fact_id IN (SELECT id FROM person_facts "
                 "WHERE person_id = ?1 AND fact_type = ?2 AND value = ?3 COLLATE NOCASE)",
                 person_type(person_id, fact_type, value));
    run_ignoring(conn, "DELETE FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 AND value = ?3 COLLATE NOCASE",
                 person_type(person_id, fact_type, value));
  }
}

void reject_fact_values(const Storage& store, std::string_view person_id, std::string_view fact_type,
                        const std::vector<std::string>& values) {
  auto guard = db_lock::lock(store.db());
  reject_values_for_conn(guard.conn(), person_id, fact_type, values);
}

void reject_person_fact(const Storage& store, std::string_view person_id, std::string_view fact_type,
                        std::string_view value) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // Every written form of the value's group goes with it.
  auto values = column_texts(conn,
                             "SELECT value FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 "
                             "AND (value = ?3 COLLATE NOCASE OR canonical_value = ?3 COLLATE NOCASE "
                             "OR canonical_value IN (SELECT canonical_value FROM person_facts "
                             "WHERE person_id = ?1 AND fact_type = ?2 AND value = ?3 COLLATE NOCASE "
                             "AND canonical_value IS NOT NULL))",
                             person_type(person_id, fact_type, value));
  if (std::none_of(values.begin(), values.end(), [&](const std::string& v) { return text::ascii_iequal(v, value); }))
    values.emplace_back(value);
  reject_values_for_conn(conn, person_id, fact_type, values);
}

bool retire_person_fact_observed(const Storage& store, std::string_view person_id, std::string_view fact_type,
                                 std::string_view value, int64_t ended_at) {
  std::string v = text::trim(value);
  auto guard = db_lock::lock(store.db());
  // An end recorded earlier stays; the user's word is never overruled here.
  return run_ignoring(guard.conn(),
                      "UPDATE person_facts SET valid_until = ?4 WHERE person_id = ?1 AND fact_type = ?2 "
                      "AND value = ?3 COLLATE NOCASE AND confidence != 'user_confirmed' "
                      "AND superseded_by IS NULL AND (valid_until IS NULL OR valid_until > ?4)",
                      person_value_at(person_id, fact_type, v, ended_at)) > 0;
}

std::optional<SettledFact> settled_fact_for_conn(sqlite3* conn, std::string_view person_id,
                                                 std::string_view fact_type) {
  auto bind = person_type_at(person_id, fact_type, now_ms_checked());
  // Of two current user-confirmed values, the one that became true last.
  if (auto st = sql::prepare(conn, "SELECT coalesce(canonical_value, value) FROM person_facts WHERE person_id = ?1 "
                                   "AND fact_type = ?2 AND confidence = 'user_confirmed' AND " +
                                       current_fact(3) +
                                       " ORDER BY coalesce(true_since, first_seen_at) DESC, last_seen_at DESC LIMIT 1")) {
    bind(*st);
    if (st->step() == SQLITE_ROW)
      if (auto v = text_col(*st, 0)) return SettledFact{*v, "user_confirmed"};
  }
  auto confirmed = column_texts(conn,
                                "SELECT DISTINCT coalesce(canonical_value, value) FROM person_facts WHERE person_id = ?1 "
                                "AND fact_type = ?2 AND confidence = 'confirmed' AND " +
                                    current_fact(3),
                                bind);
  // Two trusted values that disagree are for the user to settle.
  if (confirmed.size() == 1) return SettledFact{confirmed.front(), "confirmed"};
  return std::nullopt;
}

std::optional<SettledFact> relation_for(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  return settled_fact_for_conn(guard.conn(), person_id, "relation");
}

bool fact_conflict_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type) {
  int64_t now = now_ms_checked();
  auto count = [&](const std::string& query) -> std::optional<int64_t> {
    auto st = sql::prepare(conn, query);
    if (!st) return std::nullopt;
    person_type_at(person_id, fact_type, now)(*st);
    if (st->step() != SQLITE_ROW) return std::nullopt;
    return int_col(*st, 0);
  };
  auto user = count("SELECT COUNT(*) FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 "
                    "AND confidence = 'user_confirmed' AND " +
                    current_fact(3));
  if (user && *user > 0) return false;
  auto distinct = count("SELECT COUNT(DISTINCT coalesce(canonical_value, value)) FROM person_facts "
                        "WHERE person_id = ?1 AND fact_type = ?2 AND confidence = 'confirmed' AND " +
                        current_fact(3));
  return distinct && *distinct >= 2;
}

std::vector<std::string> fact_types_for_conn(sqlite3* conn, std::string_view person_id) {
  return column_texts(conn,
                      "SELECT DISTINCT fact_type FROM person_facts WHERE person_id = ?1 AND fact_type != 'relation' "
                      "ORDER BY fact_type",
                      [&](sql::Stmt& s) { s.bind(1, person_id); });
}

std::vector<std::string> rejected_fact_values(const Storage& store, std::string_view person_id,
                                              std::string_view fact_type) {
  auto guard = db_lock::lock(store.db());
  return column_texts(guard.conn(), "SELECT value FROM person_fact_rejections WHERE person_id = ?1 AND fact_type = ?2",
                      person_type(person_id, fact_type));
}

std::vector<std::string> confirmed_fact_values(const Storage& store, std::string_view person_id,
                                               std::string_view fact_type) {
  auto guard = db_lock::lock(store.db());
  return column_texts(guard.conn(),
                      "SELECT value FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 "
                      "AND confidence = 'user_confirmed'",
                      person_type(person_id, fact_type));
}

std::vector<StaleFact> stale_confirmed_facts(const Storage& store, int64_t now, int64_t window) {
  // The listing takes the lock itself, so it is read first.
  auto people = list_people_for_review(store);
  return stale_confirmed_facts_among(store, people, now, window);
}

std::vector<StaleFact> stale_confirmed_facts_among(const Storage& store, const std::vector<PersonSummary>& people,
                                                   int64_t now, int64_t window) {
  std::map<std::string, const PersonSummary*, std::less<>> by_id;
  for (const auto& p : people) by_id.emplace(p.person_id, &p);
  std::vector<StaleFact> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT person_id, fact_type, value, last_seen_at FROM person_facts "
                         "WHERE confidence IN ('confirmed', 'user_confirmed') AND " +
                             current_fact(1) + " AND last_seen_at < ?2");
  if (!st) return out;
  st->bind(1, now);
  st->bind(2, now - window);
  while (st->step() == SQLITE_ROW) {
    auto person = text_col(*st, 0), type = text_col(*st, 1), value = text_col(*st, 2);
    auto seen = int_col(*st, 3);
    if (!person || !type || !value || !seen) continue;
    auto it = by_id.find(*person);
    if (it == by_id.end()) continue;
    // Worth asking again only when the person was in touch well after the
    // value last came up.
    const auto& last = it->second->last_interaction_ts;
    if (!last || *last <= *seen + window / 2) continue;
    out.push_back({*person, it->second->display_name, *type, *value, *seen});
  }
  return out;
}

}  // namespace storage

namespace people {

std::optional<std::string> fact_kind_in(std::string_view word) {
  std::string w = text::to_lower(text::trim(word));
  std::replace_if(w.begin(), w.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"job", "role"},
      {"role", "role"},
      {"title", "role"},
      {"position", "role"},
      {"job_title", "role"},
      {"occupation", "role"},
      {"profession", "role"},
      {"org", "employer"},
      {"company", "employer"},
      {"employer", "employer"},
      {"works_at", "employer"},
      {"workplace", "employer"},
      {"employed_by", "employer"},
      {"organisation", "employer"},
      {"organization", "employer"},
      {"area", "works_on"},
      {"owns", "works_on"},
      {"focus", "works_on"},
      {"project", "works_on"},
      {"projects", "works_on"},
      {"works_on", "works_on"},
      {"working_on", "works_on"},
      {"responsible_for", "works_on"},
      {"dob", "birthday"},
      {"bday", "birthday"},
      {"born_on", "birthday"},
      {"birthday", "birthday"},
      {"date_of_birth", "birthday"},
      {"anniversary", "anniversary"},
      {"wedding_anniversary", "anniversary"},
      {"relation", "relation"},
      {"relationship", "relation"},
      {"relation_to_user", "relation"},
  };
  if (auto it = kinds.find(w); it != kinds.end()) return it->second;
  return std::nullopt;
}

}  // namespace people
