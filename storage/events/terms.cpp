// The count of events holding each word of the full-text index, kept beside
// it. The index's own vocabulary counts a word's events by walking its whole
// list of rows at every read, which made spelling suggestions slow at size;
// this table holds the same counts, kept up by triggers on events that read
// the words through the index's own tokenizer. Those triggers are temporary,
// on the program's own connection only: the file never names the function,
// so any SQLCipher shell can still write events (the schema then sees the
// counts fall behind and counts again at the next opening).
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "core/fatal.h"
#include "core/log.h"
#include "storage/sql.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

// The index keeps at most this many bytes of a token.
constexpr int kMaxTokenBytes = 32768;

struct Tokenizer {
  fts5_tokenizer calls{};
  Fts5Tokenizer* made = nullptr;
};

void drop_tokenizer(void* p) {
  auto* t = static_cast<Tokenizer*>(p);
  if (t->made) t->calls.xDelete(t->made);
  delete t;
}

int take_token(void* into, int, const char* token, int bytes, int, int) {
  auto* terms = static_cast<std::vector<std::string>*>(into);
  if (bytes > kMaxTokenBytes) bytes = kMaxTokenBytes;
  terms->emplace_back(token, static_cast<size_t>(bytes));
  return SQLITE_OK;
}

// A JSON string whose bytes are the token's own: a token cut at the size
// limit may end inside a character, and replacing it would change the word.
void append_json_string(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// quillet_event_terms(content, app_name, window_title): the distinct words
// the index stores for one row, as a JSON array.
void event_terms(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* t = static_cast<Tokenizer*>(sqlite3_user_data(ctx));
  std::vector<std::string> terms;
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    const int bytes = sqlite3_value_bytes(argv[i]);
    if (!text) continue;
    if (int rc = t->calls.xTokenize(t->made, &terms, FTS5_TOKENIZE_DOCUMENT, text, bytes, take_token);
        rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, terms[i]);
  }
  out.push_back(']');
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The same rows and the same condition on updates as the index's own
// triggers (an update that leaves the words alone changes no count). Each
// adds one to `counted` in the statement where the file's own trigger adds
// one to `writes`, so the two stay equal through every write and every
// rollback on this connection.
constexpr const char* kCountTriggers = R"(
CREATE TEMP TRIGGER IF NOT EXISTS event_terms_count_ai AFTER INSERT ON main.events BEGIN
  INSERT INTO event_terms (term, docs)
  SELECT value, 1 FROM json_each(quillet_event_terms(new.content, new.app_name, new.window_title)) WHERE true
  ON CONFLICT(term) DO UPDATE SET docs = docs + 1;
  UPDATE event_terms_writes SET counted = counted + 1;
END;
CREATE TEMP TRIGGER IF NOT EXISTS event_terms_count_ad AFTER DELETE ON main.events BEGIN
  UPDATE event_terms SET docs = docs - 1
  WHERE term IN (SELECT value FROM json_each(quillet_event_terms(old.content, old.app_name, old.window_title)));
  DELETE FROM event_terms WHERE docs <= 0
  AND term IN (SELECT value FROM json_each(quillet_event_terms(old.content, old.app_name, old.window_title)));
  UPDATE event_terms_writes SET counted = counted + 1;
END;
CREATE TEMP TRIGGER IF NOT EXISTS event_terms_count_au AFTER UPDATE OF content, app_name, window_title ON main.events
WHEN new.content_z IS NULL AND old.content_z IS NULL BEGIN
  UPDATE event_terms SET docs = docs - 1
  WHERE term IN (SELECT value FROM json_each(quillet_event_terms(old.content, old.app_name, old.window_title)));
  INSERT INTO event_terms (term, docs)
  SELECT value, 1 FROM json_each(quillet_event_terms(new.content, new.app_name, new.window_title)) WHERE true
  ON CONFLICT(term) DO UPDATE SET docs = docs + 1;
  DELETE FROM event_terms WHERE docs <= 0
  AND term IN (SELECT value FROM json_each(quillet_event_terms(old.content, old.app_name, old.window_title)));
  UPDATE event_terms_writes SET counted = counted + 1;
END;
)";

}  // namespace

fts5_api* fts5_of(sqlite3* conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    unrecoverable("failed to reach the full-text engine", sql::errmsg(conn));
  }
  sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(raw);
  sqlite3_finalize(raw);
  if (!api) unrecoverable("failed to reach the full-text engine", sql::errmsg(conn));
  return api;
}

namespace {

// The same tokenizer and options as the index's; null when the engine has
// none to give.
Tokenizer* index_tokenizer(sqlite3* conn) {
  fts5_api* api = fts5_of(conn);
  auto* t = new Tokenizer;
  void* maker = nullptr;
  const char* args[] = {"remove_diacritics", "2"};
  if (api->xFindTokenizer(api, "unicode61", &maker, &t->calls) != SQLITE_OK ||
      t->calls.xCreate(maker, args, 2, &t->made) != SQLITE_OK) {
    delete t;
    return nullptr;
  }
  return t;
}

}  // namespace

std::optional<std::vector<std::string>> index_tokens(sqlite3* conn, std::string_view text) {
  std::unique_ptr<Tokenizer, void (*)(void*)> t(index_tokenizer(conn), drop_tokenizer);
  if (!t) return std::nullopt;
  std::vector<std::string> tokens;
  if (t->calls.xTokenize(t->made, &tokens, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
                         take_token) != SQLITE_OK)
    return std::nullopt;
  return tokens;
}

void register_event_terms(sqlite3* conn) {
  auto* t = index_tokenizer(conn);
  if (!t) unrecoverable("failed to reach the full-text tokenizer", sql::errmsg(conn));
  if (sqlite3_create_function_v2(conn, "quillet_event_terms", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, t, event_terms,
                                 nullptr, nullptr, drop_tokenizer) != SQLITE_OK)
    unrecoverable("failed to add a full-text function", sql::errmsg(conn));
}

Result<void> count_event_terms_here(sqlite3* conn) { return sql::exec(conn, kCountTriggers); }

namespace {

// The recount after writes from outside: the last word counted so far, kept
// in the settings until the counts are whole (words sort as the index sorts
// them, byte by byte). Each slice counts this many words, or as many as
// this time allows, under a hold of its own.
constexpr const char* kRecountAfter = "SELECT value FROM settings WHERE key = 'event_terms_recount_after'";
constexpr size_t kRecountWords = 2'000;
constexpr int64_t kRecountSliceNs = 40'000'000;

}  // namespace

bool event_terms_recount_pending(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), kRecountAfter);
  return st && st->step() == SQLITE_ROW;
}

namespace {

// One stretch of the index's vocabulary as one snapshot of the file saw it:
// the mark it began after, the count of writes to events it saw, and the
// words with their counts. `done` when no recount is pending.
struct RecountSlice {
  bool done = false;
  bool failed = false;
  std::string after;
  int64_t writes = -1;
  std::vector<std::pair<std::string, int64_t>> counted;
  bool whole = false;
};

// Read inside the caller's transaction, so the writes seen and the words
// agree.
RecountSlice read_recount_slice(sqlite3* conn, const vclock::Clock& clock) {
  RecountSlice out;
  {
    auto after_st = sql::prepare(conn, kRecountAfter);
    if (!after_st) {
      out.failed = true;
      return out;
    }
    if (after_st->step() != SQLITE_ROW) {
      out.done = true;
      return out;
    }
    out.after = after_st->text(0).value_or("");
  }
  auto writes = sql::prepare(conn, "SELECT writes FROM event_terms_writes WHERE id = 1");
  if (!writes || writes->step() != SQLITE_ROW) {
    out.failed = true;
    return out;
  }
  out.writes = writes->int64(0);
  writes = {};
  // The index's own vocabulary, in its order, from the word after the last
  // one counted.
  auto vocab = sql::prepare(conn, "SELECT term, doc FROM events_fts_vocab WHERE term > ?1");
  if (!vocab || vocab->bind(1, std::string_view(out.after)) != SQLITE_OK) {
    out.failed = true;
    return out;
  }
  const int64_t until = clock.mono_ns() + kRecountSliceNs;
  for (;;) {
    // The clock is read at every word: one common word's count reads its
    // whole list of events (milliseconds at a million).
    if (out.counted.size() >= kRecountWords || (!out.counted.empty() && clock.mono_ns() >= until)) break;
    const int rc = vocab->step();
    if (rc == SQLITE_DONE) {
      out.whole = true;
      break;
    }
    if (rc != SQLITE_ROW) {
      out.failed = true;
      return out;
    }
    std::string term = vocab->text(0).value_or("");
    if (term <= out.after) continue;
    out.counted.emplace_back(std::move(term), vocab->int64(1));
  }
  return out;
}

// Whether the file still stands where `slice` saw it: the same mark, and no
// write to events since (a write would have moved some of its counts).
bool slice_still_current(sqlite3* conn, const RecountSlice& slice) {
  auto st = sql::prepare(conn,
                         "SELECT (SELECT value FROM settings WHERE key = 'event_terms_recount_after'), "
                         "(SELECT writes FROM event_terms_writes WHERE id = 1)");
  if (!st || st->step() != SQLITE_ROW) return false;
  const auto after = st->text(0);
  return after && *after == slice.after && st->int64(1) == slice.writes;
}

// Writes one slice's counts in place of what was kept of its stretch, and
// moves the mark on (or ends the recount); false when a step failed.
bool apply_recount_slice(sqlite3* conn, const RecountSlice& slice) {
  // The counts of this stretch of words replace what was kept of it; the
  // program's own triggers keep them from here on.
  auto drop = sql::prepare(conn, slice.whole ? "DELETE FROM event_terms WHERE term > ?1"
                                             : "DELETE FROM event_terms WHERE term > ?1 AND term <= ?2");
  if (!drop || drop->bind(1, std::string_view(slice.after)) != SQLITE_OK ||
      (!slice.whole && drop->bind(2, std::string_view(slice.counted.back().first)) != SQLITE_OK) || !drop->run())
    return false;
  auto put = sql::prepare(conn,
                          "INSERT INTO event_terms (term, docs) VALUES (?1, ?2) "
                          "ON CONFLICT(term) DO UPDATE SET docs = excluded.docs");
  if (!put) return false;
  for (const auto& [term, docs] : slice.counted) {
    if (docs <= 0) continue;
    sqlite3_reset(put->raw());
    put->bind(1, std::string_view(term));
    put->bind(2, docs);
    if (!put->run()) return false;
  }
  put = {};
  if (slice.whole)
    return sql::exec(conn,
                     "UPDATE event_terms_writes SET counted = writes WHERE id = 1; "
                     "DELETE FROM settings WHERE key = 'event_terms_recount_after'; "
                     "INSERT INTO settings (key, value) VALUES ('event_terms_counted_v1', 'true') "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value;")
        .has_value();
  auto keep = sql::prepare(conn, "UPDATE settings SET value = ?1 WHERE key = 'event_terms_recount_after'");
  return keep && keep->bind(1, std::string_view(slice.counted.back().first)) == SQLITE_OK && keep->run().has_value();
}

// A slice read beside the lock is read again this many times when a write
// to events lands between the read and the hold; then it is read under the
// hold, so steady writing cannot stall the recount.
constexpr int kRecountTriesBeside = 3;

}  // namespace

void recount_event_terms(const Storage& store) {
  const vclock::Clock& clock = vclock::get();
  int64_t words = 0;
  for (int slice_no = 0;; ++slice_no) {
    bool applied = false;
    for (int attempt = 0; attempt <= kRecountTriesBeside && !applied; ++attempt) {
      const bool beside = attempt < kRecountTriesBeside;
      RecountSlice slice;
      if (beside) {
        // Read beside the lock: the first stretch after a start reads the
        // index's pages cold, a quarter of a second at a million events.
        ReadConn reader(store);
        sql::Transaction snapshot(reader.conn());
        if (!snapshot.began()) return;
        slice = read_recount_slice(reader.conn(), clock);
        if (slice.failed || slice.done) return;
      }
      auto guard = db_lock::lock(store.db());
      sqlite3* conn = guard.conn();
      // Rolled back unless committed; it reads, then writes.
      sql::Transaction tx(conn, true);
      if (!tx.began()) return;
      if (!beside) {
        slice = read_recount_slice(conn, clock);
        if (slice.failed || slice.done) return;
      } else if (!slice_still_current(conn, slice)) {
        continue;
      }
      if (!apply_recount_slice(conn, slice) || !tx.commit()) return;
      applied = true;
      words += static_cast<int64_t>(slice.counted.size());
      if (slice.whole) {
        auto n = sql::query_text(conn, "SELECT count(*) FROM event_terms");
        vlog::info("storage", "event_terms: counted {} words again after writes to events from outside the program",
                   n && *n ? **n : "?");
        return;
      }
    }
    if (slice_no % 100 == 99) vlog::info("storage", "event_terms: {} words counted again so far", words);
    db_lock::make_way(store.db());
  }
}

bool event_terms_counted(sqlite3* conn) {
  auto st = sql::prepare_kept(conn, "SELECT 1 FROM settings WHERE key = 'event_terms_counted_v1' AND value = 'true'");
  return st && st->step() == SQLITE_ROW;
}

}  // namespace storage
