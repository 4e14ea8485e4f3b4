#pragma once
// The session store: sessions and the chat list, usage marks and token
// counts, the dashboard's daily figures, voice turns and stored model
// answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "core/speed.h"

namespace storage {

class Storage;

// Token counts of one day, engine and purpose.
struct TokenUsageRow {
  std::string day, engine, purpose;
  int64_t input_tokens = 0, cached_tokens = 0, output_tokens = 0, calls = 0, written_tokens = 0;
};

// One chat of the chat list; updated_at is the session's end, or its start
// when it was never closed.
struct ChatSummary {
  std::string id;
  std::string title;
  int64_t started_at = 0;
  int64_t updated_at = 0;
};

// The local calendar day of an instant, "YYYY-MM-DD".
std::string local_day(int64_t epoch_ms);

// Token usage per day, engine and purpose: the counts are added to the
// row's (a failure throws StorageError "failed to record token usage").
void add_token_usage_full(const Storage& store, std::string_view day, std::string_view engine, std::string_view purpose,
                          int64_t input_tokens, int64_t cached_tokens, int64_t written_tokens,
                          int64_t output_tokens, int64_t calls);
std::vector<TokenUsageRow> token_usage_since(const Storage& store, std::string_view day);

// Voice turns: (turn time in epoch ms, wait in ms) for turns in [from, until).
// Reads never fail: an engine error reads as no turns.
std::vector<std::pair<int64_t, int64_t>> voice_reply_waits(const Storage& store, int64_t from_ms, int64_t until_ms);

// Usage marks ("privacy_lookaway", "paused", ...). A failed write throws.
void mark_usage(const Storage& store, std::string_view kind);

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
// Adds a finished session's minutes (fractions kept) to the daily figures
// of the local day it started on, in total and under its kind. Never
// fails: a lost write leaves that figure out.
void roll_up_session_into_daily_stats(const Storage& store, std::string_view kind, int64_t started_at, int64_t ended_at);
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
