#pragma once
// Pieces shared by the conversation store's sources: time distances that
// cannot overflow and the mapping of a message row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/conversations/conversations.h"
#include "storage/sql.h"

namespace storage::conversations_detail {

// Whether two times are at most `limit` ms apart.
bool within(int64_t a, int64_t b, int64_t limit);

// The eight columns of a Message, in mapping order.
inline constexpr const char* kMessageColumns =
    "SELECT id, conversation_id, sender, direction, text, ts_utc, source_event_id, reply_to_text FROM messages ";
// One row of kMessageColumns; none when it cannot be read.
std::optional<Message> read_message(const sql::Stmt& st);

}  // namespace storage::conversations_detail
