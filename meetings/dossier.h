#pragma once
// Who is on a meeting and what memory knows of each of them, as text for
// the prompts written before and during a call: the attendees of a meeting
// loop, one dossier per attendee (how memory knows them, where the user
// connected with them, bookings, chats, screens and past meetings), the
// block about the reader, the block of the chat that carried the call link
// and the people block of a call. Nothing here calls a model.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/conversations/conversations.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace meeting_brief {

struct Attendee {
  std::string name;
  std::optional<std::string> email;
};

// The people of a meeting loop without the user: the calendar event's
// attendees for a "gcal:" loop, else its contact; each missing address
// looked up in captured booking screens, then in Calendly bookings.
std::vector<Attendee> attendees_for(const storage::Storage& store, const storage::Task& loop);

// The domain of an address (lower case, after the first "@"), none for a
// free mail domain or an address without "@".
std::optional<std::string> company_domain(std::string_view email);
// Whether the domain (any case) is one of the public mail services.
bool is_free_mail_domain(std::string_view domain);

// The profile blocks, the open loops and the last three days of work
// sessions; empty when there is none of them.
std::string reader_context(const storage::Storage& store, int64_t now_ms);

// Drops the ids of loops that no longer exist.
void keep_existing_loops(const storage::Storage& store, std::vector<std::string>& task_ids);
// Whether the name, lower-cased, is the lower-cased user name; never for an
// empty user name.
bool is_user(std::string_view name, std::string_view user_lower);
// Drops the attendees that are the user (`is_user`); an empty user name
// drops nothing. `name_of` reads an attendee's name.
template <class Attendee, class NameOf>
void without_user(std::vector<Attendee>& attendees, std::string_view user_lower, NameOf name_of) {
  std::erase_if(attendees, [&](const Attendee& a) { return is_user(name_of(a), user_lower); });
}

}  // namespace meeting_brief

namespace person_dossier {

// Where the user connected with the person.
struct Connection {
  std::string app_name;
  std::string title;
  std::vector<storage::ConversationLine> lines;  // oldest first
  std::string how;
};

// One chat with the person and its last 14 messages, oldest first.
struct ChatThread {
  storage::TitledConversation conversation;
  std::vector<storage::ConversationLine> lines;
};

struct Dossier {
  std::string name;
  std::string key;
  std::vector<ChatThread> chats;         // at most 3, most recently active first
  std::vector<std::string> screens;      // at most 6
  std::vector<std::string> past_meetings;  // at most 2
  std::vector<storage::CalendlyBooking> bookings;  // at most 2, newest start first
  std::optional<std::string> company_domain;
  std::optional<std::string> x_handle;   // lower case, no "@"
  std::optional<std::string> linkedin;   // "{domain}/in/{slug}"
  std::optional<Connection> connection;
  bool seen_on_x = false;
};

// Records the identities it finds (the meeting's address, an X handle and
// a LinkedIn profile read on screens) under the person key. Never fails.
Dossier build(const storage::Storage& store, const storage::Task& loop, const meeting_brief::Attendee& attendee,
              int64_t now_ms);
// The "PERSON:" block.
std::string render(const Dossier& dossier);
// "{when} on {app}: {speaker} said \"{text}\"" of the newest substantial
// line where the user connected; none without one.
std::optional<std::string> recent_quote(const Dossier& dossier);

// Local "%-d %b %-I:%M %p"; empty when the time cannot be shown.
std::string when_label(int64_t epoch_ms);
// The leading run of ASCII letters, digits and "_".
std::string handle_chars(std::string_view text);
// The leading run of ASCII letters, digits, "_" and "-".
std::string slug_chars(std::string_view text);

}  // namespace person_dossier

namespace meeting_helper {

// "## Recent chat with {title} ({app}), {who} shared the link" and the
// thread's last 16 messages.
std::string thread_block(const storage::MeetingThread& thread);
// The thread's block (when given), what memory holds about each named
// person who is known, and what the user said about themselves.
std::string call_memory_block(const storage::Storage& store, const vector_store::VectorStore& vectors,
                              const std::vector<std::string>& names,
                              const std::optional<storage::MeetingThread>& thread);

}  // namespace meeting_helper
