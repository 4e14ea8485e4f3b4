// Token counts per local day, engine and purpose.
#include <time.h>

#include <fmt/format.h>

#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

std::string local_day(int64_t epoch_ms) {
  time_t secs = static_cast<time_t>(epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0));
  struct tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void add_token_usage_full(const Storage& store, std::string_view day, std::string_view engine, std::string_view purpose,
                                   int64_t input_tokens, int64_t cached_tokens, int64_t written_tokens,
                                   int64_t output_tokens, int64_t calls) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO token_usage (day, engine, purpose, input_tokens, cached_tokens, written_tokens, "
                         "output_tokens, calls)\n"
                         "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
                         "             ON CONFLICT(day, engine, purpose) DO UPDATE SET\n"
                         "                 input_tokens = input_tokens + excluded.input_tokens,\n"
                         "                 cached_tokens = cached_tokens + excluded.cached_tokens,\n"
                         "                 written_tokens = written_tokens + excluded.written_tokens,\n"
                         "                 output_tokens = output_tokens + excluded.output_tokens,\n"
                         "                 calls = calls + excluded.calls");
  if (!st) throw StorageError("failed to record token usage: " + st.error());
  st->bind(1, day);
  st->bind(2, engine);
  st->bind(3, purpose);
  st->bind(4, input_tokens);
  st->bind(5, cached_tokens);
  st->bind(6, written_tokens);
  st->bind(7, output_tokens);
  st->bind(8, calls);
  if (auto r = st->run(); !r) throw StorageError("failed to record token usage: " + r.error());
}

std::vector<TokenUsageRow> token_usage_since(const Storage& store, std::string_view day) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT day, engine, purpose, input_tokens, cached_tokens, output_tokens, calls, written_tokens "
                         "FROM token_usage WHERE day >= ?1");
  if (!st) throw StorageError("bad token_usage query: " + st.error());
  if (st->bind(1, day) != SQLITE_OK) throw StorageError("bad token_usage rows: " + st->error());
  std::vector<TokenUsageRow> rows;
  while (st->step() == SQLITE_ROW) {
    auto is_int = [&](int c) { return sqlite3_column_type(st->raw(), c) == SQLITE_INTEGER; };
    auto d = st->text(0), e = st->text(1), p = st->text(2);
    if (!d || !e || !p || !is_int(3) || !is_int(4) || !is_int(5) || !is_int(6) || !is_int(7)) continue;
    rows.push_back({*d, *e, *p, st->int64(3), st->int64(4), st->int64(5), st->int64(6), st->int64(7)});
  }
  return rows;
}

}  // namespace storage
