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

namespace conversations {

// Recognisers of messaging text: which mail or messaging app a window
// belongs to, inbox titles, acknowledgements, AI-assistant pages and
// business-like sender names.
// The text without U+200B..U+200F, U+202A..U+202E, U+2066..U+2069, U+FEFF.
std::string strip_invisible(std::string_view text);

// A title split at " - " where a part before the last holds an e-mail
// address and the following part's last word is "mail".
bool mail_address_title(std::string_view title);

// The app is a mail client, or the title names a web-mail service or inbox.
bool is_mail_app(std::string_view app, std::string_view title);

// The title is a messaging inbox ("(12) Inbox", "Messages"), not one chat.
bool is_inbox_title(std::string_view title);

// The display name of the messaging or web app an app name or window title
// names ("WhatsApp", "Gmail", "X", ...), or none.
std::optional<std::string> messaging_app_name(std::string_view name);

// A bare acknowledgement or short reaction ("ok", "got it", "theek hai").
bool is_acknowledgement(std::string_view text);

// The address is an AI assistant's chat page (X's assistant included).
bool is_assistant_chat_url(std::string_view url);

// The sender name reads as a business ("Acme Pvt Ltd", "HDFC Bank").
bool sender_reads_as_business(std::string_view name);

}  // namespace conversations
