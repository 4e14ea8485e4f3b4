// The redaction records grouped by kind, for the privacy report.
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<RedactionGroup> Storage::redaction_summary(int64_t since) const {
  std::vector<RedactionGroup> out;
  auto guard = db_lock::lock(db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT label, COUNT(*) AS n, MAX(created_at) AS last, COUNT(DISTINCT app_name) AS apps "
                         "FROM redactions WHERE created_at >= ?1 GROUP BY label ORDER BY n DESC");
  if (!st) return out;
  st->bind(1, since);
  while (st->step() == SQLITE_ROW) {
    auto label = st->text(0);
    if (!label || sqlite3_column_type(st->raw(), 2) != SQLITE_INTEGER) continue;
    out.push_back(RedactionGroup{std::move(*label), st->int64(1), st->int64(2), st->int64(3)});
  }
  return out;
}

}  // namespace storage
