// Usage marks: one row per moment of a kind the dashboard counts
// ("privacy_lookaway", "paused", ...).
#include <fmt/format.h>

#include "core/clock.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

void mark_usage(const Storage& store, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "INSERT INTO usage_marks (kind, at) VALUES (?1, ?2)");
  if (!st) throw StorageError(fmt::format("failed to add usage mark: {}", st.error()));
  st->bind(1, kind);
  st->bind(2, vclock::get().now_ms());
  if (auto r = st->run(); !r) throw StorageError(fmt::format("failed to add usage mark: {}", r.error()));
}

}  // namespace storage
