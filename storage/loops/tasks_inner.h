#pragma once
// Shared pieces of the loop store's sources: the clock, strict column
// reads, the loop row mapping, savepoints and failure helpers.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/clock.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage::tasks_detail {

// Now in epoch ms; a clock before 1970 stops the call.
inline int64_t now_ms() {
  int64_t now = vclock::get().now_ms();
  if (now < 0) throw StorageError("system clock before UNIX epoch");
  return now;
}

// Stops the calling operation with its fixed message and the engine's error.
[[noreturn]] inline void abort_call(std::string_view message, std::string_view error) {
  throw StorageError(fmt::format("{}: {}", message, error));
}

// Prepares one statement; one that cannot be prepared stops the call.
inline sql::Stmt prepare_or_abort(sqlite3* conn, std::string_view text, std::string_view message) {
  auto st = sql::prepare(conn, text);
  if (!st) abort_call(message, st.error());
  return std::move(*st);
}

// Runs a prepared statement to its end; a failure stops the call.
inline void run_or_abort(sql::Stmt& st, std::string_view message) {
  if (auto r = st.run(); !r) abort_call(message, r.error());
}

// Optional binds and strict column reads are the storage-wide ones.
using storage::bind_opt;
using storage::RowReader;

// The 27 columns every whole-loop read selects, in mapping order.
inline constexpr const char* kTaskColumns =
    "SELECT id, description, source_app_name, source_window_title, source_snippet, deadline_ts, deadline_label, "
    "status, confidence, reasoning, created_at, snoozed_until, last_reminded_at, reminder_count, completed_by, "
    "completion_evidence, kind, contact, completed_at, source_line, dismissal_classification, dismissal_reasoning, "
    "source_site, completion_understanding, continues_task_id, also_needs_reply, is_dev";

// One row of kTaskColumns as a loop; nothing when the row cannot be mapped.
std::optional<Task> map_task_row(const sql::Stmt& st);

// Steps through a prepared whole-loop read, skipping unmappable rows and
// rows the engine fails to step to; a statement that cannot be started
// stops the call with query_message.
std::vector<Task> collect_tasks(sql::Stmt& st, std::string_view query_message);

// A new loop's person (when it has one) and its "commitment_opened" log
// entry; a failure of either is ignored.
void record_opening(sqlite3* conn, std::string_view id, const std::optional<std::string>& person,
                    std::string_view description);

// A SAVEPOINT that rolls back unless released: the rows of one operation
// land together or not at all.
class Savepoint {
 public:
  Savepoint(sqlite3* conn, std::string_view failure_message);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  // Releases the savepoint; a failure rolls back and stops the call.
  void release();

 private:
  sqlite3* conn_;
  std::string message_;
  bool open_ = false;
};

// Content-word overlap: the larger of the two shares of common words (0
// for a share whose set is empty).
double word_overlap(const std::set<std::string>& a, const std::set<std::string>& b);
size_t common_words(const std::set<std::string>& a, const std::set<std::string>& b);

// Equal byte for byte with A-Z folded to a-z.
inline bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The first 300 characters of a message, as snippets and evidence keep it.
std::string snippet300(std::string_view text);

// Writes a commitment-log entry for a loop, naming its person and description.
inline void log_task_event(sqlite3* conn, std::string_view kind, std::string_view task_id) {
  auto [person, description] = person_for_task(conn, task_id);
  log_commitment_event(conn, kind, task_id, person, description);
}

}  // namespace storage::tasks_detail
