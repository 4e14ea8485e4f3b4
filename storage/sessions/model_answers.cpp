// The store of model answers kept for review.
#include "core/log.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

int64_t clear_model_answers(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  if (auto r = sql::exec(guard.conn(), "DELETE FROM model_answers"); !r) {
    vlog::info("storage", "model answers not cleared: {}", r.error());
    return 0;
  }
  return sqlite3_changes(guard.conn());
}

}  // namespace storage
