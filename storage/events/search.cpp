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

// The word counts kept beside the index, or the index's own vocabulary
// (which counts at every read) until they are filled.
struct Vocab {
  const char* has;
  const char* from;
};
constexpr Vocab kCounted{"SELECT 1 FROM event_terms WHERE term = ?1 AND docs > 0",
                         "SELECT term, docs FROM event_terms WHERE term >= ?1 AND docs > 0 LIMIT 1"};
constexpr Vocab kIndexOwn{"SELECT 1 FROM events_fts_vocab WHERE term = ?1 LIMIT 1",
                          "SELECT term, doc FROM events_fts_vocab WHERE term >= ?1 LIMIT 1"};
const Vocab& vocab_of(sqlite3* conn) { return event_terms_counted(conn) ? kCounted : kIndexOwn; }

bool vocab_has_term(sqlite3* conn, const Vocab& vocab, std::string_view term) {
  auto st = sql::prepare(conn, vocab.has);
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

struct VocabRow {
  std::string term;
  int64_t doc;
};

// Whether full lower-casing leaves the character as it is, in any context.
bool lower_stable(char32_t c) {
  if (c < 0x80) return !(c >= 'A' && c <= 'Z');
  const std::string one = to_utf8(std::u32string_view(&c, 1));
  return text::to_lower(one) == one;
}

// The first key after every term that begins with the first `chars`
// characters of `term`: the last of them one code point higher.
std::optional<std::string> after_prefix(const std::u32string& term, size_t chars) {
  std::u32string head = term.substr(0, chars);
  if (head.empty() || head.back() >= 0x10FFFF) return std::nullopt;
  head.back() = head.back() == 0xD7FF ? 0xE000 : head.back() + 1;
  return to_utf8(head);
}

// The vocabulary rows that can be within `d` edits of `word` and have
// between shortest and longest characters, other than `lower` (the word as
// typed, lower-cased), in the table's order. The walk goes through the sorted terms and skips every run
// of terms that share a beginning already more than `d` edits from every
// beginning of the word: no term of the run can come closer. Beginnings
// whose characters lower-casing would change are never skipped, as the
// distance is taken between lower-cased texts.
std::vector<VocabRow> near_terms(sqlite3* conn, const Vocab& vocab, const std::u32string& word, size_t d,
                                 size_t shortest, size_t longest, const std::string& lower) {
  // "term > t" would read t again before moving on; t and a zero byte is
  // the first key after it.
  auto found = sql::prepare(conn, vocab.from);
  if (!found) unrecoverable("failed to prepare vocab query", found.error());
  sql::Stmt& st = *found;
  std::vector<VocabRow> rows;
  std::string key;
  std::vector<size_t> prev(word.size() + 1), cur(word.size() + 1);
  for (;;) {
    sqlite3_reset(st.raw());
    if (st.bind(1, key) != SQLITE_OK) unrecoverable("failed to query the word counts", st.error());
    if (st.step() != SQLITE_ROW) break;
    auto term = text_col(st, 0);
    if (!term) break;
    const auto doc = int_col(st, 1);
    const std::u32string cps = code_points(*term);
    // The edit rows along the term's own characters, while they are ones
    // lower-casing keeps.
    std::optional<size_t> cut;
    if (text::sanitize_utf8(*term) == *term) {
      for (size_t j = 0; j <= word.size(); ++j) prev[j] = j;
      for (size_t i = 0; i < cps.size() && lower_stable(cps[i]); ++i) {
        cur[0] = i + 1;
        size_t least = cur[0];
        for (size_t j = 1; j <= word.size(); ++j) {
          cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (cps[i] == word[j - 1] ? 0 : 1)});
          least = std::min(least, cur[j]);
        }
        std::swap(prev, cur);
        if (least > d) {
          cut = i + 1;
          break;
        }
      }
    }
    std::optional<std::string> next;
    if (cut) next = after_prefix(cps, *cut);
    if (next) {
      key = std::move(*next);
      continue;
    }
    if (doc && cps.size() >= shortest && cps.size() <= longest && *term != lower) rows.push_back({*term, *doc});
    key = std::move(*term);
    key.push_back('\0');
  }
  return rows;
}

// A group of rows that score the same (a word in most events gives tens of
// thousands) is ordered by time: past this many, the newest are found by
// walking the time index from the newest event rather than by looking each
// row's event up.
constexpr size_t kLookupsAtMost = 500;

// The times of the newest `need` events of the listed ones that exist, and
// of every other listed event as old as the last of them.
std::unordered_map<int64_t, int64_t> newest_times(sqlite3* conn, std::vector<int64_t> ids, size_t need) {
  std::sort(ids.begin(), ids.end());
  std::unordered_map<int64_t, int64_t> out;
  auto st = sql::prepare(conn, "SELECT id, ts_utc FROM events ORDER BY ts_utc DESC");
  if (!st) return out;
  int64_t last = 0;
  while (st->step() == SQLITE_ROW) {
    const int64_t ts = st->int64(1);
    if (out.size() >= need && ts != last) break;
    const int64_t id = st->int64(0);
    if (!std::binary_search(ids.begin(), ids.end(), id)) continue;
    out.emplace(id, ts);
    last = ts;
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
  fts5_api* api = fts5_of(conn);
  if (api->xCreateFunction(api, kPhraseHits, nullptr, phrase_hits, nullptr) != SQLITE_OK)
    unrecoverable("failed to add a full-text function", sql::errmsg(conn));
}

TermSearch search_term(const Storage& store, std::string_view query, std::optional<std::pair<int64_t, int64_t>> period,
                       int64_t limit) {
  const auto want = static_cast<size_t>(clamp_limit(limit));
  auto dictionary = dict(store);
  ReadConn reader(store);
  sqlite3* conn = reader.conn();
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
    // Sorted only as far as the list reaches: each row behind the sorted
    // part ranks after every row in it.
    size_t sorted = 0;
    auto sort_to = [&](size_t n) {
      if (n <= sorted) return;
      const size_t to = std::min(order.size(), std::max(n, 2 * sorted + 64));
      std::partial_sort(order.begin() + static_cast<ptrdiff_t>(sorted), order.begin() + static_cast<ptrdiff_t>(to),
                        order.end(), by_score);
      sorted = to;
    };
    size_t found = 0;
    while (taken < order.size() && found < want) {
      // The next group: up to the rows still wanted, then to the end of
      // its score.
      size_t end = std::min(order.size(), taken + (want - found));
      sort_to(end + 1);
      while (end < order.size() && rows[order[end]].score == rows[order[end - 1]].score) sort_to(++end + 1);
      // The rows that score better than the group's last come first, each
      // looked up; only the tie at its end may be too large to look up
      // row by row, and within a tie the newest rank first.
      size_t tie = end - 1;
      while (tie > taken && rows[order[tie - 1]].score == rows[order[end - 1]].score) --tie;
      auto take = [&](size_t from, size_t to, bool newest) {
        std::vector<int64_t> ids;
        for (size_t i = from; i < to; ++i) ids.push_back(rows[order[i]].id);
        const auto times = newest ? newest_times(conn, std::move(ids), want - found) : event_times(conn, ids);
        for (size_t i = from; i < to; ++i) {
          auto at = times.find(rows[order[i]].id);
          if (at == times.end()) continue;
          rows[order[i]].ts = at->second;
          chosen.push_back(order[i]);
          ++found;
        }
      };
      take(taken, tie, false);
      if (found < want) take(tie, end, end - tie > kLookupsAtMost);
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
  ReadConn reader(store);
  return count_query(reader.conn(), "SELECT COUNT(*) FROM events_fts WHERE events_fts MATCH ?1", query, std::nullopt);
}

int64_t count_matching_events_between(const Storage& store, std::string_view query, int64_t from, int64_t to) {
  ReadConn reader(store);
  return count_query(reader.conn(),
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

  const size_t shortest = static_cast<size_t>(n - d), longest = static_cast<size_t>(n + d);
  std::vector<VocabRow> rows;
  {
    ReadConn reader(store);
    rows = near_terms(reader.conn(), vocab_of(reader.conn()), cps, static_cast<size_t>(d), shortest, longest, lower);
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
  ReadConn reader(store);
  const Vocab& vocab = vocab_of(reader.conn());
  for (size_t k = 3; k + 3 <= n; ++k) {
    std::string left = to_utf8(std::u32string_view(cps).substr(0, k));
    if (!vocab_has_term(reader.conn(), vocab, left)) continue;
    std::string right = to_utf8(std::u32string_view(cps).substr(k));
    if (vocab_has_term(reader.conn(), vocab, right)) return left + " " + right;
  }
  return std::nullopt;
}

}  // namespace storage
