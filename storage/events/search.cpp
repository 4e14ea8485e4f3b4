// Keyword search over the full-text index of events, with spelling
// suggestions drawn from the index's vocabulary.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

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

// The ranking replays the full-text engine's bm25 (k1 = 1.2, b = 0.75,
// every column weighing 1) from what one pass over the matches gives: the
// phrase's hits in a row (this function) and the row's length (its size
// record). The engine's own bm25 looks each row's length up with a
// statement of its own, which at 100,000 matching rows takes most of a
// search's time.
constexpr const char* kPhraseHits = "quillet_phrase_hits";

void phrase_hits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int, sqlite3_value**) {
  int hits = 0;
  if (int rc = api->xInstCount(fts, &hits); rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_int(result, hits);
}

// The same operations in the same order as the engine's, so the same bits.
double bm25(double idf, double hits, double length, double avgdl) {
  const double k1 = 1.2;
  const double b = 0.75;
  double score = 0.0;
  score += idf * ((hits * (k1 + 1.0)) / (hits + k1 * (1 - b + b * length / avgdl)));
  return -1.0 * score;
}

// One varint of the engine's record format; its length in bytes, 0 when
// the bytes end inside it.
size_t read_varint(const unsigned char* p, size_t n, uint64_t& v) {
  v = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (i >= n) return 0;
    v = (v << 7) | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) return i + 1;
  }
  if (n < 9) return 0;
  v = (v << 8) | p[8];
  return 9;
}

// The tokens of one row over its three columns, from its size record.
std::optional<int64_t> row_length(const void* blob, int bytes) {
  if (!blob || bytes <= 0) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(blob);
  size_t at = 0, n = static_cast<size_t>(bytes);
  int64_t total = 0;
  while (at < n) {
    uint64_t v = 0;
    size_t used = read_varint(p + at, n - at, v);
    if (used == 0) return std::nullopt;
    total += static_cast<int64_t>(v);
    at += used;
  }
  return total;
}

struct IndexTotals {
  int64_t rows = 0;
  int64_t tokens = 0;
};

// The rows and tokens the index counts, from its totals record.
std::optional<IndexTotals> index_totals(sqlite3* conn) {
  auto st = sql::prepare(conn, "SELECT block FROM events_fts_data WHERE id = 1");
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st->raw(), 0));
  const size_t n = static_cast<size_t>(sqlite3_column_bytes(st->raw(), 0));
  if (!p) return std::nullopt;
  IndexTotals t;
  uint64_t v = 0;
  size_t at = read_varint(p, n, v);
  if (at == 0) return std::nullopt;
  t.rows = static_cast<int64_t>(v);
  while (at < n) {
    size_t used = read_varint(p + at, n - at, v);
    if (used == 0) return std::nullopt;
    t.tokens += static_cast<int64_t>(v);
    at += used;
  }
  if (t.rows <= 0) return std::nullopt;
  return t;
}

struct MatchRow {
  int64_t id;
  int64_t hits;
  int64_t length;
  double score;
  int64_t ts;
  size_t seen;  // place in the index's order
};

// The capture times of the listed events that exist.
std::unordered_map<int64_t, int64_t> event_times(sqlite3* conn, const std::vector<int64_t>& ids) {
  constexpr size_t kChunk = 500;
  std::unordered_map<int64_t, int64_t> out;
  for (size_t at = 0; at < ids.size(); at += kChunk) {
    const size_t n = std::min(kChunk, ids.size() - at);
    auto st = sql::prepare(conn, fmt::format("SELECT id, ts_utc FROM events WHERE id IN ({})", marks(n)));
    if (!st) continue;
    for (size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[at + i]);
    while (st->step() == SQLITE_ROW) out.emplace(st->int64(0), st->int64(1));
  }
  return out;
}

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b) { return distance(code_points(a), code_points(b)); }

std::vector<Event> search_events(const Storage& store, std::string_view query, int64_t limit) {
  return search_term(store, query, std::nullopt, limit).events;
}

std::vector<Event> search_events_between(const Storage& store, std::string_view query, int64_t from, int64_t to,
                                         int64_t limit) {
  return search_term(store, query, std::pair{from, to}, limit).events;
}

void register_search_functions(sqlite3* conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    unrecoverable("failed to reach the full-text engine", sql::errmsg(conn));
  }
  sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(raw);
  sqlite3_finalize(raw);
  if (!api || api->xCreateFunction(api, kPhraseHits, nullptr, phrase_hits, nullptr) != SQLITE_OK)
    unrecoverable("failed to add a full-text function", sql::errmsg(conn));
}

TermSearch search_term(const Storage& store, std::string_view query, std::optional<std::pair<int64_t, int64_t>> period,
                       int64_t limit) {
  const auto want = static_cast<size_t>(clamp_limit(limit));
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  TermSearch out;

  // Within a period: the period's events and their times, from the time
  // index.
  std::unordered_map<int64_t, int64_t> period_times;
  if (period) {
    auto st = sql::prepare(conn, "SELECT id, ts_utc FROM events WHERE ts_utc >= ?1 AND ts_utc < ?2");
    if (!st) return out;
    st->bind(1, period->first);
    st->bind(2, period->second);
    while (st->step() == SQLITE_ROW) period_times.emplace(st->int64(0), st->int64(1));
  }

  // One pass over the matching rows: each row's hits and length.
  std::vector<MatchRow> rows;
  int64_t matched = 0;
  bool lengths_known = true;
  {
    auto st = sql::prepare(conn, fmt::format("SELECT events_fts.rowid, {}(events_fts), d.sz FROM events_fts "
                                             "LEFT JOIN events_fts_docsize d ON d.id = events_fts.rowid "
                                             "WHERE events_fts MATCH ?1",
                                             kPhraseHits));
    if (!st) return out;
    st->bind(1, match_phrase(query));
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      ++matched;
      const int64_t id = st->int64(0);
      MatchRow row{id, st->int64(1), 0, 0.0, 0, static_cast<size_t>(matched)};
      if (period) {
        auto at = period_times.find(id);
        if (at == period_times.end()) continue;
        row.ts = at->second;
      }
      auto length = row_length(sqlite3_column_blob(st->raw(), 2), sqlite3_column_bytes(st->raw(), 2));
      if (!length) lengths_known = false;
      else row.length = *length;
      rows.push_back(row);
    }
    // An index that refuses the query counts nothing.
    if (rc != SQLITE_DONE) return out;
  }
  out.count = period ? static_cast<int64_t>(rows.size()) : matched;
  if (rows.empty()) return out;
  // Without every length, the engine's own ranking fails too: no hits.
  auto totals = index_totals(conn);
  if (!lengths_known || !totals) return out;

  double idf = std::log((static_cast<double>(totals->rows - matched) + 0.5) / (static_cast<double>(matched) + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  const double avgdl = static_cast<double>(totals->tokens) / static_cast<double>(totals->rows);
  for (auto& r : rows) r.score = bm25(idf, static_cast<double>(r.hits), static_cast<double>(r.length), avgdl);

  // Best score first, the index's order among equals.
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto by_score = [&](size_t a, size_t b) {
    return rows[a].score < rows[b].score || (rows[a].score == rows[b].score && rows[a].seen < rows[b].seen);
  };

  // The rows that can reach the list: the best `want`, and every row that
  // scores the same as the last of them (the newest of those go first).
  // Outside a period each takes its time from its event, and a row whose
  // event is gone makes room for the next.
  std::vector<size_t> chosen;
  size_t taken = 0;
  if (period) {
    const size_t cut = std::min(want, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(cut), order.end(), by_score);
    taken = cut;
    const double last = rows[order[cut - 1]].score;
    chosen.assign(order.begin(), order.begin() + static_cast<ptrdiff_t>(cut));
    for (size_t i = cut; i < order.size(); ++i)
      if (rows[order[i]].score == last) chosen.push_back(order[i]);
  } else {
    std::sort(order.begin(), order.end(), by_score);
    size_t found = 0;
    while (taken < order.size() && found < want) {
      // The next group: up to the rows still wanted, then to the end of
      // its score.
      size_t end = std::min(order.size(), taken + (want - found));
      while (end < order.size() && rows[order[end]].score == rows[order[end - 1]].score) ++end;
      std::vector<int64_t> ids;
      for (size_t i = taken; i < end; ++i) ids.push_back(rows[order[i]].id);
      const auto times = event_times(conn, ids);
      for (size_t i = taken; i < end; ++i) {
        auto at = times.find(rows[order[i]].id);
        if (at == times.end()) continue;
        rows[order[i]].ts = at->second;
        chosen.push_back(order[i]);
        ++found;
      }
      taken = end;
    }
  }
  std::sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
    if (rows[a].score != rows[b].score) return rows[a].score < rows[b].score;
    if (rows[a].ts != rows[b].ts) return rows[a].ts > rows[b].ts;
    return rows[a].seen < rows[b].seen;
  });
  if (chosen.size() > want) chosen.resize(want);

  std::vector<int64_t> ids;
  for (size_t i : chosen) ids.push_back(rows[i].id);
  std::vector<Event> found;
  events_by_ids_held(conn, ids, dictionary, found);
  std::unordered_map<int64_t, Event*> by_id;
  for (auto& e : found) by_id.emplace(e.id, &e);
  for (int64_t id : ids)
    if (auto it = by_id.find(id); it != by_id.end()) out.events.push_back(std::move(*it->second));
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
  // The vocabulary is read in slices, in its own order, each under a short
  // hold of the lock: counting a term's events walks its whole list, and
  // the whole vocabulary at once would keep capture and jobs waiting.
  constexpr int64_t kSlice = 1000;
  const size_t shortest = static_cast<size_t>(n - d), longest = static_cast<size_t>(n + d);
  std::vector<Row> rows;
  std::optional<std::string> after;
  for (bool more = true; more;) {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), after ? "SELECT term, doc FROM events_fts_vocab WHERE term > ?2 LIMIT ?1"
                                               : "SELECT term, doc FROM events_fts_vocab LIMIT ?1");
    if (!st) unrecoverable("failed to prepare vocab query", st.error());
    if (st->bind(1, kSlice) != SQLITE_OK || (after && st->bind(2, *after) != SQLITE_OK))
      unrecoverable("failed to query events_fts_vocab", st->error());
    int64_t read = 0;
    while (st->step() == SQLITE_ROW) {
      ++read;
      auto term = text_col(*st, 0);
      auto doc = int_col(*st, 1);
      if (!term) continue;
      after = *term;
      const size_t chars = code_points(*term).size();
      if (!doc || chars < shortest || chars > longest || *term == lower) continue;
      rows.push_back({std::move(*term), *doc});
    }
    more = read == kSlice;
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
