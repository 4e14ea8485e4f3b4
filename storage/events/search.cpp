// Keyword search over the full-text index of events, with spelling
// suggestions drawn from the index's vocabulary.
#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "core/text.h"
#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

// The caller's text as one phrase whose last word also matches as a prefix.
// Quotes are doubled, so no text can break out of the phrase.
std::string match_phrase(std::string_view query) {
  std::string out = "\"";
  for (char c : query) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out += "\"*";
  return out;
}

int64_t clamp_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, 500); }

// Code points of a text (ill-formed bytes read as U+FFFD).
std::u32string code_points(std::string_view s) {
  std::string clean = text::sanitize_utf8(s);
  std::u32string out;
  int32_t i = 0, n = static_cast<int32_t>(clean.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(clean.data(), i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) {
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), err);
    if (!err) out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

size_t distance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool vocab_has_term(sqlite3* conn, std::string_view term) {
  auto st = sql::prepare(conn, "SELECT 1 FROM events_fts_vocab WHERE term = ?1 LIMIT 1");
  if (!st) return false;
  st->bind(1, term);
  return st->step() == SQLITE_ROW;
}

int64_t count_query(sqlite3* conn, std::string_view statement, std::string_view query,
                    std::optional<std::pair<int64_t, int64_t>> range) {
  auto st = sql::prepare(conn, statement);
  if (!st) return 0;
  st->bind(1, match_phrase(query));
  if (range) {
    st->bind(2, range->first);
    st->bind(3, range->second);
  }
  if (st->step() != SQLITE_ROW) return 0;
  return int_col(*st, 0).value_or(0);
}

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b) { return distance(code_points(a), code_points(b)); }

std::vector<Event> search_events(const Storage& store, std::string_view query, int64_t limit) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), fmt::format("SELECT {} FROM events_fts JOIN events e ON e.id = events_fts.rowid "
                                                   "WHERE events_fts MATCH ?1 "
                                                   "ORDER BY bm25(events_fts), e.ts_utc DESC LIMIT ?2",
                                                   kEventColumnsE));
  if (!st) unrecoverable("failed to prepare search query", st.error());
  if (st->bind(1, match_phrase(query)) != SQLITE_OK || st->bind(2, clamp_limit(limit)) != SQLITE_OK)
    unrecoverable("failed to run search query", st->error());
  std::vector<Event> out;
  // A query the index refuses ends the list with what was read.
  (void)collect_events(*st, dictionary, out);
  return out;
}

std::vector<Event> search_events_between(const Storage& store, std::string_view query, int64_t from, int64_t to,
                                                  int64_t limit) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         fmt::format("SELECT {} FROM events_fts JOIN events e ON e.id = events_fts.rowid "
                                     "WHERE events_fts MATCH ?1 AND e.ts_utc >= ?2 AND e.ts_utc < ?3 "
                                     "ORDER BY bm25(events_fts), e.ts_utc DESC LIMIT ?4",
                                     kEventColumnsE));
  if (!st) return {};
  st->bind(1, match_phrase(query));
  st->bind(2, from);
  st->bind(3, to);
  st->bind(4, clamp_limit(limit));
  std::vector<Event> out;
  if (collect_events(*st, dictionary, out) != SQLITE_DONE) return {};
  return out;
}

int64_t count_matching_events(const Storage& store, std::string_view query) {
  auto guard = db_lock::lock(store.db());
  return count_query(guard.conn(), "SELECT COUNT(*) FROM events_fts WHERE events_fts MATCH ?1", query, std::nullopt);
}

int64_t count_matching_events_between(const Storage& store, std::string_view query, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  return count_query(guard.conn(),
                     "SELECT COUNT(*) FROM events_fts JOIN events e ON e.id = events_fts.rowid "
                     "WHERE events_fts MATCH ?1 AND e.ts_utc >= ?2 AND e.ts_utc < ?3",
                     query, std::pair{from, to});
}

std::optional<std::string> suggest_correction(const Storage& store, std::string_view word) {
  std::string lower = text::to_lower(word);
  auto cps = code_points(lower);
  int64_t n = static_cast<int64_t>(cps.size());
  if (n < 3) return std::nullopt;
  int64_t d = n <= 4 ? 1 : 2;

  struct Row {
    std::string term;
    int64_t doc;
  };
  std::vector<Row> rows;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT term, doc FROM events_fts_vocab WHERE length(term) BETWEEN ?1 AND ?2 AND term != ?3");
    if (!st) unrecoverable("failed to prepare vocab query", st.error());
    if (st->bind(1, n - d) != SQLITE_OK || st->bind(2, n + d) != SQLITE_OK || st->bind(3, lower) != SQLITE_OK)
      unrecoverable("failed to query events_fts_vocab", st->error());
    while (st->step() == SQLITE_ROW) {
      auto term = text_col(*st, 0);
      auto doc = int_col(*st, 1);
      if (term && doc) rows.push_back({std::move(*term), *doc});
    }
  }
  std::optional<std::string> best;
  size_t best_distance = 0;
  int64_t best_doc = 0;
  for (auto& r : rows) {
    size_t dist = distance(cps, code_points(text::to_lower(r.term)));
    if (dist < 1 || dist > static_cast<size_t>(d)) continue;
    // Smallest distance, then most events; the table's order breaks ties.
    if (!best || dist < best_distance || (dist == best_distance && r.doc > best_doc)) {
      best = std::move(r.term);
      best_distance = dist;
      best_doc = r.doc;
    }
  }
  return best;
}

std::optional<std::string> suggest_word_split(const Storage& store, std::string_view word) {
  auto cps = code_points(text::to_lower(word));
  size_t n = cps.size();
  if (n < 6) return std::nullopt;
  auto guard = db_lock::lock(store.db());
  for (size_t k = 3; k + 3 <= n; ++k) {
    std::string left = to_utf8(std::u32string_view(cps).substr(0, k));
    if (!vocab_has_term(guard.conn(), left)) continue;
    std::string right = to_utf8(std::u32string_view(cps).substr(k));
    if (vocab_has_term(guard.conn(), right)) return left + " " + right;
  }
  return std::nullopt;
}

}  // namespace storage
