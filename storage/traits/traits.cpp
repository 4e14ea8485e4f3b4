// The portrait traits store.
#include "storage/traits/traits.h"

#include <sqlite3.h>

#include <initializer_list>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace portrait {

std::string clip(std::string_view text, size_t n) {
  std::string joined;
  for (const auto& w : text::split_white(text)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  if (text::char_count(joined) <= n) return joined;
  return text::first_chars(joined, n) + "\u2026";
}

std::string trait_strength(std::string_view strength) {
  if (strength == "weak" || strength == "moderate" || strength == "strong") return std::string(strength);
  return "moderate";
}

}  // namespace portrait

namespace storage {
namespace {

std::string evidence_text(const std::vector<std::string>& evidence) {
  auto list = jsonx::json::array();
  for (const auto& e : evidence) list.push_back(text::sanitize_utf8(e));
  return jsonx::dump(list);
}

std::vector<std::string> evidence_list(const std::optional<std::string>& stored) {
  std::vector<std::string> out;
  if (!stored) return out;
  auto j = jsonx::parse_strict(*stored);
  if (!j || !j->is_array()) return out;
  for (const auto& e : *j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A bound value: text, an integer or NULL.
struct Value {
  enum class Kind { text, integer, null } kind = Kind::null;
  std::string_view s;
  int64_t i = 0;
  Value(std::string_view t) : kind(Kind::text), s(t) {}
  Value(const std::string& t) : kind(Kind::text), s(t) {}
  Value(const char* t) : kind(Kind::text), s(t) {}
  Value(int64_t v) : kind(Kind::integer), i(v) {}
  Value(const std::optional<std::string>& v) : kind(v ? Kind::text : Kind::null), s(v ? std::string_view(*v) : "") {}
};

// Runs one write; the number of rows changed, or nothing on error (logged).
std::optional<int64_t> write(const Storage& store, std::string_view statement, std::initializer_list<Value> values) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) {
    vlog::info("traits", "write failed: {}", st.error());
    return std::nullopt;
  }
  int i = 1;
  for (const auto& v : values) {
    if (v.kind == Value::Kind::integer)
      st->bind(i, v.i);
    else if (v.kind == Value::Kind::null)
      st->bind_null(i);
    else
      st->bind(i, v.s);
    ++i;
  }
  if (auto r = st->run(); !r) {
    vlog::info("traits", "write failed: {}", r.error());
    return std::nullopt;
  }
  return static_cast<int64_t>(sqlite3_changes(guard.conn()));
}

}  // namespace

std::vector<TraitRow> list_traits(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, kind, statement, detail, strength, confidence, status, person_id, evidence, "
                         "times_seen, first_seen_at, last_seen_at FROM portrait_traits "
                         "ORDER BY CASE status WHEN 'active' THEN 0 WHEN 'rejected' THEN 1 ELSE 2 END, "
                         "last_seen_at DESC");
  if (!st) return {};
  std::vector<TraitRow> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto* raw = st->raw();
    bool readable = true;
    for (int c = 0; c < 7; ++c)
      if (sqlite3_column_type(raw, c) != SQLITE_TEXT) readable = false;
    if (int t = sqlite3_column_type(raw, 7); t != SQLITE_TEXT && t != SQLITE_NULL) readable = false;
    for (int c = 9; c < 12; ++c)
      if (sqlite3_column_type(raw, c) != SQLITE_INTEGER) readable = false;
    if (!readable) continue;
    TraitRow r;
    r.id = *st->text(0);
    r.kind = *st->text(1);
    r.statement = *st->text(2);
    r.detail = *st->text(3);
    r.strength = *st->text(4);
    r.confidence = *st->text(5);
    r.status = *st->text(6);
    r.person_id = st->text(7);
    r.evidence = evidence_list(st->text(8));
    r.times_seen = st->int64(9);
    r.first_seen_at = st->int64(10);
    r.last_seen_at = st->int64(11);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

void insert_trait(const Storage& store, std::string_view id, std::string_view kind, std::string_view statement,
                  std::string_view detail, std::string_view strength, const std::optional<std::string>& person_id,
                  const std::vector<std::string>& evidence, int64_t now) {
  const std::string s = portrait::trait_strength(strength), ev = evidence_text(evidence);
  write(store,
        "INSERT INTO portrait_traits (id, kind, statement, detail, strength, person_id, evidence, first_seen_at, "
        "last_seen_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?8)",
        {id, kind, statement, detail, s, person_id, ev, now});
}

void restate_trait(const Storage& store, std::string_view id, std::string_view statement, std::string_view detail,
                   std::string_view strength, const std::vector<std::string>& evidence, int64_t now) {
  const std::string s = portrait::trait_strength(strength), ev = evidence_text(evidence);
  write(store,
        "UPDATE portrait_traits SET statement = ?2, detail = ?3, strength = ?4, evidence = ?5, "
        "times_seen = times_seen + 1, last_seen_at = ?6, updated_at = ?6 WHERE id = ?1",
        {id, statement, detail, s, ev, now});
}

void bump_trait(const Storage& store, std::string_view id, int64_t now) {
  write(store, "UPDATE portrait_traits SET times_seen = times_seen + 1, last_seen_at = ?2 WHERE id = ?1", {id, now});
}

void bump_trait_with_evidence(const Storage& store, std::string_view id, int64_t now,
                              const std::vector<std::string>& evidence) {
  if (evidence.empty()) return bump_trait(store, id, now);
  const std::string ev = evidence_text(evidence);
  write(store,
        "UPDATE portrait_traits SET times_seen = times_seen + 1, last_seen_at = ?2, evidence = ?3 WHERE id = ?1",
        {id, now, ev});
}

void retire_trait(const Storage& store, std::string_view id, std::string_view reason, int64_t now) {
  const std::string why = portrait::clip(reason, 200);
  write(store,
        "UPDATE portrait_traits SET status = 'retired', retired_reason = ?2, updated_at = ?3 "
        "WHERE id = ?1 AND status = 'active'",
        {id, why, now});
}

int64_t confirm_trait(const Storage& store, std::string_view id) {
  const int64_t now = vclock::get().now_ms();
  return write(store,
               "UPDATE portrait_traits SET confidence = 'user_confirmed', status = 'active', updated_at = ?2 "
               "WHERE id = ?1",
               {id, now})
      .value_or(0);
}

int64_t reject_trait(const Storage& store, std::string_view id) {
  const int64_t now = vclock::get().now_ms();
  return write(store, "UPDATE portrait_traits SET status = 'rejected', updated_at = ?2 WHERE id = ?1", {id, now})
      .value_or(0);
}

}  // namespace storage

namespace storage::held {

Result<std::vector<std::string>> trait_statements_about(sqlite3* conn, std::string_view person_id) {
  auto st = sql::prepare(conn, "SELECT statement FROM portrait_traits WHERE person_id = ?1 ORDER BY last_seen_at DESC");
  if (!st) return fail(st.error());
  st->bind(1, person_id);
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) out.push_back(truncate_chars(st->text(0).value_or(""), 100));
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

}  // namespace storage::held
