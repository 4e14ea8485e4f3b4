#pragma once
// Recognisers of the messaging subsystem: pure tests and readers on the
// strings capture gets from other apps (window titles, page addresses,
// message lines, call notices and time labels). The app-name, inbox,
// acknowledgement and business-name tests sit with the conversation store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/conversations.h"
#include "storage/conversations/conversations.h"

namespace conversations {

// ---- Apps, windows and page addresses ----

// The first e-mail address of a mail window's title, as written; none for
// other windows.
std::optional<std::string> mail_account_of(std::string_view app, std::string_view title);
// A WhatsApp call window ("Anna - WhatsApp voice call").
bool is_whatsapp_call_title(std::string_view title);
// A direct-message page of LinkedIn, X or Instagram.
bool is_dm_url(std::string_view address);
// The first word of a message that holds a Meet, Zoom or Teams meeting
// link, without the punctuation around it.
std::optional<std::string> meeting_link_in(std::string_view text);
// Runs of ASCII letters, digits, "-" and "_".
std::vector<std::string_view> ascii_words(std::string_view text);
// Some word is a Google Meet code: 3, 4 and 3 lower-case letters joined by
// "-".
bool has_meet_code(std::string_view text);

// ---- Senders and lines ----

// "outgoing" for a self label or one of the reader's names, "incoming" for
// other senders, "unknown" without one.
std::string direction_of(const std::optional<std::string>& sender, const std::vector<std::string>& self_identities);
// One to four capitalised words that read as a speaker label.
bool looks_like_sender_name(std::string_view text);
// The sender that a message line or banner names ("Message from Anna: ...",
// "Anna said ...", "Anna, are you there").
std::optional<std::string> split_sender(std::string_view line);
// A "sender: text. 3:45 PM" row label, with the time it names.
std::optional<ParsedMessage> parse_colon_line(std::string_view line, int64_t now_ms);
// Row labels whose parts are separated by ". " are read by the same rule.
inline constexpr auto& parse_dotted_label = parse_colon_line;
// A "text by Sender" line ("New design uploaded by Anna Lee").
std::optional<ParsedMessage> parse_by_line(std::string_view line);
// The lines of an instant-messaging client's conversation view,
// "(03:29:55) bruno: hi" or "[03:29] <bruno> hi", as messages with their
// sender and the time today; a line without a stamp continues the message
// above it. None when no line reads so.
std::vector<ParsedMessage> parse_log_lines(std::string_view text, int64_t now_ms);
// The name of the first "User avatar Name" line.
std::optional<std::string> avatar_name(std::string_view text);
// "label: text" for each stored message ("You" for the reader, "them"
// without a sender).
std::vector<std::string> speaker_lines(const std::vector<storage::Message>& messages);

// ---- Message kinds ----

// A call notice rather than a message ("Missed voice call", "Call ended",
// "Missed voice call, tap to call back").
bool is_call_notice(std::string_view text);
// A missed one-to-one call.
bool is_missed_call(std::string_view text);

// ---- Clock and time labels ----

// A time stamp line: "10:32 AM", "10:32 am", "14:05".
bool is_clock_line(std::string_view text);
// "3:45 PM" (trailing dots removed) when the text is such a clock label.
std::optional<std::string> clock_label(std::string_view text);
// The text ends in a clock time after " at " ("Today at 3:45 PM").
bool ends_with_at_clock(std::string_view text);
// The local time a label names ("Yesterday at 9:05 pm", "12:30 AM",
// "5 Dec at 4:00 pm"), in epoch ms.
std::optional<int64_t> parse_time(std::string_view text, int64_t now_ms);
// The time of a " today at " or " yesterday at " phrase in a longer text.
std::optional<int64_t> when_label(std::string_view text, int64_t now_ms);

}  // namespace conversations
