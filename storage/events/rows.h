#pragma once
// Shared pieces of the event store sources: the event column list, reading
// rows into events and restoring compressed text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db_lock.h"
#include "core/result.h"
#include "storage/events/events.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

// Every reader of events selects exactly these columns, in this order.
inline constexpr const char* kEventColumns =
    "id, ts_utc, app_name, bundle_id, window_title, source_type, content, char_count, redaction_count, "
    "salience_score, recapture_count, content_z";
inline constexpr const char* kEventColumnsE =
    "e.id, e.ts_utc, e.app_name, e.bundle_id, e.window_title, e.source_type, e.content, e.char_count, "
    "e.redaction_count, e.salience_score, e.recapture_count, e.content_z";

// Decompressed text is never longer than this (twice the largest stored
// text).
inline constexpr size_t kMaxInflatedBytes = 131'072;

// Reads one row of the event column list; an error for a row whose columns
// do not hold their types.
Result<Event> row_to_event(const sql::Stmt& row, std::optional<std::string_view> dictionary);

// Steps through a statement selecting the event column list, skipping rows
// that cannot be read. Returns the last step code (SQLITE_DONE when the
// statement ran to its end).
int collect_events(sql::Stmt& stmt, std::optional<std::string_view> dictionary, std::vector<Event>& out);

// The listed events (in the engine's order, missing ones left out), on the
// connection the caller holds.
void events_by_ids_held(sqlite3* conn, std::span<const int64_t> ids, std::optional<std::string_view> dictionary,
                        std::vector<Event>& out);

// Puts the text of the listed compressed events back in `content`, on the
// connection the caller holds. Failures are ignored.
void restore_event_content(sqlite3* conn, std::span<const int64_t> ids,
                           std::optional<std::string_view> dictionary);

}  // namespace storage
