// Keyword search over the full-text index of events, with spelling
// suggestions drawn from the index's vocabulary. A search reads the hits
// and lengths of only a phrase's newest few thousand matches to rank them;
// a word in more events than that is counted from the word counts kept
// beside the index, any other phrase from the row ids of every match. The
// counts and newest matches of common phrases, and the lengths of the rows
// read, are kept between searches and brought up to date with the events
// written since.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "core/query_terms.h"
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
  const char* unbound;  // the error when its values cannot be bound
};
constexpr Vocab kCounted{"SELECT 1 FROM event_terms WHERE term = ?1 AND docs > 0",
                         "SELECT term, docs FROM event_terms WHERE term >= ?1 AND docs > 0 LIMIT 1",
                         "failed to query event_terms"};
constexpr Vocab kIndexOwn{"SELECT 1 FROM events_fts_vocab WHERE term = ?1 LIMIT 1",
                          "SELECT term, doc FROM events_fts_vocab WHERE term >= ?1 LIMIT 1",
                          "failed to query events_fts_vocab"};
const Vocab& vocab_of(sqlite3* conn) { return event_terms_counted(conn) ? kCounted : kIndexOwn; }

bool vocab_has_term(sqlite3* conn, const Vocab& vocab, std::string_view term) {
  auto st = sql::prepare_kept(conn, vocab.has);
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
// every column weighing 1) from what one pass over the matches gives (the
// phrase's hits in a row, for the newest rows only: this function) and the
// rows' lengths from the index's size records (read_lengths). One pass, so
// the prefix's lists of rows are merged once per search.
constexpr const char* kPhraseRank = "quillet_phrase_rank";
// The type of the pointer to the ids a pass keeps (their event times).
constexpr const char* kKeptIds = "quillet_kept_ids";

struct PassState {
  int64_t taken = 0;
};

// quillet_phrase_rank(events_fts, window, kept): for a row whose id `kept`
// holds (any row when it is null) and among the first `window` of those in
// the statement's order, the phrase's hits in the row; -1 for the later
// ones; null for rows not kept.
void phrase_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                 sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_error(result, "quillet_phrase_rank takes a window and a list of kept ids", -1);
    return;
  }
  const auto* kept = static_cast<const std::unordered_map<int64_t, int64_t>*>(sqlite3_value_pointer(argv[1], kKeptIds));
  if (kept && !kept->contains(api->xRowid(fts))) {
    sqlite3_result_null(result);
    return;
  }
  auto* state = static_cast<PassState*>(api->xGetAuxdata(fts, 0));
  if (!state) {
    state = new PassState;
    if (int rc = api->xSetAuxdata(fts, state, [](void* p) { delete static_cast<PassState*>(p); }); rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
  }
  if (state->taken++ >= sqlite3_value_int64(argv[0])) {
    sqlite3_result_int64(result, -1);
    return;
  }
  int hits = 0;
  if (int rc = api->xInstCount(fts, &hits); rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_int64(result, hits);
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

struct IndexTotals {
  int64_t rows = 0;
  int64_t tokens = 0;
};

// The rows and tokens the index counts, from its totals record.
std::optional<IndexTotals> index_totals(sqlite3* conn) {
  auto st = sql::prepare_kept(conn, "SELECT block FROM events_fts_data WHERE id = 1");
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
  auto found = sql::prepare_kept(conn, vocab.from);
  if (!found) unrecoverable("failed to prepare vocab query", found.error());
  sql::Stmt& st = *found;
  std::vector<VocabRow> rows;
  std::string key;
  std::vector<size_t> prev(word.size() + 1), cur(word.size() + 1);
  for (;;) {
    sqlite3_reset(st.raw());
    if (st.bind(1, key) != SQLITE_OK) unrecoverable(vocab.unbound, st.error());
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
// A smaller group is walked too, but only as far as its lookups would
// cost: a lookup reads and decrypts a page of the events apiece, as long
// as walking about this many entries of the time index (9 us against
// 0.3 us, measured at 100,000 events). A word's newest matches lie near
// the newest events, so the walk mostly ends long before; where it does
// not (matches that are all old) the rows are looked up after all.
constexpr size_t kWalkedPerLookup = 16;

// The times of the newest `need` events of the listed ones that exist, and
// of every other listed event as old as the last of them; null when that
// takes more than `at_most` entries of the time index.
std::optional<std::unordered_map<int64_t, int64_t>> newest_times(sqlite3* conn, std::vector<int64_t> ids, size_t need,
                                                                 size_t at_most) {
  std::sort(ids.begin(), ids.end());
  std::unordered_map<int64_t, int64_t> out;
  auto st = sql::prepare_kept(conn, "SELECT id, ts_utc FROM events ORDER BY ts_utc DESC");
  if (!st) return out;
  int64_t last = 0;
  size_t walked = 0;
  while (st->step() == SQLITE_ROW) {
    const int64_t ts = st->int64(1);
    if (out.size() >= need && ts != last) break;
    if (++walked > at_most) return std::nullopt;
    const int64_t id = st->int64(0);
    if (!std::binary_search(ids.begin(), ids.end(), id)) continue;
    out.emplace(id, ts);
    last = ts;
  }
  return out;
}

// One match of a phrase: what its rank is made of (a length of -1 when the
// row's size record could not be read).
struct Match {
  int64_t id;
  int64_t hits;
  int64_t length;
};

// Matches of a phrase in the index's order, and the same rows grouped by
// hits and length: the rows of one group score alike, so the ranking
// walks groups (a few hundred for a word in every event) rather than rows.
struct Matches {
  std::vector<Match> rows;
  bool lengths_known = true;
  struct Group {
    int64_t hits;
    int64_t length;
    std::vector<uint32_t> members;  // places in rows, in the index's order
  };
  std::vector<Group> groups;  // by hits, then length
};

// Puts the rows into their groups.
void regroup(Matches& m) {
  auto key = [&](size_t i) { return std::pair{m.rows[i].hits, m.rows[i].length}; };
  m.groups.clear();
  std::vector<uint32_t> order(m.rows.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  for (uint32_t i : order) {
    if (m.groups.empty() || std::pair{m.groups.back().hits, m.groups.back().length} != key(i))
      m.groups.push_back({m.rows[i].hits, m.rows[i].length, {}});
    m.groups.back().members.push_back(i);
  }
}

// The index's columns: a size record holds one length for each.
constexpr int kIndexColumns = 3;

// A row's length from its size record, the sum of its columns' lengths; -1
// for a record that is not one length for each column, as the engine
// itself refuses it.
int64_t record_length(const unsigned char* p, size_t n) {
  if (!p) return -1;
  int64_t sum = 0;
  size_t at = 0;
  for (int c = 0; c < kIndexColumns; ++c) {
    uint64_t v = 0;
    const size_t used = at < n ? read_varint(p + at, n - at, v) : 0;
    if (used == 0) return -1;
    sum += static_cast<int64_t>(static_cast<uint32_t>(v));
    at += used;
  }
  return at == n ? sum : -1;
}

// What the file's event writes have come to: the count its triggers keep
// of inserts, deletes and changes of indexed text, and the highest id.
struct WriteMark {
  int64_t writes;
  int64_t max_id;
};

std::optional<WriteMark> write_mark(sqlite3* conn) {
  auto st = sql::prepare_kept(conn, "SELECT (SELECT writes FROM event_terms_writes WHERE id = 1), "
                               "(SELECT coalesce(max(id), 0) FROM events)");
  if (!st || st->step() != SQLITE_ROW || st->is_null(0)) return std::nullopt;
  return WriteMark{st->int64(0), st->int64(1)};
}

// Whether every write since `then` inserted an event above its highest
// id: then the count kept from that moment still counts every match below
// it, and the rows kept are still the newest below it, with the same hits
// and lengths (a time may have changed, but times are read afresh).
bool only_inserts_since(sqlite3* conn, const WriteMark& then, const WriteMark& now) {
  if (now.writes < then.writes) return false;
  auto st = sql::prepare_kept(conn, "SELECT count(*) FROM events WHERE id > ?1");
  if (!st) return false;
  st->bind(1, then.max_id);
  return st->step() == SQLITE_ROW && st->int64(0) == now.writes - then.writes;
}

// The lengths of rows whose size records a search has read, kept for
// the handle's life (two bytes a row id). Any write makes the engine drop
// every reading connection's cached pages, so without them each search read
// and decrypted the size records of its words' matches afresh: at a
// million events about 10 us a row, most of a question's keyword work. The
// lengths stay true while every write since they were read added events
// above the highest id then; any other write forgets them all.
struct KeptLengths {
  std::mutex mutex;
  std::optional<WriteMark> mark;  // the file's state they are known for
  uint64_t generation = 0;        // one more at each forgetting
  std::vector<uint16_t> by_id;    // 0: not known
};

// Lengths at or past this, and ids past this, are read every time.
constexpr int64_t kKeptLengthBelow = 0xFFFF;
constexpr int64_t kKeptLengthIdsBelow = int64_t{1} << 24;

// One search's use of the kept lengths, for the state of the file its
// connection reads (`now`).
class KnownLengths {
 public:
  KnownLengths() = default;
  KnownLengths(KeptLengths& kept, sqlite3* conn, const std::optional<WriteMark>& now) {
    if (!now) return;
    std::optional<WriteMark> then;
    uint64_t generation = 0;
    {
      std::lock_guard hold(kept.mutex);
      then = kept.mark;
      generation = kept.generation;
    }
    const bool same = then && then->writes == now->writes && then->max_id == now->max_id;
    // A connection still on an older state than the kept lengths' takes none.
    if (then && now->writes < then->writes) return;
    const bool still = same || (then && only_inserts_since(conn, *then, *now));
    std::lock_guard hold(kept.mutex);
    // Another search moved the mark meanwhile: this one goes without.
    if (kept.generation != generation || kept.mark.has_value() != then.has_value() ||
        (then && kept.mark->writes != then->writes))
      return;
    if (!still) {
      kept.by_id.clear();
      kept.by_id.shrink_to_fit();
      ++kept.generation;
    }
    kept.mark = now;
    kept_ = &kept;
    generation_ = kept.generation;
  }

  // Fills in the lengths known; false for those still to read.
  void fill(std::span<Match> rows, std::vector<bool>& known) const {
    known.assign(rows.size(), false);
    if (!kept_) return;
    std::lock_guard hold(kept_->mutex);
    if (kept_->generation != generation_) return;
    for (size_t i = 0; i < rows.size(); ++i) {
      const int64_t id = rows[i].id;
      if (id < 0 || id >= static_cast<int64_t>(kept_->by_id.size()) || kept_->by_id[id] == 0) continue;
      rows[i].length = kept_->by_id[id];
      known[i] = true;
    }
  }

  void keep(std::span<const Match> rows) const {
    if (!kept_) return;
    std::lock_guard hold(kept_->mutex);
    if (kept_->generation != generation_) return;
    for (const Match& m : rows) {
      if (m.id <= 0 || m.id >= kKeptLengthIdsBelow || m.length <= 0 || m.length >= kKeptLengthBelow) continue;
      if (m.id >= static_cast<int64_t>(kept_->by_id.size()))
        kept_->by_id.resize(static_cast<size_t>(std::max<int64_t>(m.id + 1, static_cast<int64_t>(kept_->by_id.size()) * 5 / 4)));
      kept_->by_id[m.id] = static_cast<uint16_t>(m.length);
    }
  }

 private:
  KeptLengths* kept_ = nullptr;
  uint64_t generation_ = 0;
};

// Rows whose ids lie closer together than this on average have their size
// records read in one walk between the lowest and the highest; sparser ones
// are read with the records of the ids around them, in blocks of this many
// (about a page of the table: reading it costs hardly more than the one
// record, and the next searches find the lengths around it kept).
constexpr int64_t kWalkedPerRow = 16;
constexpr int64_t kLengthBlock = 128;

// The lengths of rows listed by id, highest first (-1 where the row has no
// size record): from those kept, else from the size records, keeping every
// length read. The records of a word's newest matches lie side by side, so
// one walk over them reads each of the table's pages once, where a lookup
// per row would descend the table again for every row.
void read_lengths(sqlite3* conn, std::span<Match> all, const KnownLengths& lengths) {
  std::vector<bool> known;
  lengths.fill(all, known);
  std::vector<Match*> rows;
  for (size_t i = 0; i < all.size(); ++i)
    if (!known[i]) rows.push_back(&all[i]);
  if (rows.empty()) return;
  auto st = sql::prepare_kept(conn, "SELECT id, sz FROM events_fts_docsize WHERE id >= ?1 AND id <= ?2 ORDER BY id DESC");
  if (!st) return;
  std::vector<Match> read;
  size_t at = 0;
  // Walks [lo, hi], giving the rows listed there their lengths.
  auto walk = [&](int64_t lo, int64_t hi) {
    sqlite3_reset(st->raw());
    st->bind(1, lo);
    st->bind(2, hi);
    while (st->step() == SQLITE_ROW) {
      const int64_t id = st->int64(0);
      const int64_t length = record_length(static_cast<const unsigned char*>(sqlite3_column_blob(st->raw(), 1)),
                                           static_cast<size_t>(sqlite3_column_bytes(st->raw(), 1)));
      read.push_back({id, 0, length});
      while (at < rows.size() && rows[at]->id > id) ++at;
      if (at < rows.size() && rows[at]->id == id) rows[at++]->length = length;
    }
  };
  const int64_t lo = rows.back()->id, hi = rows.front()->id;
  if (hi - lo < kWalkedPerRow * static_cast<int64_t>(rows.size())) {
    walk(lo, hi);
  } else {
    // Each block once, highest first, as the rows come.
    for (size_t i = 0; i < rows.size();) {
      const int64_t id = rows[i]->id;
      const int64_t first = id - (id % kLengthBlock + kLengthBlock) % kLengthBlock;
      at = i;
      walk(first, first > std::numeric_limits<int64_t>::max() - kLengthBlock ? std::numeric_limits<int64_t>::max()
                                                                             : first + (kLengthBlock - 1));
      while (i < rows.size() && rows[i]->id >= first) ++i;
    }
  }
  lengths.keep(read);
}

// Reads every match, for a count of all.
constexpr int64_t kEveryMatch = -1;

// Counts the phrase's matches with a row id above `after` and within
// [lo, hi], those whose event `kept` holds (every one without it), and
// appends the newest `window` of them to `into` with their hits and
// lengths, in the index's order. One pass over the matches, newest first,
// stopping after `at_most` of them (kEveryMatch: none left out): the rest
// are counted from their row ids alone. `expression`, where given, is a
// query the index matches exactly as it matches the phrase. False when the
// index refuses the query. `strict` (a search of the whole index): a
// statement that cannot be made or bound is unrecoverable, not a refusal.
bool read_newest(sqlite3* conn, std::string_view query, int64_t after, std::pair<int64_t, int64_t> range,
                 const std::unordered_map<int64_t, int64_t>* kept, size_t window, int64_t at_most,
                 const KnownLengths& lengths, int64_t& count, Matches& into, const std::string* expression = nullptr,
                 bool strict = false) {
  auto st = sql::prepare_kept(conn, fmt::format("SELECT rowid, {}(events_fts, ?2, ?3) FROM events_fts "
                                           "WHERE events_fts MATCH ?1 AND rowid > ?4 AND rowid >= ?5 AND rowid <= ?6 "
                                           "ORDER BY rowid DESC LIMIT ?7",
                                           kPhraseRank));
  if (!st) {
    if (strict) unrecoverable("failed to prepare search query", st.error());
    return false;
  }
  int bound = st->bind(1, expression ? *expression : match_phrase(query));
  bound |= st->bind(2, static_cast<int64_t>(window));
  bound |=
      sqlite3_bind_pointer(st->raw(), 3, const_cast<std::unordered_map<int64_t, int64_t>*>(kept), kKeptIds, nullptr);
  bound |= st->bind(4, after);
  bound |= st->bind(5, range.first);
  bound |= st->bind(6, range.second);
  bound |= st->bind(7, at_most);
  if (strict && bound != SQLITE_OK) unrecoverable("failed to run search query", st->error());
  const size_t first = into.rows.size();
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    if (st->is_null(1)) continue;
    ++count;
    const int64_t hits = st->int64(1);
    if (hits < 0) continue;
    into.rows.push_back({st->int64(0), hits, -1});
  }
  if (rc != SQLITE_DONE) return false;
  std::span<Match> read(into.rows.begin() + static_cast<ptrdiff_t>(first), into.rows.end());
  read_lengths(conn, read, lengths);
  for (const Match& m : read)
    if (m.length < 0) into.lengths_known = false;
  std::reverse(read.begin(), read.end());
  return true;
}

// A search ranks the newest matches of a phrase, at most this many (or 40
// for each result asked, when more are asked): the best of a word in a
// fifth of a million events are found among its newest ten thousand
// rather than by reading every one.
constexpr size_t kRankedAtLeast = 10'000;
constexpr size_t kRankedPerResult = 40;
size_t ranked_window(size_t want) { return std::max(kRankedAtLeast, want * kRankedPerResult); }

// The counts and newest matches of phrases with many matches are kept, for
// this many phrases (a window of rows each: a few MB in all, however
// many questions are asked); phrases with fewer are read afresh every time,
// which is quick once their rows' lengths are kept.
constexpr int64_t kKeptAtLeast = 2'000;
constexpr size_t kKeptPhrases = 16;

const std::pair<int64_t, int64_t> kEveryId{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};

}  // namespace

struct PhraseMatches {
  struct Kept {
    std::string query;
    WriteMark mark;
    int64_t count;
    bool counted_all;  // count is of every match, not the estimate's floor
    size_t window;
    std::shared_ptr<const Matches> matches;
    uint64_t used;
  };
  std::mutex mutex;
  std::vector<Kept> kept;
  uint64_t tick = 0;
  KeptLengths lengths;
};

namespace {

// A word beginning more than this many words of the index is counted by
// reading its matches.
constexpr int64_t kPrefixWordsAtMost = 4'096;

// Whether the word counts kept beside the index are those of this moment
// of the file (none of its writes came from outside the program).
bool word_counts_current(sqlite3* conn) {
  if (!event_terms_counted(conn)) return false;
  auto st = sql::prepare_kept(conn, "SELECT writes = counted FROM event_terms_writes WHERE id = 1");
  return st && st->step() == SQLITE_ROW && st->int64(0) == 1;
}

// Whether the current word counts show that no event holds the phrase: one
// of its words is no indexed word (the last: begins none). The index can
// take far longer to find nothing when the word after it in the index's
// order is in most events.
bool surely_absent(sqlite3* conn, std::string_view query) {
  if (!word_counts_current(conn)) return false;
  auto tokens = index_tokens(conn, query);
  auto st = sql::prepare_kept(conn, "SELECT term FROM event_terms WHERE term >= ?1 AND docs > 0 LIMIT 1");
  if (!tokens || tokens->empty() || !st) return false;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const std::string& token = (*tokens)[i];
    if (token.empty()) return false;
    sqlite3_reset(st->raw());
    st->bind(1, token);
    if (st->step() != SQLITE_ROW) return true;
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st->raw(), 0));
    const std::string_view next(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st->raw(), 0)));
    if (i + 1 == tokens->size() ? !next.starts_with(token) : next != token) return true;
  }
  return false;
}

// The words the index makes of a phrase, when it is one word and the word
// counts are current: that word, for estimate().
std::optional<std::string> estimable_word(sqlite3* conn, std::string_view query) {
  if (!word_counts_current(conn)) return std::nullopt;
  auto tokens = index_tokens(conn, query);
  if (!tokens || tokens->size() != 1 || tokens->front().empty()) return std::nullopt;
  return std::move(tokens->front());
}

// The count of the events holding a word that begins with `word`, known
// to be more than `more_than`, from the counts of each such word kept
// beside the index: exactly that word's count when it is the only one;
// otherwise their union as if the words fell into events independently,
// kept between the largest count and their sum. Null when the words are
// too many to walk.
std::optional<int64_t> estimate(sqlite3* conn, const std::string& word, int64_t more_than) {
  auto totals = index_totals(conn);
  auto st = sql::prepare_kept(conn, "SELECT term, docs FROM event_terms WHERE term >= ?1 ORDER BY term LIMIT ?2");
  if (!totals || !st) return std::nullopt;
  st->bind(1, word);
  st->bind(2, kPrefixWordsAtMost + 1);
  const double rows = static_cast<double>(totals->rows);
  int64_t words = 0, largest = 0, sum = 0;
  double none = 0.0;  // the log of the share of events holding none of them
  while (st->step() == SQLITE_ROW) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st->raw(), 0));
    const auto n = static_cast<size_t>(sqlite3_column_bytes(st->raw(), 0));
    if (!p || std::string_view(p, n).substr(0, word.size()) != word) break;
    if (++words > kPrefixWordsAtMost) return std::nullopt;
    const int64_t docs = st->int64(1);
    if (docs <= 0) continue;
    largest = std::max(largest, docs);
    sum += docs;
    none += std::log1p(-std::min(1.0, static_cast<double>(docs) / rows));
  }
  const auto independent = static_cast<int64_t>(std::llround(rows * -std::expm1(none)));
  const int64_t high = std::min(sum, totals->rows);
  return std::max(more_than + 1, std::clamp(independent, std::min(largest, high), high));
}

// A word's index terms, at most this many, are matched one by one.
constexpr int64_t kSpelledOutAtMost = 32;

// The index's terms that begin with `word` (counts current), each as a
// term of its own: "t1" OR "t2" ... matches the rows the prefix `word*`
// matches, with as many hits in each. The engine merges every match of a
// prefix's terms before it looks at a row id; terms of their own it finds
// by row id, so reading the few events written since a search takes
// microseconds in place of milliseconds for a word in every event. Null
// when none or too many begin so.
std::optional<std::string> terms_beginning(sqlite3* conn, const std::string& word) {
  auto st = sql::prepare_kept(conn, "SELECT term FROM event_terms WHERE term >= ?1 AND docs > 0 ORDER BY term LIMIT ?2");
  if (!st) return std::nullopt;
  st->bind(1, word);
  st->bind(2, kSpelledOutAtMost + 1);
  std::string out;
  int64_t n = 0;
  while (st->step() == SQLITE_ROW) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st->raw(), 0));
    const std::string_view term(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st->raw(), 0)));
    if (!term.starts_with(word)) break;
    if (++n > kSpelledOutAtMost) return std::nullopt;
    if (!out.empty()) out += " OR ";
    out += '"';
    for (char c : term) {
      out.push_back(c);
      if (c == '"') out.push_back('"');
    }
    out += '"';
  }
  if (n == 0) return std::nullopt;
  return out;
}

// The newest `window` matches of a phrase with their hits and lengths, and
// the count of all: kept ones brought up to date with the events written
// since (reading only those), or read afresh. A one-word phrase in more
// events than the window reads no further than the window and is counted
// by estimate(); any other is counted by reading every match. Null when
// the index refuses the query.
struct Counted {
  int64_t count = 0;
  std::shared_ptr<const Matches> matches;
};

std::optional<Counted> phrase_matches(PhraseMatches& memo, sqlite3* conn, const std::optional<WriteMark>& mark,
                                      const KnownLengths& lengths, std::string_view query, size_t window,
                                      size_t count_window, bool strict) {
  const auto word = estimable_word(conn, query);
  std::optional<PhraseMatches::Kept> kept;
  if (mark) {
    std::lock_guard hold(memo.mutex);
    for (auto& k : memo.kept)
      // A search ranks what one reading of its own window ranks; one that
      // only counts takes any.
      if (k.query == query && (k.window == window || window == 0)) {
        k.used = ++memo.tick;
        kept = k;
      }
  }
  // Reads past this many matches only to count them all.
  const int64_t at_most = word ? static_cast<int64_t>(std::max(window, count_window)) + 1 : kEveryMatch;
  Counted out;
  bool counted_all = true;
  if (kept && (kept->counted_all || word) && only_inserts_since(conn, kept->mark, *mark)) {
    const auto& before = *kept->matches;
    out.count = kept->count;
    out.matches = kept->matches;
    counted_all = kept->counted_all;
    const int64_t after = std::max(kept->mark.max_id, before.rows.empty() ? 0 : before.rows.back().id);
    if (mark->max_id > after) {
      Matches more;
      int64_t added = 0;
      const auto spelled = word ? terms_beginning(conn, *word) : std::nullopt;
      if (!read_newest(conn, query, after, kEveryId, nullptr, kept->window, at_most, lengths, added, more,
                       spelled ? &*spelled : nullptr, strict))
        return std::nullopt;
      out.count += added;
      counted_all = counted_all && added != at_most;
      if (!more.rows.empty()) {
        auto fresh = std::make_shared<Matches>();
        // The newest of the kept rows and the new ones, oldest first.
        const size_t keep = kept->window - std::min(kept->window, more.rows.size());
        const size_t from = before.rows.size() - std::min(keep, before.rows.size());
        fresh->rows.assign(before.rows.begin() + static_cast<ptrdiff_t>(from), before.rows.end());
        fresh->rows.insert(fresh->rows.end(), more.rows.begin(), more.rows.end());
        fresh->lengths_known = std::all_of(fresh->rows.begin(), fresh->rows.end(), [](const Match& r) { return r.length >= 0; });
        regroup(*fresh);
        out.matches = std::move(fresh);
      }
    }
    window = kept->window;
  } else {
    auto fresh = std::make_shared<Matches>();
    if (!read_newest(conn, query, std::numeric_limits<int64_t>::min(), kEveryId, nullptr, window, at_most, lengths,
                     out.count, *fresh, nullptr, strict))
      return std::nullopt;
    counted_all = out.count != at_most;
    regroup(*fresh);
    out.matches = std::move(fresh);
  }
  // The count kept is the floor the estimate starts from.
  const int64_t floor = out.count;
  if (!counted_all) {
    auto guessed = word ? estimate(conn, *word, floor - 1) : std::nullopt;
    if (!guessed) {
      // Too many words begin so: every match is counted after all.
      int64_t all = 0;
      Matches none;
      if (!read_newest(conn, query, std::numeric_limits<int64_t>::min(), kEveryId, nullptr, 0, kEveryMatch, lengths, all,
                       none, nullptr, strict))
        return std::nullopt;
      out.count = all;
      counted_all = true;
    } else {
      out.count = *guessed;
    }
  }
  if (!mark) return out;
  std::lock_guard hold(memo.mutex);
  std::erase_if(memo.kept, [&](const PhraseMatches::Kept& k) { return k.query == query && k.window == window; });
  if (out.count < kKeptAtLeast) return out;
  memo.kept.push_back({std::string(query), *mark, counted_all ? out.count : floor, counted_all, window, out.matches,
                       ++memo.tick});
  // Each holds at most its window of rows: the cache's size does not grow
  // with the number of searches.
  while (memo.kept.size() > kKeptPhrases) {
    auto oldest = std::min_element(memo.kept.begin(), memo.kept.end(),
                                   [](const auto& a, const auto& b) { return a.used < b.used; });
    memo.kept.erase(oldest);
  }
  return out;
}

struct Ranked {
  uint32_t at;  // place in the matches
  double score;
  int64_t ts;
};

// The best `want` matches whose events exist: best score first, among
// equal scores the newest event, then the index's order. Groups of equal
// score are taken best first, each wholly; a group larger than what is
// still wanted (tens of thousands of rows for a word in most events) is
// looked up by walking the time index from the newest event (a small
// group only as far as its lookups would cost).
std::vector<Ranked> rank_matches(sqlite3* conn, const Matches& m, double idf, double avgdl, size_t want) {
  std::vector<double> scores(m.groups.size());
  for (size_t g = 0; g < m.groups.size(); ++g)
    scores[g] = bm25(idf, static_cast<double>(m.groups[g].hits), static_cast<double>(m.groups[g].length), avgdl);
  std::vector<size_t> order(m.groups.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return scores[a] < scores[b] || (scores[a] == scores[b] && m.groups[a].members[0] < m.groups[b].members[0]);
  });
  std::vector<Ranked> chosen;
  std::vector<uint32_t> level;
  for (size_t at = 0, found = 0; at < order.size() && found < want;) {
    size_t end = at + 1;
    while (end < order.size() && scores[order[end]] == scores[order[at]]) ++end;
    level.clear();
    for (size_t g = at; g < end; ++g)
      level.insert(level.end(), m.groups[order[g]].members.begin(), m.groups[order[g]].members.end());
    if (end - at > 1) std::sort(level.begin(), level.end());
    const size_t need = want - found;
    std::vector<int64_t> ids;
    ids.reserve(level.size());
    for (uint32_t i : level) ids.push_back(m.rows[i].id);
    std::optional<std::unordered_map<int64_t, int64_t>> walked;
    if (level.size() > need)
      walked = newest_times(conn, ids, need,
                            level.size() > kLookupsAtMost ? std::numeric_limits<size_t>::max()
                                                          : kWalkedPerLookup * level.size());
    const auto times = walked ? std::move(*walked) : event_times(conn, ids);
    for (uint32_t i : level) {
      auto t = times.find(m.rows[i].id);
      if (t == times.end()) continue;
      chosen.push_back({i, scores[order[at]], t->second});
      ++found;
    }
    at = end;
  }
  std::sort(chosen.begin(), chosen.end(), [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.at < b.at;
  });
  if (chosen.size() > want) chosen.resize(want);
  return chosen;
}

// A phrase in at most this many events, within a period of more than
// kPeriodPerMatch events for each, has its matches' times looked up by id:
// a rare word in a month of a million events reads its few rows rather
// than the month's every time. A lookup lands on a page of its own where
// the period's times lie side by side in their index, so it pays only
// where the period is far larger than the matches.
constexpr int64_t kLookedUpAtMost = 2'000;
constexpr int64_t kPeriodPerMatch = 64;

// Every event of [from, to) with its time, from the time index; null when
// the period holds more than `at_most` events (kEveryMatch: no bound).
std::optional<std::unordered_map<int64_t, int64_t>> period_times(sqlite3* conn, std::pair<int64_t, int64_t> period,
                                                                 int64_t at_most) {
  auto st = sql::prepare_kept(conn, "SELECT id, ts_utc FROM events WHERE ts_utc >= ?1 AND ts_utc < ?2 LIMIT ?3");
  if (!st) return std::nullopt;
  st->bind(1, period.first);
  st->bind(2, period.second);
  st->bind(3, at_most == kEveryMatch ? kEveryMatch : at_most + 1);
  std::unordered_map<int64_t, int64_t> out;
  while (st->step() == SQLITE_ROW) out.emplace(st->int64(0), st->int64(1));
  if (at_most != kEveryMatch && static_cast<int64_t>(out.size()) > at_most) return std::nullopt;
  return out;
}

// The phrase's matches whose events fall in [from, to), with their times,
// looked up by id; null when the phrase has more than kLookedUpAtMost
// matches or the index refuses it.
std::optional<std::unordered_map<int64_t, int64_t>> match_times_between(sqlite3* conn, std::string_view query,
                                                                        std::pair<int64_t, int64_t> period) {
  auto st = sql::prepare_kept(conn, "SELECT rowid FROM events_fts WHERE events_fts MATCH ?1 LIMIT ?2");
  if (!st) return std::nullopt;
  st->bind(1, match_phrase(query));
  st->bind(2, kLookedUpAtMost + 1);
  std::vector<int64_t> ids;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) ids.push_back(st->int64(0));
  if (rc != SQLITE_DONE || static_cast<int64_t>(ids.size()) > kLookedUpAtMost) return std::nullopt;
  auto times = event_times(conn, ids);
  std::erase_if(times, [&](const auto& t) { return t.second < period.first || t.second >= period.second; });
  return times;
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
  if (api->xCreateFunction(api, kPhraseRank, nullptr, phrase_rank, nullptr) != SQLITE_OK)
    unrecoverable("failed to add a full-text function", sql::errmsg(conn));
}

TermSearch search_term(const Storage& store, std::string_view query, std::optional<std::pair<int64_t, int64_t>> period,
                       int64_t limit) {
  const auto want = static_cast<size_t>(clamp_limit(limit));
  const size_t window = ranked_window(want);
  auto dictionary = dict(store);
  ReadConn reader(store);
  sqlite3* conn = reader.conn();
  // Every read below sees one moment of the file, so kept matches are
  // checked against the same state the rest reads. Nothing is written: it
  // never needs releasing.
  sql::Savepoint snapshot(conn);
  TermSearch out;
  auto& in = store.inner();
  std::call_once(in.phrase_matches_once, [&] { in.phrase_matches = std::make_shared<PhraseMatches>(); });
  PhraseMatches& memo = *in.phrase_matches;
  const auto mark = write_mark(conn);
  const KnownLengths lengths(memo.lengths, conn, mark);
  if (surely_absent(conn, query)) return out;

  // The count of every match (of the whole index: what the rank's weight
  // of a word is made of; estimated for a word past the window) and, with
  // no period, the newest ones with their hits and lengths.
  const auto whole = phrase_matches(memo, conn, mark, lengths, query, period ? 0 : window, window, !period);
  // An index that refuses the query counts nothing.
  if (!whole) return out;
  const int64_t matched = whole->count;
  std::shared_ptr<const Matches> ranked = whole->matches;
  if (period) {
    // Within a period: the times of the events a pass keeps, then the index
    // read only between their lowest and highest ids.
    std::optional<std::unordered_map<int64_t, int64_t>> times;
    if (matched <= kLookedUpAtMost) {
      times = period_times(conn, *period, matched * kPeriodPerMatch);
      if (!times) times = match_times_between(conn, query, *period);
    }
    if (!times) times = period_times(conn, *period, kEveryMatch);
    if (!times || times->empty()) return out;
    std::pair<int64_t, int64_t> ids_in{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (const auto& [id, ts] : *times) ids_in = {std::min(ids_in.first, id), std::max(ids_in.second, id)};
    int64_t in_period = 0;
    auto read = std::make_shared<Matches>();
    if (!read_newest(conn, query, std::numeric_limits<int64_t>::min(), ids_in, &*times, window, kEveryMatch, lengths,
                     in_period, *read))
      return out;
    regroup(*read);
    out.count = in_period;
    ranked = std::move(read);
  } else {
    out.count = matched;
  }
  if (out.count == 0) return out;
  // Without every length, the engine's own ranking fails too: no hits.
  auto totals = index_totals(conn);
  if (!ranked->lengths_known || !totals) return out;

  double idf = std::log((static_cast<double>(totals->rows - matched) + 0.5) / (static_cast<double>(matched) + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  const double avgdl = static_cast<double>(totals->tokens) / static_cast<double>(totals->rows);
  std::vector<int64_t> ids;
  for (const Ranked& r : rank_matches(conn, *ranked, idf, avgdl, want)) ids.push_back(ranked->rows[r.at].id);
  std::vector<Event> found;
  events_by_ids_held(conn, ids, dictionary, found);
  std::unordered_map<int64_t, Event*> by_id;
  for (auto& e : found) by_id.emplace(e.id, &e);
  for (int64_t id : ids)
    if (auto it = by_id.find(id); it != by_id.end()) out.events.push_back(std::move(*it->second));
  return out;
}

int64_t count_matching_events_for_tests(const Storage& store, std::string_view query) {
  ReadConn reader(store);
  return count_query(reader.conn(), "SELECT COUNT(*) FROM events_fts WHERE events_fts MATCH ?1", query, std::nullopt);
}

int64_t count_matching_events_between_for_tests(const Storage& store, std::string_view query, int64_t from, int64_t to) {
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
  // The edit rows cost a step per letter for every term walked past.
  if (n < 3 || cps.size() > memory_search::kSuggestChars) return std::nullopt;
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
    const size_t dist = edit_distance(lower, text::to_lower(r.term));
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
  const std::string lower = to_utf8(code_points(text::to_lower(word)));
  // Where each character starts, so both halves are views of one text.
  std::vector<size_t> starts;
  for (size_t i = 0; i < lower.size();) {
    starts.push_back(i);
    text::decode_next(lower, i);
  }
  const size_t n = starts.size();
  if (n < 6 || n > memory_search::kSuggestChars) return std::nullopt;
  const std::string_view all(lower);
  ReadConn reader(store);
  const Vocab& vocab = vocab_of(reader.conn());
  for (size_t k = 3; k + 3 <= n; ++k) {
    const std::string_view left = all.substr(0, starts[k]), right = all.substr(starts[k]);
    if (!vocab_has_term(reader.conn(), vocab, left)) continue;
    if (vocab_has_term(reader.conn(), vocab, right)) return fmt::format("{} {}", left, right);
  }
  return std::nullopt;
}

}  // namespace storage
