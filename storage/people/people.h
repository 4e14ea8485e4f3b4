#pragma once
// The people store's names: cleaning labels, telling the user apart, and
// finding a person by name.
#include <cstdint>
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

// Names equal ignoring case or sharing their first word become one, the
// longer form kept at the first one's place.
std::vector<std::string> merge_names(std::vector<std::string> names);

// "you", "... (you)" or a name beginning with the user's first name.
bool is_user_name(std::string_view name, std::string_view user_first_name);

std::optional<std::string> person_id_by_display_name(sqlite3* conn, std::string_view name);

}  // namespace storage

namespace storage::held {

// On a held connection: the label names a real other person (not the user,
// an app, a business or a placeholder).
bool counts_as_person(sqlite3* conn, std::string_view app_name, std::string_view label);

// On a held connection: recounts a fact's observations over its value group
// and sets its confidence.
void recount_fact(sqlite3* conn, int64_t fact_id);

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
