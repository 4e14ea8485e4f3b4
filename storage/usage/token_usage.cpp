// Token counts per local day, engine and purpose.
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace storage {

Result<void> add_token_usage_full(const Storage& store, std::string_view day, std::string_view engine,
                                  std::string_view purpose, int64_t input_tokens, int64_t cached_tokens,
                                  int64_t written_tokens, int64_t output_tokens, int64_t calls) {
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
  auto failed = [](const std::string& error) -> Result<void> {
    return fail("failed to record token usage: {}", error);
  };
  if (!st) return failed(st.error());
  st->bind(1, day);
  st->bind(2, engine);
  st->bind(3, purpose);
  st->bind(4, input_tokens);
  st->bind(5, cached_tokens);
  st->bind(6, written_tokens);
  st->bind(7, output_tokens);
  st->bind(8, calls);
  if (auto r = st->run(); !r) return failed(r.error());
  return {};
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
    auto d = text_col(*st, 0), e = text_col(*st, 1), p = text_col(*st, 2);
    auto in = int_col(*st, 3), cached = int_col(*st, 4), out = int_col(*st, 5), calls = int_col(*st, 6),
         written = int_col(*st, 7);
    if (!d || !e || !p || !in || !cached || !out || !calls || !written) continue;
    rows.push_back({.day = std::move(*d),
                    .engine = std::move(*e),
                    .purpose = std::move(*p),
                    .input_tokens = *in,
                    .cached_tokens = *cached,
                    .written_tokens = *written,
                    .output_tokens = *out,
                    .calls = *calls});
  }
  return rows;
}

}  // namespace storage
