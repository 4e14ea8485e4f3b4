#pragma once
// A large store of captured events written fast: made-up texts from a Zipf
// vocabulary, times spread over three years, every row through the
// schema's own triggers (word index, word counts) in one transaction.
// For the fixtures and benchmarks that need a heavy user's memory.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "tests/support/word_corpus.h"

namespace testsupport {

// Adds `events` events ending at `now_ms`; returns the largest id written.
// With `max_chars`, no text is longer (cut at a word's end).
inline int64_t seed_events(const storage::Storage& store, size_t events, int64_t now_ms, uint64_t seed = 42,
                           size_t max_chars = 0) {
  constexpr int64_t kSpanMs = 3LL * 365 * 86'400'000;
  static const Zipf zipf(20'000, 1.07);
  Rng rng{seed};
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (!storage::sql::exec(conn, "BEGIN")) throw std::runtime_error("seed: BEGIN failed");
  auto st = storage::sql::prepare(conn,
                                  "INSERT INTO events (ts_utc, app_name, window_title, source_type, content, "
                                  "content_hash, char_count, redaction_count, simhash, salience_score, "
                                  "recapture_count) VALUES (?1, ?2, ?3, 'ax', ?4, ?5, ?6, 0, 0, 0.5, 1)");
  if (!st) throw std::runtime_error("seed: " + st.error());
  static const char* apps[] = {"Slack", "Mail", "Editor", "Firefox", "Terminal"};
  std::string text;
  for (size_t i = 0; i < events; ++i) {
    text.clear();
    const size_t n = 20 + rng.next() % 40;
    for (size_t k = 0; k < n; ++k) {
      if (k) text += ' ';
      text += syllable_word(zipf.draw(rng));
    }
    if (max_chars && text.size() > max_chars) {
      text.resize(max_chars);
      if (auto space = text.rfind(' '); space != std::string::npos) text.resize(space);
    }
    const int64_t ts = now_ms - kSpanMs + static_cast<int64_t>(i * (kSpanMs / std::max<size_t>(events, 1)));
    st->bind(1, ts);
    st->bind(2, std::string_view(apps[i % 5]));
    st->bind(3, std::string_view(fmt::format("Window {}", i % 301)));
    st->bind(4, std::string_view(text));
    st->bind(5, std::string_view(fmt::format("seed{:016x}", i)));
    st->bind(6, static_cast<int64_t>(text.size()));
    if (st->step() != SQLITE_DONE) throw std::runtime_error(std::string("seed: insert failed: ") + sqlite3_errmsg(conn));
    sqlite3_reset(st->raw());
  }
  st = {};
  if (!storage::sql::exec(conn, "COMMIT")) throw std::runtime_error("seed: COMMIT failed");
  return sqlite3_last_insert_rowid(conn);
}

}  // namespace testsupport
