#include "storage/model_answers.h"

#include "core/db_lock.h"
#include "core/log.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

int64_t clear_model_answers(const Storage& db) {
  auto guard = db_lock::lock(db.db());
  if (auto r = sql::exec(guard.conn(), "DELETE FROM model_answers"); !r) {
    vlog::info("storage", "model answers not cleared: {}", r.error());
    return 0;
  }
  return sqlite3_changes(guard.conn());
}

}  // namespace storage
