#pragma once
// The people store's names: cleaning labels, telling the user apart, and
// finding a person by name.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace storage {

class Storage;

// A label cleaned of invisible marks and no-break spaces, trimmed.
std::string clean_name(std::string_view name);

// "me", "you" or "myself" (trailing colons and case ignored).
bool is_self_label(std::string_view label);

// A sender label without invisible marks, trailing full stops or an unsaved
// contact's "Maybe " prefix; a phone number becomes its plus signs and
// digits.
std::string clean_sender_label(std::string_view label);

// Names equal ignoring case or sharing their first word become one, the
// longer form kept at the first one's place.
std::vector<std::string> merge_names(std::vector<std::string> names);

// "you", "... (you)" or a name beginning with the user's first name.
bool is_user_name(std::string_view name, std::string_view user_first_name);

std::optional<std::string> person_id_by_display_name(sqlite3* conn, std::string_view name);

// The same, taking the lock.
std::optional<std::string> find_person_by_name(const Storage& store, std::string_view name);

std::optional<std::string> person_display_name(const Storage& store, std::string_view person_id);

// The names the user goes by in other apps (setting "self_identities").
std::vector<std::string> get_self_identities(const Storage& store);
// Appends names not known yet (trimmed, at most 40 characters, ASCII case
// ignored), keeping at most 16.
void learn_self_identities(const Storage& store, const std::vector<std::string>& names);

// A number or code rather than a name.
bool looks_like_bare_handle(std::string_view label);
// Unresolved people in creation order (at most limit read); bare handles
// among them are marked "handle" and left out.
std::vector<std::pair<std::string, std::string>> people_needing_kind(const Storage& store, int64_t limit);
void set_person_kind(const Storage& store, std::string_view person_id, std::string_view kind);
// Person id to kind.
std::map<std::string, std::string> person_kinds(const Storage& store);

// The loop engine's same-person judge as the people store sees it.
enum class SameVerdict { different, same, not_judged };
struct PersonCandidate {
  std::string person_id;
  std::string display_name;
  std::string context;
};
// Set once at start-up by the services above the store. Unset, a label is
// compared with names by the plain name rule, as when no model is
// reachable, and nothing is judged in the background.
struct ResolutionHooks {
  std::function<SameVerdict(std::string_view display_name, std::string_view label, std::string_view app)>
      same_person_cached;
  std::function<void(std::optional<std::string> new_person_id, std::string label, std::string app,
                     std::vector<PersonCandidate> candidates)>
      judge_in_background;
  // The people-context switch (setting "persona_context").
  std::function<bool()> people_context_on;
};
void set_resolution_hooks(ResolutionHooks hooks);

}  // namespace storage

namespace storage::held {

// On a held connection: the label names a real other person (not the user,
// an app, a business or a placeholder).
bool counts_as_person(sqlite3* conn, std::string_view app_name, std::string_view label);

// On a held connection: recounts a fact's observations over its value group
// and sets its confidence.
void recount_fact(sqlite3* conn, int64_t fact_id);

// On a held connection: the person a sender label seen in an app belongs
// to, creating the person and the alias on first sight; none when the
// label names no other human being.
std::optional<std::string> resolve_person(sqlite3* conn, std::string_view app_name, std::string_view raw_label);

// On a held connection: the first possibly-human person whose name the
// text mentions as a whole word.
std::optional<std::string> people_named_in_text(sqlite3* conn, std::string_view text);

// On a held connection: a person's people-context text.
std::string person_context_line(sqlite3* conn, std::string_view person_id);

}  // namespace storage::held

namespace resolution {

// A notice that someone reacted to a message ("Loved “see you”",
// "👍 to your message").
bool is_reaction_notice(std::string_view text);

// Whether two name labels name the same individual, by rules on the labels
// alone (case, phone-number suffixes, words within one edit).
bool same_person(std::string_view a, std::string_view b);

}  // namespace resolution

namespace meeting_notes {

// Rosters of meeting notes.
// The roster without the user (names that are "you", end with "(you)" or
// begin with the user's first name, ignoring case), plus the extra name
// when given, not the user and not already there by first word.
std::vector<std::string> other_attendees(const std::vector<std::string>& names, std::string_view user_first_name,
                                         std::optional<std::string_view> extra = std::nullopt);

}  // namespace meeting_notes
