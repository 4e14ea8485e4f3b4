#pragma once
// The conversation store: chat threads and their deduplicated messages,
// thread shape and the person behind a thread, the start-up merge of
// duplicate threads, message queries and digests, and the text tests of
// chat labels and titles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

struct sqlite3;

namespace storage {

class Storage;

// ---- Records ----

// One chat thread.
struct Conversation {
  std::string id;
  std::string app_name;
  std::string thread_key;
  std::string title;
  std::optional<std::string> url;
  int64_t message_count = 0;
  int64_t last_message_at = 0;
  std::optional<int64_t> last_opened_at;
};

// One stored message.
struct Message {
  int64_t id = 0;
  std::string conversation_id;
  std::optional<std::string> sender;
  std::string direction;
  std::string text;
  int64_t ts_utc = 0;
  std::optional<int64_t> source_event_id;
  std::optional<std::string> reply_to_text;
};

// A message that mentions the user; site is the web messaging app it was
// read in, when read in a browser.
struct Mention {
  int64_t id = 0;
  std::optional<std::string> sender;
  std::string text;
  int64_t ts_utc = 0;
  std::string conversation_title;
  std::string app_name;
  bool is_group = false;
  std::optional<std::string> site;
};

// A message flagged as mentioning the user, as the start-up re-check reads it.
struct FlaggedMention {
  int64_t id = 0;
  std::string text;
  std::string app_name;
  std::string conversation_title;
  bool filed_as_mail = false;  // the thread's mail mark
};

// One message as the conversation recogniser read it from the screen.
struct NewMessage {
  std::optional<std::string> sender;
  std::string direction;  // "incoming" or "outgoing"
  std::string text;
  int64_t ts_utc = 0;
  bool ts_is_real = false;  // the time was read from the message itself
  int64_t source_event_id = 0;
  bool mentions_me = false;
  std::optional<std::string> reply_to_text;
};

// The window pages' form of the records, fields in their fixed order.
nlohmann::ordered_json conversation_json(const Conversation& c);
nlohmann::ordered_json message_json(const Message& m);
nlohmann::ordered_json mention_json(const Mention& m);

// ---- Conversations and messages ----

// The 16-hex-digit SipHash-1-3 of a message: its trimmed lower-cased text,
// time, direction and trimmed lower-cased sender. A stored format.
std::string message_text_hash(std::string_view text, int64_t ts_utc, std::string_view direction,
                              std::optional<std::string_view> sender);

// Finds the thread by key (refreshing a non-empty title, a given url and
// updated_at) or creates it; its id. Fails with "failed to update
// conversation" / "failed to insert conversation".
Result<std::string> upsert_conversation(const Storage& store, std::string_view app_name, std::string_view thread_key,
                                        std::string_view title, std::optional<std::string_view> url, int64_t now);

// Stores one captured message unless it is a re-capture of a stored one
// (which it may upgrade with a real time or a reply text); true only when a
// row was added. A new incoming message's sender is linked to a person.
// Fails with "failed to reconcile message" / "failed to insert message".
Result<bool> insert_message_full(const Storage& store, std::string_view conversation_id, const NewMessage& message);

// The real time recorded for an earlier copy of a line, if any.
std::optional<int64_t> real_ts_for_message(const Storage& store, std::string_view conversation_id,
                                           std::string_view direction, std::optional<std::string_view> sender,
                                           std::string_view text);

// Recounts the thread's messages and raises last_message_at to the time.
Result<void> touch_conversation(const Storage& store, std::string_view conversation_id, int64_t ts);
Result<void> mark_conversation_opened(const Storage& store, std::string_view conversation_id, int64_t ts);

std::optional<Conversation> get_conversation(const Storage& store, std::string_view conversation_id);
// Oldest first (by time, then id).
Result<std::vector<Message>> get_conversation_messages(const Storage& store, std::string_view conversation_id);
// The newest `limit` messages of a thread with ts_utc > after, oldest first.
Result<std::vector<Message>> conversation_messages_after(const Storage& store, std::string_view conversation_id,
                                                         int64_t after, int64_t limit);
int64_t count_conversation_messages_after(const Storage& store, std::string_view conversation_id, int64_t after);
// Messages of every thread with that exact title with after < ts_utc <= until.
Result<std::vector<Message>> messages_for_thread_between(const Storage& store, std::string_view title, int64_t after,
                                                         int64_t until);
// Threads with counted messages, most recently active first.
Result<std::vector<Conversation>> list_conversations(const Storage& store, int64_t limit);
std::optional<int64_t> conversation_latest_ts(const Storage& store, std::string_view conversation_id);

// The loop-extraction watermark: 0 when unknown; it only ever rises.
int64_t get_conversation_extraction_ts(const Storage& store, std::string_view conversation_id);
Result<void> set_conversation_extraction_ts(const Storage& store, std::string_view conversation_id, int64_t ts);
// Threads holding messages newer than their watermark.
Result<std::vector<std::string>> conversations_with_pending_extraction(const Storage& store);

// ---- Thread shape ----

Result<void> set_conversation_is_group(const Storage& store, std::string_view conversation_id, bool is_group);
Result<void> set_conversation_is_business(const Storage& store, std::string_view conversation_id);
// Marks the thread as filed from a mail; the mark is never taken back.
Result<void> set_conversation_is_mail(const Storage& store, std::string_view conversation_id);
// Whether a thread of that app and exact title was filed as mail; false
// when none was or the lookup fails.
bool thread_filed_as_mail(const Storage& store, std::string_view app_name, std::string_view title);
// None when no thread matches or its shape is unknown.
std::optional<bool> thread_is_group(const Storage& store, std::string_view app_name, std::string_view title);
bool thread_is_business(const Storage& store, std::string_view app_name, std::string_view title);
bool thread_has_outgoing(const Storage& store, std::string_view app_name, std::string_view title);

// The most recently active thread of that app and exact title.
struct KnownThread {
  std::string id;
  std::optional<bool> is_group;
};
std::optional<KnownThread> known_thread(const Storage& store, std::string_view app_name, std::string_view title);

// Clears the group flag of threads whose incoming senders are all the
// person the title names; how many were cleared.
Result<int64_t> revalidate_group_flags(const Storage& store);

// The first word of a cleaned name without surrounding punctuation, when
// it has at least 3 characters.
std::optional<std::string> first_name_token(std::string_view name);

// ---- Duplicate threads ----

// Merges the threads of one app whose titles are equal once cleaned,
// canonicalises every thread and collapses duplicate message rows, all in
// one transaction; how many threads were merged away.
Result<int64_t> merge_duplicate_conversations(const Storage& store);

// ---- Message queries ----

// A thread quoted as "label: text" lines, oldest first.
struct ConversationDigest {
  std::string app_name;
  std::string title;
  std::string text;
};
// The newest `limit` messages; none for an unknown or empty thread.
std::optional<ConversationDigest> conversation_digest(const Storage& store, std::string_view conversation_id,
                                                      int64_t limit);
// The same with a "(7 Mar)" line before each new day.
std::optional<ConversationDigest> conversation_digest_dated(const Storage& store, std::string_view conversation_id,
                                                            int64_t limit);

// The user's own messages of 12 to 280 characters written in an app (or,
// when given, in a messaging app, web versions included), newest first.
std::vector<std::string> own_writing_samples(const Storage& store, std::string_view app_name,
                                             std::optional<std::string_view> messaging_app, int64_t limit);

struct OwnMessage {
  std::string text;
  std::string app_name;
};
// The user's messages since a time, newest first.
std::vector<OwnMessage> own_messages_since(const Storage& store, int64_t since, int64_t limit);
// The newest `limit` own messages of 12 to 280 characters of one thread,
// oldest first.
std::vector<std::string> own_messages_in_thread(const Storage& store, std::string_view app_name,
                                                std::string_view title, int64_t limit);

struct IncomingMessage {
  std::string app_name;
  std::string title;
  std::optional<std::string> sender;
  std::string text;
};
// Incoming messages containing any of the first five words, newest first.
std::vector<IncomingMessage> messages_matching(const Storage& store, const std::vector<std::string>& words,
                                               int64_t limit);
// Incoming messages, of one app when given (ASCII case ignored), newest first.
std::vector<IncomingMessage> recent_messages(const Storage& store, std::optional<std::string_view> app_name,
                                             int64_t limit);
// Messages linked to a person, both directions, newest first.
Result<std::vector<Message>> recent_messages_for_person(const Storage& store, std::string_view person_id,
                                                        int64_t limit);

struct TitledMessage {
  std::string title;
  std::optional<std::string> sender;
  std::string direction;
  std::string text;
  int64_t ts_utc = 0;
};
// Messages of threads whose title contains the text (8 characters or more),
// newest first.
std::vector<TitledMessage> thread_messages_titled(const Storage& store, std::string_view title, int64_t limit);

// Incoming messages that mention the user, newest first.
Result<std::vector<Mention>> list_mentions(const Storage& store, int64_t limit);
// Every message flagged as mentioning the user.
Result<std::vector<FlaggedMention>> flagged_mentions(const Storage& store);
Result<void> clear_message_mention(const Storage& store, int64_t message_id);
// Whether any message of the thread was read from the app itself rather
// than from a notification banner.
bool conversation_has_app_capture(const Storage& store, std::string_view conversation_id);

// ---- One-to-one message times ----

// One message of a one-to-one conversation: the other person's name (the
// display name of a person on one of its messages, else the title), the
// app, whether the user sent it, and when.
struct OneToOneMessage {
  std::string conversation_id, name, app;
  bool sent = false;
  int64_t at = 0;
};
// Messages with a real time at or after since, of conversations that are
// not groups, by conversation and then time; empty on any failure.
std::vector<OneToOneMessage> one_to_one_message_times(const Storage& store, int64_t since);

// ---- Text tests ----

// A chat app's generic label shown in place of a conversation's name.
bool is_bare_message_label(std::string_view text);

// Only an attachment placeholder ("Photo", "Your view once video").
bool is_media_placeholder(std::string_view text);

// A quoted line as compared with message texts: speaker label, quotes and
// ellipses stripped, white space collapsed, lower-cased.
std::string comparable_text(std::string_view line);

// ---- Conversations with one person ----

// A conversation as the channel finder reads it.
struct TitledConversation {
  std::string id;
  std::string app_name;
  std::string title;
  std::optional<std::string> url;
  bool is_group = false;  // false when the flag was never stored
  int64_t last_message_at = 0;
  bool filed_as_mail = false;  // the thread's mail mark
};

// One message with its conversation's app and title.
struct ConversationLine {
  std::string conversation_id;
  std::string app_name;
  std::string title;
  std::string direction;
  std::optional<std::string> sender;
  std::string text;
  int64_t ts_utc = 0;
};

// Of the 2,000 conversations with the newest last message, those whose
// title names the person (resolution::same_person), newest first.
std::vector<TitledConversation> conversations_titled(const Storage& store, std::string_view name);
// The newest `limit` messages of a conversation, newest first.
std::vector<ConversationLine> conversation_lines(const Storage& store, std::string_view conversation_id,
                                                 int64_t limit);

// A message the user sent: its row id and text.
struct SentMessage {
  int64_t id = 0;
  std::string text;
};
// What the user sent in an app's thread in the two hours after `moment`
// (own_messages_between under one lock hold).
std::vector<SentMessage> sent_in_thread_between(const Storage& store, int64_t moment, std::string_view app,
                                                std::string_view thread);

}  // namespace storage

namespace storage::held {

// On a held connection: whether a conversation of that app with that title
// (cleaned) is marked as a group.
bool thread_group_flag(sqlite3* conn, std::string_view app_name, std::string_view title);

struct MessageRow {
  int64_t id = 0;
  std::optional<int64_t> source_event_id;
  std::string sender;
  std::string text;
  int64_t ts_utc = 0;
};
// On a held connection: the messages of a conversation that have a sender,
// in no particular order.
std::vector<MessageRow> conversation_message_rows(sqlite3* conn, std::string_view conversation_id);

// On a held connection: the messages whose text holds the text (taken
// literally; ASCII letters in any case) sent in [from, to], with their
// conversation's app and title, newest first, at most limit.
std::vector<ConversationLine> lines_containing(sqlite3* conn, std::string_view text, int64_t from, int64_t to,
                                               int64_t limit);

// On a held connection: the person of a thread, by its contact label when
// usable, else by a title that reads as one person (never a group's). May
// create the person.
std::optional<std::string> person_for_thread(sqlite3* conn, std::string_view app_name,
                                             std::optional<std::string_view> contact,
                                             std::optional<std::string_view> title);

// On a held connection: the person of a one-to-one thread whose title has
// the same first name as the given name.
std::optional<std::string> person_for_conversation(sqlite3* conn, std::string_view name,
                                                   std::string_view conversation_id);

// On a held connection: at most 6 of the user's messages sent from `from`
// to `to` inclusive in conversations of the app (any letter case) titled
// the thread (any conversation of the app when the thread is empty), oldest
// first; empty on error.
std::vector<SentMessage> own_messages_between(sqlite3* conn, std::string_view app, std::string_view thread,
                                              int64_t from, int64_t to);
// On a held connection: the user's messages of 12 to 400 characters sent at
// or after `since`; 0 on error.
int64_t own_sample_count_since(sqlite3* conn, int64_t since);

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

// Whether a stored thread is mail: the capture filed it as mail (a window
// showed the message with its mail header, whatever app showed it), or its
// app or title is a mail client's (threads stored before the mark was kept
// carry none).
bool is_mail_thread(bool filed_as_mail, std::string_view app, std::string_view title);

// The title is a messaging inbox ("(12) Inbox", "Messages", "Mail -
// Evolution"), not one chat.
bool is_inbox_title(std::string_view title);

// The thread a Linux mail or chat app's window title names: the subject of
// "Subject - Mozilla Thunderbird", the room of "Element | Room"; none for
// other titles and for the apps' folder views ("Inbox - me@example.com -
// Mozilla Thunderbird", "Mail - Evolution").
std::optional<std::string> thread_from_title(std::string_view title);

// The display name of the messaging or web app an app name or window title
// names ("WhatsApp", "Gmail", "X", ...), or none.
std::optional<std::string> messaging_app_name(std::string_view name);

// A bare acknowledgement or short reaction ("ok", "got it", "theek hai").
bool is_acknowledgement(std::string_view text);
// Exactly one of the 40 acknowledgement phrases (lower-cased, as given).
bool is_acknowledgement_phrase(std::string_view lowered);

// The address is an AI assistant's chat page (X's assistant included).
bool is_assistant_chat_url(std::string_view url);

// The sender name reads as a business ("Acme Pvt Ltd", "HDFC Bank").
bool sender_reads_as_business(std::string_view name);

// A thread title without invisible marks, unread counters such as "(3)"
// and doubled white space, trimmed.
std::string clean_title(std::string_view title);

// Microsoft Teams, Teams, Slack or Discord (case and surrounding spaces
// ignored).
bool is_team_chat_app(std::string_view app_name);

// The title reads as one person's name: no channel marks ("#", "/", "|",
// ...) and no group word ("team", "all", "groups", ...) as a whole word.
bool title_is_person(std::string_view title);

}  // namespace conversations
