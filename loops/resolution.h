#pragma once
// Rule-based readings of messages used by the loop engine and the stores:
// reaction notices and whether two name labels are one person.
#include <string_view>

namespace resolution {

// A notice that someone reacted to a message ("Loved “see you”",
// "👍 to your message").
bool is_reaction_notice(std::string_view text);

// Whether two name labels name the same individual, by rules on the labels
// alone (case, phone-number suffixes, words within one edit).
bool same_person(std::string_view a, std::string_view b);

}  // namespace resolution
