#pragma once
// The session store: sessions and the chat list, voice turns and stored
// model answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "core/speed.h"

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

// Voice turns: (turn time in epoch ms, wait in ms) for turns in [from, until).
// Reads never fail: an engine error reads as no turns.
std::vector<std::pair<int64_t, int64_t>> voice_reply_waits(const Storage& store, int64_t from_ms, int64_t until_ms);

// Sessions. open_session inserts an open session
// titled "{source app} session" with status "assisted" and answers its new
// id, or none when the row could not be written; the updates change
// nothing for an unknown id and drop a failed write.
std::optional<std::string> open_session(const Storage& store, std::string_view source_app, std::string_view kind,
                                        int64_t started_at);
void close_session(const Storage& store, std::string_view id, int64_t ended_at);
void update_session_title(const Storage& store, std::string_view id, std::string_view title);
// Records the app a session was last seen in; a failed write throws
// StorageError ("failed to update session source_app: ...").
void touch_session_app(const Storage& store, std::string_view id, std::string_view source_app);
// The first five captured texts with ts_utc in [from, to], oldest first,
// each cut to 1500 characters; a failed query throws StorageError.
std::vector<std::string> get_session_content_sample(const Storage& store, int64_t from, int64_t to);
// Chats with at least one turn, most recently active first, at most
// limit; a failed read gives an empty list.
std::vector<ChatSummary> list_chats(const Storage& store, int64_t limit);
// Deletes a session of kind "chat" with its turns, both or neither; false
// when the id is not a chat (or the delete failed).
bool delete_chat(const Storage& store, std::string_view id);

// Deletes every stored model answer; how many rows went (0 when the delete
// failed).
int64_t clear_model_answers(const Storage& store);

}  // namespace storage

namespace speed {

// The report for the assistant: log files plus the voice turns of the store.
std::string report(const storage::Storage& store, int64_t now_ms);

}  // namespace speed
