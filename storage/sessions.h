#pragma once
// The sessions table: one row per stretch of one kind of activity (a chat
// with Nimbo, a spoken conversation, a stretch of observed work), and the
// chat list read from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace storage {

class Storage;

// One chat of the chat list; updated_at is the session's end, or its start
// when it was never closed.
struct ChatSummary {
  std::string id;
  std::string title;
  int64_t started_at = 0;
  int64_t updated_at = 0;
};
// {"id", "title", "started_at", "updated_at"} in that order.
nlohmann::ordered_json to_json(const ChatSummary& chat);

// Inserts an open session titled "{source app} session" with status
// "assisted"; its new id, or none when the row could not be written.
std::optional<std::string> open_session(const Storage& db, std::string_view source_app, std::string_view kind,
                                        int64_t started_at);
// These change nothing when no session has the id; a failed write is
// dropped.
void touch_session_app(const Storage& db, std::string_view id, std::string_view source_app);
void close_session(const Storage& db, std::string_view id, int64_t ended_at);
void update_session_title(const Storage& db, std::string_view id, std::string_view title);

// Chats with at least one turn, most recently active first, at most limit.
// A failed read gives an empty list.
std::vector<ChatSummary> list_chats(const Storage& db, int64_t limit);
// Deletes a session of kind "chat" with its turns, both or neither; false
// when the id is not a chat (or the delete failed).
bool delete_chat(const Storage& db, std::string_view id);

}  // namespace storage
