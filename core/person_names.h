#pragma once
// Small tests of names written in conversations and calls, and the clean-up
// rules for the lists and free text that pages send.
#include <string>
#include <string_view>
#include <vector>

namespace person_names {

// Whether `name` is somebody other than the user: false for an empty name,
// "you", a name ending in "(you)", or one whose first word is the user's
// lower-case first name (when that is not empty).
bool is_other_person(std::string_view user_first_name, std::string_view name);
// is_other_person, written in Latin letters only, and not an address.
bool is_other_person_name(std::string_view user_first_name, std::string_view name);
// Whether every letter above U+00A9 lies in U+00C0..U+024F.
bool latin_letters_only(std::string_view name);

// Letters and digits of any script and " .,:;!?()/@#+-", in order.
std::string keep_plain_text(std::string_view text);
// Trimmed, non-empty, without repeats that differ only in ASCII case; the
// first spelling stays.
std::vector<std::string> unique_trimmed_names(const std::vector<std::string>& names);
// The list without the entries equal to `name` ignoring ASCII case.
std::vector<std::string> without_name(std::vector<std::string> list, std::string_view name);

}  // namespace person_names
