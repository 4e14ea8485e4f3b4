#pragma once
// Rosters of meeting notes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meeting_notes {

// The roster without the user (names that are "you", end with "(you)" or
// begin with the user's first name, ignoring case), plus the extra name
// when given, not the user and not already there by first word.
std::vector<std::string> other_attendees(const std::vector<std::string>& names, std::string_view user_first_name,
                                         std::optional<std::string_view> extra = std::nullopt);

}  // namespace meeting_notes
