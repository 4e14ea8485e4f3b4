#pragma once
// What Nimbo prepares before the user asks: ready items with their chat,
// card and notice; the places the user and a person talk; a person's
// address; the follow-up after a call, the brief before one, the reply to a
// clashing invite, the nudge on an overdue promise, and the periodic pass
// that drives them. Nothing here sends anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "meetings/booking_invitee.h"
#include "memory/person_card/person_card.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct UnscannedMeeting;
}  // namespace storage

namespace initiative {

// ---- Ready items ----

inline constexpr int64_t kNoticeStayMs = 45'000;
inline constexpr int64_t kLaterMs = 3'600'000;

// Writes the item now; on a new row: "ready-changed", the notch notice when
// the item has a chat, and the log line. None when nothing was written.
std::optional<std::string> add_ready(shell::App& app, const storage::Storage& store,
                                     const storage::NewReadyItem& item, std::string_view notice_title,
                                     std::string_view notice_body);
// Puts a ready item off for an hour; true when a "ready" item changed.
bool ready_later(shell::App& app, const storage::Storage& store, std::string_view id);
// Dismisses the item whatever its state and withdraws its proposed card.
bool dismiss_ready(shell::App& app, const storage::Storage& store, std::string_view id);
// A closed chat holding one turn of Nimbo's; its id (empty when the
// session could not be written).
std::string open_item_chat(shell::App& app, const storage::Storage& store, std::string_view title,
                           std::string_view text);
// The "info" notch notice of a ready item.
void notch_info(shell::App& app, std::string_view title, std::string_view body, std::string_view chat_id,
                std::string_view ready_id);
// One initiative_draft call; the object between the reply's first "{" and
// its last "}", or none (a failed call prints "[initiative] model: ...").
std::optional<nlohmann::json> ask_json(std::string_view system, std::string_view user);

// ---- Text functions ----

// The field when it is a JSON string, trimmed; else empty.
std::string reply_text(const nlohmann::json& reply, std::string_view field);
// Capital first letter and one full stop; empty when only stops remain.
std::string as_sentence(std::string_view text);
// Lower-case first letter and no trailing full stops.
std::string as_clause(std::string_view text);
std::string first_name(std::string_view name);
// "3:05 PM" and "Tue 3 Mar, 3:05 PM" in local time; empty when the time
// cannot be shown.
std::string clock_label(int64_t ms);
std::string when_label(int64_t ms);
// Line feeds become blanks; more than `limit` characters are cut to
// `limit` and "…".
std::string one_line(std::string_view text, size_t limit);
// "THE READER: {name}\n{how they write}".
std::string reader_block(const storage::Storage& store);
// The first "Subject:" line decides; none when it is blank or missing.
std::optional<std::string> mail_subject(std::string_view mail);

// The calendar attendee reader and the booking-screen address finder live
// below the loop engine so the meeting preparation reads them too.
using storage::google::Attendee;
using storage::google::attendee_list;

// A page address to offer: one that begins with "http" (so no other
// scheme is ever opened). None otherwise.
std::optional<std::string> web_url(std::string_view url);
// The same address written into "[Open it]({})": ")" percent-encoded.
std::string link_target(std::string_view url);

// ---- A person's e-mail address ----

struct Sender {
  std::string name;
  std::string address;
};
// The sender of the mail's first "From:" line, when it holds an address.
std::optional<Sender> mail_sender(std::string_view mail);
// In order: the call's calendar event, bookings, captured booking pages,
// Google contacts.
std::optional<std::string> email_address_for(const storage::Storage& store, std::string_view name,
                                             std::optional<std::string_view> call_hint, int64_t at);
using meeting_brief::email_from_captures;

// ---- Where the user and a person talk ----

struct Channel {
  std::string id;           // "c1".. for chats, "mail"
  std::string app;          // "WhatsApp", ..., "Email"
  std::string description;
  std::vector<std::string> lines;  // oldest first
  bool is_mail = false;
  // Chat target.
  std::optional<std::string> url;
  std::optional<std::string> open_app;
  // Mail target.
  std::string address;
  std::optional<storage::GmailIds> ids;
  std::optional<std::string> subject;
  int64_t last_at = 0;
};

// Up to three one-to-one chats and, with an address, the e-mail channel;
// newest first.
std::vector<Channel> channels_with(const storage::Storage& store, std::string_view name,
                                   std::optional<std::string_view> address, int64_t since);
// The WHERE THEY TALK block; empty for no channels.
std::string render_channels(const std::vector<Channel>& channels);
// What a person card is written from: the channels with the person (their
// e-mail address looked up as of now), rendered, with each one's app.
person_card::Conversations card_conversations(const storage::Storage& store, std::string_view name, int64_t since,
                                              int64_t now);

// ---- Follow-up after a call ----

struct Commitment {
  std::string description;
  std::string quote;
  std::optional<std::string> contact;
  std::optional<std::string> deadline;
  bool mine = false;  // the user made it
};

// The Drive-search words of the user's commitments: at most 8.
std::vector<std::string> followup_keywords(const std::vector<Commitment>& commitments);
void draft_call_followup(shell::App& app, const storage::Storage& store, const storage::UnscannedMeeting& call,
                         const std::vector<Commitment>& commitments, const std::vector<std::string>& roster);

// ---- Brief before a call ----

// "Brief for today’s call with Ann", or "Brief for your next call".
std::string brief_title(std::optional<std::string_view> name, int64_t start, int64_t now);
void offer_call_brief(shell::App& app, const storage::Storage& store, std::string_view loop_id,
                      std::optional<std::string_view> name, int64_t start, std::optional<std::string_view> chat_id);

// ---- Reply to a clashing invite ----

using Span = std::pair<int64_t, int64_t>;
// At most three 30-minute starts on working days near the invite, in
// ascending order.
std::vector<int64_t> free_slots(int64_t invite_start, int64_t now, const std::vector<Span>& busy);
bool is_same_meeting(int64_t invite_start, std::string_view first_name_lower, const storage::google::GcalEvent& event);
// "A", "A or B", "A, B or C".
std::string offers_text(const std::vector<std::string>& labels);
void draft_clash_reply(shell::App& app, const storage::Storage& store);

// ---- Nudge on an overdue promise ----

std::optional<std::string> chat_app_label(std::optional<std::string_view> site, std::string_view app);
bool is_mail_client(std::string_view name);
// The loop's source line without quotes and its "A12:" line label.
std::string their_words(std::optional<std::string_view> source_line);
void draft_promise_nudge(shell::App& app, const storage::Storage& store, const storage::Task& loop,
                         std::string_view contact, std::string_view key);

// ---- The periodic pass ----

void nudges(shell::App& app);

}  // namespace initiative

namespace next_step {
// "[id] description (last message ...)\n  line\n  line".
std::string describe_channel(const initiative::Channel& channel);
}  // namespace next_step
