// Usage marks: one row per moment of a kind the usage figures count
// ("privacy_lookaway", "snoozed", "screen:home", ...).
#include "core/log.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace storage {

void mark_usage(const Storage& store, std::string_view kind) {
  const int64_t now = now_ms_or_zero();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "INSERT INTO usage_marks (kind, at) VALUES (?1, ?2)");
  Result<void> written = st ? Result<void>{} : fail(st.error());
  if (st) {
    st->bind(1, kind);
    st->bind(2, now);
    written = st->run();
  }
  // A lost mark only makes one figure smaller; the caller's work goes on.
  if (!written) vlog::info("usage", "mark {} not saved: {}", kind, written.error());
}

}  // namespace storage
