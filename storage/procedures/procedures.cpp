// The procedures store: rows, evidence, uses and the reads over them.
#include "storage/procedures/procedures.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace procedural {

std::string clip(std::string_view s, size_t n) {
  std::string joined;
  for (const auto& w : text::split_white(s)) joined += (joined.empty() ? "" : " ") + w;
  if (text::char_count(joined) <= n) return joined;
  std::string cut = text::first_chars(joined, n);
  // Byte positions, compared with n / 2, as the cut has always been made.
  const size_t space = cut.rfind(' ');
  if (space != std::string::npos && space > n / 2) cut.resize(space);
  return cut + "…";
}

std::vector<float> decode_embedding(std::string_view blob) {
  std::vector<float> out;
  out.reserve(blob.size() / 4);
  for (size_t i = 0; i + 4 <= blob.size(); i += 4) {
    uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(blob[i])) |
                    static_cast<uint32_t>(static_cast<unsigned char>(blob[i + 1])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(blob[i + 2])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(blob[i + 3])) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    out.push_back(f);
  }
  return out;
}

bool is_theirs(const Procedure& p) { return p.origin == "user" || p.confidence == "user_confirmed"; }

namespace {

std::string steps_json(const std::vector<std::string>& steps) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : steps) a.push_back(text::sanitize_utf8(s));
  return a.dump();
}

std::optional<std::tm> local(int64_t ms) {
  const int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::string date_key(const std::tm& tm) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

std::optional<std::string> insert_procedure(sqlite3* conn, const NewProcedure& item, std::string_view origin,
                                            std::string_view confidence, int64_t now) {
  std::string hex;
  for (char c : uuid::v4())
    if (c != '-') hex += c;
  const std::string id = "pr_" + hex.substr(0, 12);
  auto st = storage::sql::prepare(conn,
                                  "INSERT INTO procedures (id, kind, scope, person_id, title, body, steps, \"trigger\", "
                                  "confidence, status, origin, first_seen_at, last_seen_at, updated_at) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'active', ?10, ?11, ?11, ?11)");
  if (!st) return std::nullopt;
  const std::string scope = text::trim(item.scope), title = text::trim(item.title), body = text::trim(item.body),
                    trigger = text::trim(item.trigger), steps = steps_json(item.steps);
  st->bind(1, id);
  st->bind(2, item.kind);
  st->bind(3, scope);
  storage::bind_opt(*st, 4, item.person_id);
  st->bind(5, title);
  st->bind(6, body);
  st->bind(7, steps);
  st->bind(8, trigger);
  st->bind(9, confidence);
  st->bind(10, origin);
  st->bind(11, now);
  if (!st->run()) return std::nullopt;
  return id;
}

std::vector<Evidence> evidence_rows(sqlite3* conn, std::string_view id, int64_t limit) {
  auto rows = storage::collect(
      conn,
      "SELECT stance, source_kind, source_id, person_id, excerpt, seen_at FROM procedure_evidence "
      "WHERE procedure_id = ?1 ORDER BY CASE WHEN stance = 'for' THEN 0 ELSE 1 END, seen_at DESC LIMIT ?2",
      [&](storage::sql::Stmt& st) {
        st.bind(1, id);
        st.bind(2, limit);
      },
      [](const storage::sql::Stmt& st) -> std::optional<Evidence> {
        storage::RowReader r{st};
        Evidence e{r.text(0), r.text(1), r.text(2), r.opt_text(3), r.text(4), r.integer(5)};
        if (!r.ok) return std::nullopt;
        return e;
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<Evidence>{};
}

std::vector<std::string> uses_between(sqlite3* conn, int64_t from, int64_t to) {
  return storage::held::column_texts(conn,
                                     "SELECT DISTINCT procedure_id FROM procedure_uses WHERE used_at BETWEEN ?1 AND ?2",
                                     [&](storage::sql::Stmt& st) {
                                       st.bind(1, from);
                                       st.bind(2, to);
                                     });
}

void recount(sqlite3* conn, std::string_view id, int64_t now) {
  int64_t support = 0, against = 0, days = 0, said = 0;
  std::optional<int64_t> first, last;
  {
    // Local days are counted here rather than in SQL so they follow TZ
    // exactly as the rest of the playbook's day counts do.
    auto st = storage::sql::prepare(conn, "SELECT stance, source_kind, seen_at FROM procedure_evidence "
                                          "WHERE procedure_id = ?1");
    if (!st) return;
    st->bind(1, id);
    std::vector<std::string> dates;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      storage::RowReader r{*st};
      std::string stance = r.text(0), kind = r.text(1);
      int64_t seen = r.integer(2);
      if (!r.ok) continue;
      if (stance == "against") ++against;
      if (stance != "for") continue;
      ++support;
      if (kind == "instruction" || kind == "turn") ++said;
      first = first ? std::min(*first, seen) : seen;
      last = last ? std::max(*last, seen) : seen;
      if (auto tm = local(seen)) dates.push_back(date_key(*tm));
    }
    if (rc != SQLITE_DONE) return;
    std::sort(dates.begin(), dates.end());
    days = std::unique(dates.begin(), dates.end()) - dates.begin();
  }
  std::string confidence, origin, kind, status;
  {
    auto st = storage::sql::prepare(conn, "SELECT confidence, origin, kind, status FROM procedures WHERE id = ?1");
    if (!st) return;
    st->bind(1, id);
    if (st->step() != SQLITE_ROW) return;
    storage::RowReader r{*st};
    confidence = r.text(0), origin = r.text(1), kind = r.text(2), status = r.text(3);
    if (!r.ok) return;
  }
  bool retire = false;
  const bool strong = support >= 3 && days >= 3 && support > 2 * against;
  if (origin == "user" || confidence == "user_confirmed") {
    // theirs: keeps its confidence and is never retired
  } else if (against >= 2 && against > support) {
    confidence = "tentative";
    retire = true;
  } else if (said >= 1 && (kind == "lesson" || kind == "preference")) {
    confidence = (against == 0 || strong) ? "confirmed" : "tentative";
  } else {
    confidence = strong ? "confirmed" : "tentative";
  }
  storage::held::run_ignoring(conn,
                              "UPDATE procedures SET support = ?2, against = ?3, days_seen = ?4, confidence = ?5, "
                              "updated_at = ?6, first_seen_at = MIN(first_seen_at, COALESCE(?7, first_seen_at)), "
                              "last_seen_at = MAX(last_seen_at, COALESCE(?8, last_seen_at)) WHERE id = ?1",
                              [&](storage::sql::Stmt& st) {
                                st.bind(1, id);
                                st.bind(2, support);
                                st.bind(3, against);
                                st.bind(4, days);
                                st.bind(5, confidence);
                                st.bind(6, now);
                                storage::bind_opt(st, 7, first);
                                storage::bind_opt(st, 8, last);
                              });
  if (retire && status == "active")
    storage::held::run_ignoring(conn,
                                "UPDATE procedures SET status = 'retired', retired_reason = 'what you did since went "
                                "the other way', updated_at = ?2 WHERE id = ?1",
                                [&](storage::sql::Stmt& st) {
                                  st.bind(1, id);
                                  st.bind(2, now);
                                });
}

bool add_evidence(sqlite3* conn, std::string_view id, std::string_view stance, const Source& s) {
  auto st = storage::sql::prepare(conn,
                                  "INSERT INTO procedure_evidence (procedure_id, stance, source_kind, source_id, "
                                  "person_id, excerpt, seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                                  "ON CONFLICT(procedure_id, source_kind, source_id) DO UPDATE SET stance = "
                                  "excluded.stance");
  if (!st) return false;
  const std::string excerpt = clip(s.excerpt, 240);
  st->bind(1, id);
  st->bind(2, stance);
  st->bind(3, s.kind);
  st->bind(4, s.id);
  storage::bind_opt(*st, 5, s.person_id);
  st->bind(6, excerpt);
  st->bind(7, s.seen_at);
  return st->run().has_value();
}

void set_embedding(sqlite3* conn, std::string_view id, const std::vector<float>& vector) {
  const std::string blob = storage::embedding_blob(vector);
  storage::held::run_ignoring(conn, "UPDATE procedures SET embedding = ?2 WHERE id = ?1",
                              [&](storage::sql::Stmt& st) {
                                st.bind(1, id);
                                st.bind_blob(2, blob);
                              });
}

std::string timing_words(const std::vector<int64_t>& times) {
  static constexpr const char* kPlural[] = {"Mondays", "Tuesdays",  "Wednesdays", "Thursdays",
                                            "Fridays", "Saturdays", "Sundays"};
  std::vector<int> minutes;
  std::vector<std::string> dates;
  int weekday_count[7] = {};
  bool all_weekdays = true, all_weekend = true;
  for (int64_t t : times) {
    auto tm = local(t);
    if (!tm) continue;
    const int wd = (tm->tm_wday + 6) % 7;  // Monday first
    ++weekday_count[wd];
    (wd < 5 ? all_weekend : all_weekdays) = false;
    minutes.push_back(tm->tm_hour * 60 + tm->tm_min);
    dates.push_back(date_key(*tm));
  }
  const size_t n = minutes.size();
  if (n < 2) return "";
  std::sort(dates.begin(), dates.end());
  const size_t distinct = std::unique(dates.begin(), dates.end()) - dates.begin();
  const int top = static_cast<int>(std::max_element(weekday_count, weekday_count + 7) - weekday_count);
  std::string days;
  if (distinct >= 3 && static_cast<size_t>(weekday_count[top]) * 10 >= n * 7) days = std::string("on ") + kPlural[top];
  else if (all_weekdays && distinct >= 3) days = "on weekdays";
  else if (all_weekend) days = "at weekends";
  std::sort(minutes.begin(), minutes.end());
  const int q1 = minutes[(n - 1) / 4];
  const int q3 = minutes[static_cast<size_t>(static_cast<double>(n - 1) * 0.75)];
  auto hhmm = [](int m) {
    char buf[16];  // room for any int, though m is a minute of the day
    std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, (m % 60) / 5 * 5);
    return std::string(buf);
  };
  std::string when;
  const int spread = q3 - q1;
  if (spread < 20) when = "usually around " + hhmm(q1);
  else if (spread <= 240) when = "usually " + hhmm(q1) + "–" + hhmm(q3);
  if (!days.empty() && !when.empty()) return days + ", " + when;
  return days.empty() ? when : days;
}

std::string routine_timing(sqlite3* conn, std::string_view id) {
  std::vector<int64_t> times;
  if (auto st = storage::sql::prepare(conn, "SELECT seen_at FROM procedure_evidence WHERE procedure_id = ?1 AND "
                                            "stance = 'for' AND source_kind = 'episode'")) {
    st->bind(1, id);
    while (st->step() == SQLITE_ROW)
      if (auto v = storage::int_col(*st, 0)) times.push_back(*v);
  }
  return timing_words(times);
}

std::vector<SentMessage> sent_messages(sqlite3* conn, int64_t from, int64_t to) {
  auto rows = storage::collect(
      conn,
      "SELECT m.text, c.app_name, c.title, COALESCE(m.person_id, CASE WHEN COALESCE(c.is_group, 0) = 0 THEN "
      "(SELECT m2.person_id FROM messages m2 WHERE m2.conversation_id = m.conversation_id AND m2.person_id IS NOT "
      "NULL ORDER BY m2.ts_utc DESC, m2.id DESC LIMIT 1) END), m.id, m.ts_utc, COALESCE(c.is_group, 0) "
      "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
      "WHERE m.direction = 'outgoing' AND m.ts_utc BETWEEN ?1 AND ?2 AND length(trim(m.text)) >= 2 "
      "ORDER BY m.ts_utc DESC, m.id DESC LIMIT 3000",
      [&](storage::sql::Stmt& st) {
        st.bind(1, from);
        st.bind(2, to);
      },
      [](const storage::sql::Stmt& st) -> std::optional<SentMessage> {
        storage::RowReader r{st};
        SentMessage m;
        m.text = r.text(0);
        m.app_name = r.text(1);
        m.title = r.text(2);
        m.person_id = r.opt_text(3);
        m.id = r.integer(4);
        m.ts = r.integer(5);
        m.is_group = r.integer(6) != 0;
        if (!r.ok) return std::nullopt;
        return m;
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<SentMessage>{};
}

}  // namespace procedural

namespace storage {
namespace {

using procedural::Procedure;

constexpr std::string_view kColumns =
    "SELECT p.id, p.kind, p.scope, p.person_id, pe.display_name, p.title, p.body, p.steps, p.\"trigger\", "
    "p.confidence, p.status, p.origin, p.support, p.against, p.days_seen, p.uses, p.last_used_at, p.first_seen_at, "
    "p.last_seen_at, p.updated_at, p.retired_reason, p.embedding FROM procedures p "
    "LEFT JOIN people pe ON pe.id = p.person_id ";

enum class Reader { active, live, all, needing_embedding };

std::optional<Procedure> procedure_from_row(const sql::Stmt& st) {
  RowReader r{st};
  Procedure p;
  p.id = r.text(0);
  p.kind = r.text(1);
  p.scope = r.text(2);
  p.person_id = r.opt_text(3);
  p.person = r.opt_text(4);
  p.title = r.text(5);
  p.body = r.text(6);
  const std::string steps = r.text(7);
  p.trigger = r.text(8);
  p.confidence = r.text(9);
  p.status = r.text(10);
  p.origin = r.text(11);
  p.support = r.integer(12);
  p.against = r.integer(13);
  p.days_seen = r.integer(14);
  p.uses = r.integer(15);
  p.last_used_at = r.opt_integer(16);
  p.first_seen_at = r.integer(17);
  p.last_seen_at = r.integer(18);
  p.updated_at = r.integer(19);
  p.retired_reason = r.opt_text(20);
  if (!r.ok) return std::nullopt;
  if (sqlite3_column_type(st.raw(), 21) != SQLITE_NULL)
    if (auto blob = blob_col(st, 21)) p.embedding = procedural::decode_embedding(*blob);
  auto parsed = nlohmann::json::parse(steps, nullptr, false);
  if (parsed.is_array()) {
    std::vector<std::string> out;
    bool ok = true;
    for (const auto& s : parsed) {
      if (!s.is_string()) {
        ok = false;
        break;
      }
      out.push_back(s.get<std::string>());
    }
    if (ok) p.steps = std::move(out);
  }
  return p;
}

std::vector<Procedure> procedures_select(sqlite3* conn, Reader which, int64_t limit = 0) {
  std::string_view suffix;
  switch (which) {
    case Reader::active: suffix = "WHERE p.status = 'active' ORDER BY p.last_seen_at DESC"; break;
    case Reader::live: suffix = "WHERE p.status IN ('active', 'rejected')"; break;
    case Reader::all:
      suffix = "ORDER BY CASE p.status WHEN 'active' THEN 0 WHEN 'rejected' THEN 1 ELSE 2 END, p.last_seen_at DESC";
      break;
    case Reader::needing_embedding:
      suffix = "WHERE p.embedding IS NULL AND p.status IN ('active', 'rejected') ORDER BY p.updated_at DESC LIMIT ?1";
      break;
  }
  auto rows = collect(
      conn, std::string(kColumns) + std::string(suffix),
      [&](sql::Stmt& st) {
        if (which == Reader::needing_embedding) st.bind(1, limit);
      },
      procedure_from_row, "", "");
  return rows ? std::move(*rows) : std::vector<Procedure>{};
}

std::vector<Procedure> read(const Storage& store, Reader which, int64_t limit = 0) {
  auto guard = db_lock::lock(store.db());
  return procedures_select(guard.conn(), which, limit);
}

std::string steps_text(const std::vector<std::string>& steps) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : steps) a.push_back(text::sanitize_utf8(s));
  return a.dump();
}

void store_trigger(sqlite3* conn, std::string_view id, const std::string& trigger) {
  held::run_ignoring(conn, "UPDATE procedures SET \"trigger\" = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, id);
    st.bind(2, trigger);
  });
}

int64_t update_by_id(const Storage& store, std::string_view text, std::string_view id, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(), text, [&](sql::Stmt& st) {
    st.bind(1, id);
    st.bind(2, now);
  });
}

}  // namespace

std::vector<Procedure> active_procedures(const Storage& store) { return read(store, Reader::active); }
std::vector<Procedure> live_procedures(const Storage& store) { return read(store, Reader::live); }
std::vector<Procedure> all_procedures(const Storage& store) { return read(store, Reader::all); }
std::vector<Procedure> procedures_needing_embedding(const Storage& store, int64_t limit) {
  return read(store, Reader::needing_embedding, limit);
}

std::vector<procedural::Evidence> procedure_evidence(const Storage& store, std::string_view id, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return procedural::evidence_rows(guard.conn(), id, limit);
}

std::vector<std::string> procedures_used_between(const Storage& store, int64_t created_at) {
  auto guard = db_lock::lock(store.db());
  return procedural::uses_between(guard.conn(), saturating_add(created_at, -180'000), saturating_add(created_at, 5'000));
}

std::vector<procedural::SentMessage> sent_messages_between(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  return procedural::sent_messages(guard.conn(), from, to);
}

std::vector<procedural::ChatTurn> chat_turns_between(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  auto rows = collect(
      guard.conn(),
      "SELECT t.id, t.session_id, t.speaker, t.text, t.created_at, t.person_id FROM session_turns t "
      "JOIN sessions s ON s.id = t.session_id WHERE s.kind IN ('voice', 'chat') AND t.created_at BETWEEN ?1 AND ?2 "
      "ORDER BY t.created_at DESC, t.turn_index DESC LIMIT 400",
      [&](sql::Stmt& st) {
        st.bind(1, from);
        st.bind(2, to);
      },
      [](const sql::Stmt& st) -> std::optional<procedural::ChatTurn> {
        RowReader r{st};
        procedural::ChatTurn t{r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.opt_text(5)};
        if (!r.ok) return std::nullopt;
        return t;
      },
      "", "");
  if (!rows) return {};
  std::reverse(rows->begin(), rows->end());
  return std::move(*rows);
}

std::vector<procedural::DismissedTask> dismissed_tasks_between(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  auto rows = collect(
      guard.conn(),
      "SELECT id, description, source_app_name, COALESCE(dismissal_classification, ''), "
      "COALESCE(dismissal_reasoning, ''), updated_at, person_id FROM tasks WHERE status = 'dismissed' AND "
      "updated_at BETWEEN ?1 AND ?2 ORDER BY updated_at DESC LIMIT 30",
      [&](sql::Stmt& st) {
        st.bind(1, from);
        st.bind(2, to);
      },
      [](const sql::Stmt& st) -> std::optional<procedural::DismissedTask> {
        RowReader r{st};
        procedural::DismissedTask t{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5),
                                    r.opt_text(6)};
        if (!r.ok) return std::nullopt;
        return t;
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<procedural::DismissedTask>{};
}

std::optional<std::string> add_learned_procedure(const Storage& store, const procedural::NewProcedure& item,
                                                 int64_t now, const std::vector<procedural::Source>& sources,
                                                 const std::optional<std::vector<float>>& embedding) {
  procedural::NewProcedure row = item;
  row.body = procedural::clip(item.body, 600);
  row.trigger = item.kind == "routine" ? "" : text::trim(item.trigger);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto id = procedural::insert_procedure(conn, row, "learned", "tentative", now);
  if (!id) return std::nullopt;
  for (const auto& s : sources) procedural::add_evidence(conn, *id, "for", s);
  if (embedding) procedural::set_embedding(conn, *id, *embedding);
  if (item.kind == "routine") store_trigger(conn, *id, procedural::routine_timing(conn, *id));
  procedural::recount(conn, *id, now);
  return id;
}

std::optional<std::string> add_taught_procedure(const Storage& store, std::string_view kind, std::string_view scope,
                                                std::string_view title, std::string_view body,
                                                const std::vector<std::string>& steps, int64_t now) {
  procedural::NewProcedure row{std::string(kind), std::string(scope), std::string(title), std::string(body), "",
                               steps, std::nullopt};
  auto guard = db_lock::lock(store.db());
  return procedural::insert_procedure(guard.conn(), row, "user", "user_confirmed", now);
}

void support_procedure(const Storage& store, const std::vector<procedural::Source>& sources, std::string_view id,
                       std::string_view kind, int64_t now) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  for (const auto& s : sources) procedural::add_evidence(conn, id, "for", s);
  procedural::recount(conn, id, now);
  if (kind == "routine") store_trigger(conn, id, procedural::routine_timing(conn, id));
}

void contradict_procedure(const Storage& store, const std::vector<procedural::Source>& sources, std::string_view id,
                          std::string_view stance, int64_t now, const std::optional<procedural::Procedure>& before) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  for (const auto& s : sources) procedural::add_evidence(conn, id, stance, s);
  procedural::recount(conn, id, now);
  if (before && before->kind == "routine")
    if (auto t = procedural::routine_timing(conn, id); !t.empty()) store_trigger(conn, id, t);
}

void revise_procedure(const Storage& store, std::string_view id, std::string_view title, std::string_view body,
                      const std::vector<std::string>& steps, std::string_view trigger,
                      const std::optional<std::vector<float>>& vector, int64_t now) {
  const std::string steps_json = steps_text(steps);
  const std::optional<std::string> blob = vector ? std::optional(embedding_blob(*vector)) : std::nullopt;
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "UPDATE procedures SET title = ?2, body = ?3, steps = ?4, \"trigger\" = ?5, embedding = ?6, "
                     "updated_at = ?7 WHERE id = ?1",
                     [&](sql::Stmt& st) {
                       st.bind(1, id);
                       st.bind(2, title);
                       st.bind(3, body);
                       st.bind(4, steps_json);
                       st.bind(5, trigger);
                       if (blob) st.bind_blob(6, *blob);
                       else st.bind_null(6);
                       st.bind(7, now);
                     });
}

void retire_procedure(const Storage& store, std::string_view id, std::string_view reason, int64_t now) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "UPDATE procedures SET status = 'retired', retired_reason = ?2, updated_at = ?3 WHERE id = ?1 AND "
                     "status = 'active'",
                     [&](sql::Stmt& st) {
                       st.bind(1, id);
                       st.bind(2, reason);
                       st.bind(3, now);
                     });
}

int64_t edit_procedure(const Storage& store, std::string_view id, std::string_view title, std::string_view body,
                       const std::vector<std::string>& steps, int64_t now) {
  const std::string trimmed = text::trim(body), steps_json = steps_text(steps);
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(),
                            "UPDATE procedures SET title = ?2, body = ?3, steps = ?4, confidence = 'user_confirmed', "
                            "status = 'active', retired_reason = NULL, embedding = NULL, updated_at = ?5 WHERE id = ?1",
                            [&](sql::Stmt& st) {
                              st.bind(1, id);
                              st.bind(2, title);
                              st.bind(3, trimmed);
                              st.bind(4, steps_json);
                              st.bind(5, now);
                            });
}

int64_t reject_procedure(const Storage& store, std::string_view id, int64_t now) {
  return update_by_id(store, "UPDATE procedures SET status = 'rejected', updated_at = ?2 WHERE id = ?1", id, now);
}

int64_t confirm_procedure(const Storage& store, std::string_view id, int64_t now) {
  return update_by_id(store,
                      "UPDATE procedures SET confidence = 'user_confirmed', status = 'active', retired_reason = NULL, "
                      "updated_at = ?2 WHERE id = ?1",
                      id, now);
}

void set_procedure_embedding(const Storage& store, const std::vector<Procedure>& procedures,
                             const std::vector<std::vector<float>>& vectors) {
  auto guard = db_lock::lock(store.db());
  for (size_t i = 0; i < procedures.size() && i < vectors.size(); ++i)
    procedural::set_embedding(guard.conn(), procedures[i].id, vectors[i]);
}

void note_procedure_use(const Storage& store, const std::vector<std::string>& ids, std::string_view surface,
                        int64_t now) {
  auto guard = db_lock::lock(store.db());
  for (const auto& id : ids) {
    held::run_ignoring(guard.conn(), "INSERT INTO procedure_uses (procedure_id, surface, used_at) VALUES (?1, ?2, ?3)",
                       [&](sql::Stmt& st) {
                         st.bind(1, id);
                         st.bind(2, surface);
                         st.bind(3, now);
                       });
    held::run_ignoring(guard.conn(), "UPDATE procedures SET uses = uses + 1, last_used_at = ?2 WHERE id = ?1",
                       [&](sql::Stmt& st) {
                         st.bind(1, id);
                         st.bind(2, now);
                       });
  }
}

int64_t prune_procedures(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  const int64_t r1 = held::run_ignoring(conn,
                                        "UPDATE procedures SET status = 'retired', retired_reason = 'not seen for "
                                        "weeks', updated_at = ?1 WHERE status = 'active' AND origin = 'learned' AND "
                                        "confidence <> 'user_confirmed' AND kind IN ('routine', 'workflow') AND "
                                        "last_seen_at < ?2",
                                        [&](sql::Stmt& st) {
                                          st.bind(1, now);
                                          st.bind(2, saturating_add(now, -3'888'000'000));
                                        });
  int64_t r2 = 0;
  auto count = held::column_texts(conn, "SELECT COUNT(*) FROM procedures WHERE status = 'active' AND origin = 'learned'");
  const int64_t active = count.empty() ? 0 : std::stoll(count[0]);
  if (const int64_t excess = active - 150; !count.empty() && excess > 0)
    r2 = held::run_ignoring(conn,
                            "UPDATE procedures SET status = 'retired', retired_reason = 'the playbook was full', "
                            "updated_at = ?1 WHERE id IN (SELECT id FROM procedures WHERE status = 'active' AND origin = "
                            "'learned' AND confidence = 'tentative' ORDER BY (support + 1.0) / (support + against + "
                            "2.0) ASC, last_seen_at ASC LIMIT ?2)",
                            [&](sql::Stmt& st) {
                              st.bind(1, now);
                              st.bind(2, excess);
                            });
  held::run_ignoring(conn, "DELETE FROM procedure_uses WHERE used_at < ?1",
                     [&](sql::Stmt& st) { st.bind(1, saturating_add(now, -5'184'000'000)); });
  return r1 + r2;
}

}  // namespace storage
