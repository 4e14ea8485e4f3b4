// Guards against loops found twice, the start-up duplicate pass with its
// cached model verdicts, and threads whose loops the user keeps dismissing.
#include <fmt/format.h>

#include "core/hash.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

constexpr const char* kPromptVersion = "v1";

bool any_similar(sqlite3* conn, const char* text, std::optional<int64_t> since, std::string_view description,
                 std::string_view prepare_message, std::string_view query_message,
                 std::optional<std::string_view> person_id = std::nullopt) {
  auto st = sql::prepare(conn, text);
  if (!st) abort_call(prepare_message, st.error());
  if (since && st->bind(1, *since) != SQLITE_OK) abort_call(query_message, st->error());
  if (person_id && st->bind(2, *person_id) != SQLITE_OK) abort_call(query_message, st->error());
  int rc = st->step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) abort_call(query_message, st->error());
  for (; rc == SQLITE_ROW; rc = st->step()) {
    if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) continue;
    if (descriptions_similar(description, *st->text(0))) return true;
  }
  return false;
}

struct Loop {
  std::string id;
  std::string kind;
  std::string description;
  std::string snippet;
  std::string app;
  std::optional<std::string> title;
  std::string compare;  // the snippet for replies, the description otherwise
};

bool same_thread(const Loop& a, const Loop& b) {
  if (!a.title && !b.title) return true;
  if (!a.title || !b.title) return false;
  if (*a.title == *b.title) return true;
  return is_generic_thread_title(*a.title) && is_generic_thread_title(*b.title);
}

bool same_quote(const Loop& a, const Loop& b) {
  std::string na = normalize_quote(a.snippet);
  std::string nb = normalize_quote(b.snippet);
  const std::string& shorter = na.size() <= nb.size() ? na : nb;
  const std::string& longer = na.size() <= nb.size() ? nb : na;
  size_t n = text::char_count(shorter);
  if (n >= 20 && na == nb) return true;
  return n >= 30 && longer.find(shorter) != std::string::npos;
}

}  // namespace

bool has_similar_open_task(const Storage& store, std::string_view description) {
  auto guard = db_lock::lock(store.db());
  return any_similar(guard.conn(), "SELECT description FROM tasks WHERE status IN ('open', 'snoozed')", std::nullopt,
                     description, "failed to prepare dedup query", "failed to query existing tasks for dedup");
}

bool has_recent_similar_task(const Storage& store, std::string_view description, int64_t since_ts) {
  auto guard = db_lock::lock(store.db());
  return any_similar(guard.conn(),
                     "SELECT description FROM tasks WHERE status IN ('open', 'snoozed', 'done') AND created_at >= ?1",
                     since_ts, description, "failed to prepare recent-dedup query",
                     "failed to query recent tasks for dedup");
}

bool has_recent_similar_task_for_person(const Storage& store, std::string_view person_id, std::string_view description,
                                        int64_t since_ts) {
  auto guard = db_lock::lock(store.db());
  return any_similar(guard.conn(),
                     "SELECT description FROM tasks WHERE status IN ('open', 'snoozed', 'done') AND created_at >= ?1 "
                     "AND person_id = ?2",
                     since_ts, description, "failed to prepare recent-dedup query",
                     "failed to query recent tasks for dedup", person_id);
}

bool has_manually_closed_similar_task(const Storage& store, std::string_view description) {
  auto guard = db_lock::lock(store.db());
  return any_similar(guard.conn(), "SELECT description FROM tasks WHERE status = 'done' AND completed_by = 'manual'",
                     std::nullopt, description, "failed to prepare manual-close dedup query",
                     "failed to query manually-closed tasks for dedup");
}

std::string merge_pair_key(std::string_view text_a, std::string_view snippet_a, std::string_view text_b,
                           std::string_view snippet_b) {
  std::string ka = text::trim(text_a) + "\x01" + text::trim(snippet_a);
  std::string kb = text::trim(text_b) + "\x01" + text::trim(snippet_b);
  if (kb < ka) std::swap(ka, kb);
  vhash::SipHasher13 h;
  h.write_str(ka);
  h.write_str(kb);
  return vhash::hex16(h.finish());
}

std::string same_commitment_system_prompt() {
  return "You are Nimbo, judging whether two recorded to-dos are the SAME real commitment, extracted twice from the "
         "same conversation -- possibly in different languages, possibly phrased completely differently each time."
         "\n\n"
         "You are given both descriptions, and, where captured, the exact words that were actually said for each."
         "\n\n"
         "Strict rules, no exceptions:\n"
         "1. Same thing means the same real plan or task, whatever language or wording either description uses. "
         "\"Sit together with him in the morning\" and \"Kal subah uske saath baithna hai\" are one plan stated twice "
         "-- once in English, once in Hindi.\n"
         "2. A different time of day, a different person, or a different subject is a DIFFERENT commitment, even "
         "between the same two people in the same conversation. \"Meet tomorrow morning\" and \"sit together "
         "tonight\" are two separate plans, not one plan described loosely twice.\n"
         "3. When genuinely unsure, answer false. Folding two real commitments into one silently loses whichever one "
         "the reader never sees again; leaving them apart costs one extra glance at a duplicate card.\n"
         "4. Respond with a single JSON object and nothing else: {\"same\": true or false}.";
}

std::string same_commitment_user_message(std::string_view text_a, std::optional<std::string_view> said_a,
                                         std::string_view text_b, std::optional<std::string_view> said_b) {
  auto describe = [](std::string_view t, std::optional<std::string_view> said) {
    std::string out(t);
    if (said) {
      std::string s = text::trim(*said);
      if (!s.empty() && s != text::trim(t)) out += "\n -- said: " + std::string(*said);
    }
    return out;
  };
  return "A: " + describe(text_a, said_a) + "\nB: " + describe(text_b, said_b);
}

int64_t dedupe_open_tasks(const Storage& store, const SameCommitmentAsk& ask) {
  std::vector<Loop> candidates;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT id, kind, description, source_snippet, source_app_name, source_window_title "
                           "FROM tasks WHERE status IN ('open', 'snoozed') AND reopened_at IS NULL "
                           "ORDER BY created_at ASC");
    if (!st) abort_call("failed to prepare task dedup scan", st.error());
    int rc = st->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) abort_call("failed to scan tasks", st->error());
    for (; rc == SQLITE_ROW; rc = st->step()) {
      RowReader r{*st};
      Loop l{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_text(5), {}};
      if (!r.ok) continue;
      l.compare = l.kind == "reply" ? l.snippet : l.description;
      candidates.push_back(std::move(l));
    }
  }

  int64_t asked = 0, cached = 0;
  // Whether the model says (or said before) that two loops are one.
  auto confirmed_same = [&](const Loop& newer, const Loop& kept) {
    std::string key = merge_pair_key(newer.compare, newer.snippet, kept.compare, kept.snippet);
    {
      auto guard = db_lock::lock(store.db());
      if (auto st = sql::prepare(guard.conn(),
                                 "SELECT same FROM merge_verdicts WHERE pair_key = ?1 AND prompt_version = ?2")) {
        st->bind(1, key);
        st->bind(2, kPromptVersion);
        if (st->step() == SQLITE_ROW) {
          ++cached;
          return st->int64(0) != 0;
        }
      }
    }
    auto reply = ask(newer.compare, newer.snippet, kept.compare, kept.snippet);
    ++asked;
    if (!reply) {
      // Not an answer: a no for this run only, asked again at the next start.
      vlog::info("tasks", "commitment-merge: model call failed: {}", reply.error());
      return false;
    }
    auto parsed = jsonx::parse_strict(text::trim(*reply));
    bool same = parsed && parsed->is_object() && parsed->contains("same") && (*parsed)["same"].is_boolean() &&
                (*parsed)["same"].get<bool>();
    if (parsed) {
      int64_t now = now_ms();
      auto guard = db_lock::lock(store.db());
      if (auto st = sql::prepare(guard.conn(),
                                 "INSERT OR REPLACE INTO merge_verdicts (pair_key, prompt_version, same, decided_at) "
                                 "VALUES (?1, ?2, ?3, ?4)")) {
        st->bind(1, key);
        st->bind(2, kPromptVersion);
        st->bind(3, int64_t{same ? 1 : 0});
        st->bind(4, now);
        (void)st->run();
      }
    }
    return same;
  };

  std::vector<Loop> kept;
  std::vector<std::string> dismiss;
  for (auto& c : candidates) {
    if (c.kind == "meeting") continue;
    bool repeats = false;
    for (const auto& k : kept) {
      if (k.kind != c.kind) continue;
      if (k.app == c.app && same_quote(c, k)) {
        vlog::info("tasks", "dedupe: {} quotes the same words as {}; keeping the older", vlog::content(c.description),
                   vlog::content(k.compare));
        repeats = true;
      } else {
        auto wc = content_words(c.compare);
        auto wk = content_words(k.compare);
        if (!wc.empty() && !wk.empty() && word_overlap(wc, wk) >= 0.75) repeats = true;
        else if (k.app == c.app && same_thread(c, k) && confirmed_same(c, k)) repeats = true;
      }
      if (repeats) break;
    }
    if (repeats) dismiss.push_back(c.id);
    else kept.push_back(std::move(c));
  }
  if (asked + cached != 0) vlog::info("tasks", "dedupe: {} pair(s) asked, {} answered from cache", asked, cached);
  if (dismiss.empty()) return 0;

  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // All dismissals of one pass land together or not at all.
  Savepoint sp(conn, "failed to dismiss duplicate task");
  int64_t changed = 0;
  for (const auto& id : dismiss) {
    auto st = sql::prepare(conn, "UPDATE tasks SET status = 'dismissed', updated_at = ?2 WHERE id = ?1 "
                                 "AND status IN ('open', 'snoozed') AND reopened_at IS NULL");
    if (!st) abort_call("failed to dismiss duplicate task", st.error());
    st->bind(1, id);
    st->bind(2, now);
    if (auto r = st->run(); !r) abort_call("failed to dismiss duplicate task", r.error());
    changed += sqlite3_changes(conn);
  }
  sp.release();
  return changed;
}

std::vector<ThreadKey> learned_irrelevant_sources(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT source_app_name, source_window_title AS thread, "
                         "SUM(status = 'dismissed') AS dismissed, SUM(status = 'done') AS done FROM tasks "
                         "WHERE trim(IFNULL(source_window_title, '')) != '' GROUP BY source_app_name, thread "
                         "HAVING dismissed >= 3 AND done = 0");
  if (!st) return {};
  return collect_rows<ThreadKey>(*st, [](RowReader& r) -> std::optional<ThreadKey> {
    return ThreadKey{r.text(0), r.text(1)};
  });
}

}  // namespace storage
