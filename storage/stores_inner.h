#pragma once
// Operations of the loop, people, conversation and session stores on a
// connection the caller already holds (inside the database lock, or before
// the handle is shared while the schema is brought up). The repairs call
// them; the locking methods of Storage wrap them.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage::sql {
class Stmt;
}

namespace storage::held {

// Runs one statement, dropping a failure; the number of rows changed (0 on
// failure).
int64_t run_ignoring(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind = {});
// The first column of every row as text; a failed selection gives none.
std::vector<std::string> column_texts(sqlite3* conn, std::string_view text,
                                      const std::function<void(sql::Stmt&)>& bind = {});
// The lines of a text split at line feeds (a text without one is one line).
std::vector<std::string_view> lines_of(std::string_view text);

// The label names a real other person (not the user, an app, a business or
// a placeholder).
bool counts_as_person(sqlite3* conn, std::string_view app_name, std::string_view label);

// Whether a conversation of that app with that title is marked as a group.
bool thread_group_flag(sqlite3* conn, std::string_view app_name, std::string_view title);

struct MessageRow {
  int64_t id = 0;
  std::optional<int64_t> source_event_id;
  std::optional<std::string> sender;
  std::string text;
  int64_t ts_utc = 0;
};
// The messages of a conversation, in no particular order.
std::vector<MessageRow> conversation_message_rows(sqlite3* conn, std::string_view conversation_id);

// Recounts a fact's observations over its value group and sets its
// confidence.
void recount_fact(sqlite3* conn, int64_t fact_id);

}  // namespace storage::held
