#pragma once
// The invitee's e-mail address in the text of a captured booking page, and
// the address of a name found in the captured booking pages.
#include <optional>
#include <string>
#include <string_view>

namespace storage {
class Storage;
}

namespace meeting_brief {

// "invitee: {name}" and, at most 40 bytes after it, "invitee email:"
// followed by a word holding "@" and "." (letter case ignored).
std::optional<std::string> invitees_from_booking(std::string_view text, std::string_view name);

// The first invitee address for the name in the 30 captured events that
// best match it; none for a name under 3 characters (trimmed).
std::optional<std::string> email_from_captures(const storage::Storage& store, std::string_view name);

}  // namespace meeting_brief
