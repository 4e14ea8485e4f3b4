#pragma once
// The conversation store's text tests: generic chat labels, attachment
// placeholders and the comparable form of quoted lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace storage {

class Storage;

// A chat app's generic label shown in place of a conversation's name.
bool is_bare_message_label(std::string_view text);

// Only an attachment placeholder ("Photo", "Your view once video").
bool is_media_placeholder(std::string_view text);

// A quoted line as compared with message texts: speaker label, quotes and
// ellipses stripped, white space collapsed, lower-cased.
std::string comparable_text(std::string_view line);

}  // namespace storage

namespace storage::held {

// On a held connection: whether a conversation of that app with that title
// is marked as a group.
bool thread_group_flag(sqlite3* conn, std::string_view app_name, std::string_view title);

struct MessageRow {
  int64_t id = 0;
  std::optional<int64_t> source_event_id;
  std::optional<std::string> sender;
  std::string text;
  int64_t ts_utc = 0;
};
// On a held connection: the messages of a conversation, in no particular
// order.
std::vector<MessageRow> conversation_message_rows(sqlite3* conn, std::string_view conversation_id);

}  // namespace storage::held
