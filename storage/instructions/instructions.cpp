// The user's standing instructions.
#include <fmt/format.h>

#include "core/clock.h"
#include "core/uuid.h"
#include "storage/instructions/instructions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

Instruction add_instruction(const Storage& store, std::string_view kind, std::string_view text) {
  Instruction ins{uuid::v4(), std::string(kind), std::string(text), vclock::get().now_ms()};
  if (ins.created_at < 0) throw StorageError("system clock before UNIX epoch");
  auto guard = db_lock::lock(store.db());
  auto stmt = sql::prepare(guard.conn(),
                           "INSERT INTO user_instructions (id, kind, text, active, created_at)\n"
                           "             VALUES (?1, ?2, ?3, 1, ?4)");
  if (!stmt) unrecoverable("failed to insert instruction", stmt.error());
  stmt->bind(1, ins.id);
  stmt->bind(2, ins.kind);
  stmt->bind(3, ins.text);
  stmt->bind(4, ins.created_at);
  if (auto r = stmt->run(); !r) unrecoverable("failed to insert instruction", r.error());
  return ins;
}

std::vector<Instruction> list_instructions(const Storage& store, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  auto stmt = sql::prepare(guard.conn(),
                           "SELECT id, kind, text, created_at FROM user_instructions\n"
                           "             WHERE kind = ?1 AND active = 1 ORDER BY created_at ASC");
  if (!stmt) unrecoverable("failed to prepare instructions query", stmt.error());
  stmt->bind(1, kind);
  std::vector<Instruction> out;
  int rc;
  while ((rc = stmt->step()) == SQLITE_ROW) {
    auto id = stmt->text(0);
    auto k = stmt->text(1);
    auto t = stmt->text(2);
    if (!id || !k || !t || sqlite3_column_type(stmt->raw(), 3) != SQLITE_INTEGER) continue;  // unreadable row
    out.push_back({*id, *k, *t, stmt->int64(3)});
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query instructions", stmt->error());
  return out;
}

void remove_instruction(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto stmt = sql::prepare(guard.conn(), "DELETE FROM user_instructions WHERE id = ?1");
  if (!stmt) unrecoverable("failed to delete instruction", stmt.error());
  stmt->bind(1, id);
  if (auto r = stmt->run(); !r) unrecoverable("failed to delete instruction", r.error());
}

}  // namespace storage
