#pragma once
// The command surface's test of whether a name is someone other than the
// user, until the command surface arrives.
#include <string_view>

// placeholder: false for an empty name, "you", a name ending in "(you)", or
// one whose first word is the user's lower-cased first name; true otherwise.
bool is_other_person(std::string_view user_first_name, std::string_view name);
