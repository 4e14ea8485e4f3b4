#pragma once
// The situation store: per person, what the situation logic last concluded
// (summary and story hash), the next steps it proposed, the log of its
// passes, the small lookups it asks around a pass, and the story of
// everything between the user and one person. No operation reports a
// database error: a failed write is dropped, a failed read gives nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

class Storage;

namespace situation {

// One proposed next step (a `situation_next` row without its state).
struct SituationNext {
  std::string id;
  std::string person;
  std::string kind;
  std::string text;
  std::string why;
  std::string quote;
  std::string quote_source;
  int64_t created_at = 0;
};

// One numbered line of a story.
struct StoryItem {
  std::optional<int64_t> at;
  std::string token;  // "L1", "C2", ...
  std::string text;
  std::optional<std::string> loop_id;
};

// Everything between the user and one person, as citable lines.
struct Story {
  std::string person_id;
  std::string name;
  std::vector<StoryItem> items;

  // "[L1] text" lines joined by "\n"; empty for no items.
  std::string render() const;
  // The first line whose token matches, ignoring ASCII case, after trimming
  // white space and the surrounding "[" and "]".
  std::optional<StoryItem> item(std::string_view token) const;
};

// White space collapsed and trimmed; past n characters, the first n and
// "…".
std::string clip_text(std::string_view text, size_t n);
// Local "%a %-d %b %-I:%M %p"; empty for a time out of range.
std::string when_label(int64_t ms);

// A sender seen lately: the name, the app, and whether any of its chats is
// a group or a mail client's.
struct RecentSender {
  std::string sender;
  std::string app_name;
  bool not_direct = false;
};

struct MeetingRef {
  std::string id;
  std::string service;
};

struct BookedCall {
  std::string task_id;
  std::optional<std::string> person_id;
  std::optional<std::string> contact;
};

struct SituationLast {
  std::string story_hash;
  int64_t updated_at = 0;
};

}  // namespace situation

// ---- Summaries, runs and next steps ----

void save_situation(const Storage& store, std::string_view person_id, std::string_view summary,
                    std::string_view story_hash, int64_t updated_at);
std::optional<situation::SituationLast> situation_last(const Storage& store, std::string_view person_id);
// The stored summary unchanged, unless it is blank.
std::optional<std::string> situation_summary(const Storage& store, std::string_view person_id);
void log_situation_run(const Storage& store, std::string_view person_id, int64_t at, std::string_view trigger,
                       int64_t story_chars, std::string_view decision, std::string_view applied);
// Any run logged with exactly this trigger.
bool situation_ran_for(const Storage& store, std::string_view trigger);
// Turns the label's open steps stale and inserts the new ones under it; a
// step that cannot be inserted (its id is taken) is skipped.
void replace_situation_next(const Storage& store, std::string_view person,
                            const std::vector<situation::SituationNext>& steps, int64_t created_at);
// Open steps created at or after `since` whose label names the same
// individual as `name`, newest first.
std::vector<situation::SituationNext> situation_next_for(const Storage& store, std::string_view name,
                                                         int64_t since);

// ---- Questions around a pass ----

// The people of a meeting note: its roster, then the Meet window titles'
// names, then the meeting loop's contact; each name once.
std::vector<std::string> meeting_people(const Storage& store, std::string_view meeting_note_id);
// Per (sender, app) with an incoming message at or after `since`, newest
// first, at most `limit`.
std::vector<situation::RecentSender> recent_senders(const Storage& store, int64_t since, int64_t limit);
std::optional<std::string> meeting_service(const Storage& store, std::string_view meeting_note_id);
// The person a sender's name belongs to, made when new; none for a name
// under 2 characters.
std::optional<std::string> remember_person(const Storage& store, std::string_view app_name,
                                           std::string_view raw_name);
// Finished notes that started at or after `since`, newest first.
std::vector<situation::MeetingRef> recent_meeting_ids(const Storage& store, int64_t since);
// Open or snoozed meeting loops due within [from, to].
std::vector<situation::BookedCall> booked_calls_just_past(const Storage& store, int64_t from, int64_t to);
bool person_is_known_person(const Storage& store, std::string_view person_id);
// True unless the person exists with kind "person" or "unresolved".
bool person_is_not_a_person(const Storage& store, std::string_view person_id);

// ---- The story ----

// The person's story from loops (any age when open), and from calls,
// messages, turned-down offers, not-settled answers and mail of the last 21
// days; none when the person is unknown. One hold of the lock throughout.
std::optional<situation::Story> situation_story(const Storage& store, std::string_view person_id, int64_t now);

}  // namespace storage
