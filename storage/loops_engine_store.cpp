// Reads the loop engine needs from stores that have no reading of their own.
#include <sqlite3.h>

#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

std::optional<std::string> Storage::newest_open_session_id() const {
  auto guard = db_lock::lock(in_->db);
  auto st = sql::prepare(guard.conn(),
                         "SELECT id FROM sessions WHERE ended_at IS NULL ORDER BY started_at DESC, id DESC LIMIT 1");
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  return st->text(0);
}

}  // namespace storage
