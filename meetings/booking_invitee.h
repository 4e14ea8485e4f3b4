#pragma once
// The invitee's e-mail address in the text of a captured booking page.
#include <optional>
#include <string>
#include <string_view>

namespace meeting_brief {

// "invitee: {name}" and, at most 40 bytes after it, "invitee email:"
// followed by a word holding "@" and "." (letter case ignored).
std::optional<std::string> invitees_from_booking(std::string_view text, std::string_view name);

}  // namespace meeting_brief
