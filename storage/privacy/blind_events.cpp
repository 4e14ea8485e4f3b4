// Blind events: the moments the privacy guard looked away.
#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "storage/privacy/privacy.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

int64_t now_since_epoch_ms() {
  int64_t now = vclock::get().now_ms();
  if (now < 0) throw StorageError("system clock before UNIX epoch");
  return now;
}

}  // namespace

void record_blind_event(const Storage& store, std::string_view trigger_type, std::string_view detail) {
  auto guard = db_lock::lock(store.db());
  int64_t now = now_since_epoch_ms();
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO blind_events (trigger_type, detail, created_at) VALUES (?1, ?2, ?3)");
  if (!st) throw StorageError(fmt::format("failed to record blind event: {}", st.error()));
  st->bind(1, trigger_type);
  st->bind(2, detail);
  st->bind(3, now);
  if (auto r = st->run(); !r) throw StorageError(fmt::format("failed to record blind event: {}", r.error()));
}

std::vector<BlindEvent> list_blind_events(const Storage& store, int64_t limit) {
  std::vector<BlindEvent> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT trigger_type, detail, created_at FROM blind_events ORDER BY created_at DESC LIMIT ?1");
  if (!st) throw StorageError(fmt::format("failed to prepare blind_events query: {}", st.error()));
  if (st->bind(1, limit) != SQLITE_OK) throw StorageError(fmt::format("failed to query blind_events: {}", st->error()));
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto trigger = st->text(0);
    auto detail = st->text(1);
    if (!trigger || !detail || sqlite3_column_type(st->raw(), 2) != SQLITE_INTEGER) continue;
    out.push_back(BlindEvent{std::move(*trigger), std::move(*detail), st->int64(2)});
  }
  if (rc != SQLITE_DONE) throw StorageError(fmt::format("failed to query blind_events: {}", st->error()));
  return out;
}

nlohmann::ordered_json blind_event_json(const BlindEvent& e) {
  return {{"trigger_type", e.trigger_type}, {"detail", e.detail}, {"created_at", e.created_at}};
}

nlohmann::ordered_json blind_events_json(const std::vector<BlindEvent>& events) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : events) arr.push_back(blind_event_json(e));
  return arr;
}

}  // namespace storage
