#pragma once
// The Google mirror: the user's calendar events, the Gmail messages the sync
// read and the events they became, Drive files with their text, and
// contacts; the name and address lookups over them and over what the
// memory learned itself; and forgetting all of it when Google is
// disconnected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"

struct sqlite3;

namespace storage {

class Storage;

namespace google {

// One mirrored calendar event; the key `id` is "{calendar id}|{event id}".
struct GcalEvent {
  std::string id;
  std::string calendar_id;
  std::string title;
  std::string description;
  std::string location;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool all_day = false;
  // One line per attendee: "Name <address> (status)", " (self)" on the
  // user's own line.
  std::string attendees;
  std::string organizer;
  std::optional<std::string> meet_link;
  std::optional<std::string> html_link;
  std::optional<std::string> my_response;

  // The attendees' names in line order, without the user and meeting rooms.
  std::vector<std::string> attendee_names() const;
  // The event as one text for prompts, search and the memory reader.
  std::string text() const;
};

// One mirrored Drive file.
struct GdriveFile {
  std::string id;
  std::string name;
  std::string mime;
  int64_t modified_ms = 0;
  std::string owners;  // display names joined by ", "
  std::optional<std::string> link;
  std::string text;

  // "Google Sheet", "Google Slides" or "Google Doc".
  std::string kind_label() const;
};

// One person found by name, with where they are known from.
struct NamedPerson {
  std::string name;
  std::optional<std::string> email;  // lower case, holds an at sign
  std::string source;                // several sources joined by "; "
};

// One attendee of an event's attendee text.
struct Attendee {
  std::string name;
  std::optional<std::string> address;  // lower case, holds "@"
};
// The attendees of a calendar event's attendee text, without the user,
// declined people and rooms.
std::vector<Attendee> attendee_list(std::string_view attendees);

// Whether one of the text's words (runs of letters and digits, lower-cased)
// is exactly w.
bool name_has_word(std::string_view w, std::string_view text);

// Adds a person to the list, or adds the source to the entry that already
// has the address (or, without an address, the same name).
void add_named_person(std::vector<NamedPerson>& list, std::string_view name, std::optional<std::string_view> email,
                      std::string_view source);

// The value of the first line of a stored mail's text that begins with the
// header ("From:", "Subject:"), trimmed (a line's trailing carriage return
// with it); empty when no line does.
std::string header_value(std::string_view text, std::string_view header);

}  // namespace google

// ---- Calendar ----

// Writes the event (every field replaced, the indexer's mark kept).
// Failures are dropped.
void upsert_gcal_event(const Storage& store, const google::GcalEvent& event);
void delete_gcal_event(const Storage& store, std::string_view id);
// Deletes the calendar's events starting in [from_ms, to_ms) whose ids are
// not in keep; the number deleted.
uint64_t prune_gcal_window(const Storage& store, std::string_view calendar_id, int64_t from_ms, int64_t to_ms,
                           const std::vector<std::string>& keep);
std::optional<google::GcalEvent> gcal_event(const Storage& store, std::string_view id);
// Events overlapping (from_ms, to_ms), earliest start first, at most 200.
std::vector<google::GcalEvent> gcal_events_between(const Storage& store, int64_t from_ms, int64_t to_ms);
// The event behind a call held at at_ms: the one whose call link holds the
// meeting code, else a timed one with a call link under way then.
std::optional<google::GcalEvent> gcal_event_for_call(const Storage& store, std::optional<std::string_view> meeting_code,
                                                     int64_t at_ms);
// The meeting loop of a "gcal:{event id}" loop id; none for other ids and
// events not stored.
std::optional<Task> gcal_task(const Storage& store, std::string_view task_id);

// ---- Calendly ----

// One booking read from the user's Calendly account.
struct CalendlyBooking {
  std::string uri;
  std::string invitee;
  std::optional<std::string> email;
  std::string event_name;
  int64_t start_ts = 0;
  std::optional<std::string> join_url;
  std::vector<std::pair<std::string, std::string>> answers;  // empty when the stored JSON does not read
  std::string status;
};

// The newest-starting bookings first, at most limit.
std::vector<CalendlyBooking> recent_calendly_bookings(const Storage& store, int64_t limit);
// Active bookings starting at now or later, soonest first, at most limit.
std::vector<CalendlyBooking> upcoming_calendly_bookings(const Storage& store, int64_t now, int64_t limit);
// Inserts the booking, or replaces every column of the row with its uri.
// Failures are dropped.
void save_calendly_booking(const Storage& store, const CalendlyBooking& booking, int64_t updated_at);
void clear_calendly_bookings(const Storage& store);

// ---- Gmail and Drive ----

// Records a message the sync read (the first record of an id wins).
void mark_gmail_seen(const Storage& store, std::string_view message_id, std::string_view thread_id,
                     std::optional<int64_t> event_id, int64_t ts);
bool gmail_seen(const Storage& store, std::string_view message_id);
// The newest time of an event made from Gmail.
std::optional<int64_t> newest_gmail_ts(const Storage& store);
// Events made from Gmail since since_ms, newest first, whose text holds the
// query (trimmed, any case) when one is given; at most limit.
std::vector<Event> gmail_recent(const Storage& store, int64_t since_ms, std::optional<std::string_view> query,
                                int64_t limit);
std::optional<std::string> gmail_thread_for_event(const Storage& store, int64_t event_id);
// Whether the mail item was filed from an event made from Gmail.
bool mail_item_via_gmail_api(const Storage& store, std::string_view mail_item_id);

void upsert_gdrive_file(const Storage& store, const google::GdriveFile& file);
std::optional<google::GdriveFile> gdrive_file(const Storage& store, std::string_view id);
std::optional<int64_t> gdrive_modified_ms(const Storage& store, std::string_view id);
// Files whose type ends with mime and whose name holds name (both taken
// literally), newest first and without text: (count of all of them, files).
std::pair<int64_t, std::vector<google::GdriveFile>> gdrive_list(const Storage& store,
                                                                std::optional<std::string_view> mime,
                                                                std::optional<std::string_view> name, int64_t limit);
// Files modified since since_ms, newest first, without text.
std::vector<google::GdriveFile> gdrive_recent(const Storage& store, int64_t since_ms, int64_t limit);

// {"gmail", "calendar", "contacts", "drive"}: the mirrored counts.
nlohmann::ordered_json google_counts(const Storage& store);

// What forgetting Google removed, so the caller can drop the same entries
// from the vector memory.
struct ForgottenGoogleData {
  std::vector<int64_t> event_ids;      // events made from Gmail
  std::vector<std::string> calendar_ids;
  std::vector<std::string> drive_ids;
};
// Forgets everything taken from Google in one transaction: the events made
// from Gmail (with their messages, the mail items filed from them, and the
// loops' links to them), emptied Gmail threads, and the calendar, Drive,
// contacts and Gmail records. Fails with "failed to forget Google data",
// changing nothing.
Result<ForgottenGoogleData> forget_google_data(const Storage& store);

// ---- Contacts ----

void upsert_gcontact(const Storage& store, std::string_view resource, std::string_view name, std::string_view emails,
                     std::string_view phones, std::string_view org, std::string_view title, std::string_view birthday,
                     bool other);
// "Google Contacts: {role}; {address}; birthday {..}" for the contact of
// exactly this name.
std::optional<std::string> gcontact_line(const Storage& store, std::string_view name);

struct GcontactSearch {
  int64_t saved = 0;
  int64_t other = 0;  // people the user e-mailed but never saved
  std::vector<std::string> lines;
};
GcontactSearch gcontact_search(const Storage& store, std::string_view query, int64_t limit);

std::optional<std::string> gcontact_email_for_name(const Storage& store, std::string_view name);
// The name of the contact that has exactly this address.
std::optional<std::string> gcontact_name_for_email(const Storage& store, std::string_view email);
// The contacts' address, else one recorded for the person of that name.
std::optional<std::string> known_email_for_name(const Storage& store, std::string_view name);
// Everyone whose name holds the name's first word, from the contacts, the
// people the user knows, recorded identities and Gmail senders, in that
// order.
std::vector<google::NamedPerson> people_named(const Storage& store, std::string_view name);

// ---- Recorded identities ----

// One thing known to identify a person.
struct PersonIdentity {
  std::string kind;  // "email", ...
  std::string value;
  std::string source;
};
// Records an identity (value trimmed and lower-cased); a repeat keeps its
// first source and the latest sighting.
void add_person_identity(const Storage& store, std::string_view person_key, std::string_view kind,
                         std::string_view value, std::string_view source, int64_t seen_at);
// What is recorded for a person key (a person id, or "name:" and a
// lower-case name), newest first.
std::vector<PersonIdentity> person_identities(const Storage& store, std::string_view person_key);

}  // namespace storage

namespace storage::held {

// The latest `limit` calendar events by start, each with the hash of the
// text last indexed for it (none before the first time); the caller holds
// the database lock. A failed read gives none.
std::vector<std::pair<google::GcalEvent, std::optional<std::string>>> gcal_events_with_index_marks(sqlite3* conn,
                                                                                                   int64_t limit);

}  // namespace storage::held
