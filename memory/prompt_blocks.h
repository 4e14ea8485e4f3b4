#pragma once
// The blocks of context about the user that many prompts begin with, each
// a finished piece of prompt text (heading, lines, trailing blank line) or
// empty when its source is empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storage {
class Storage;
}

namespace profile {

// "THE USER TOLD NIMBO ABOUT THEMSELVES ..." from the 20 newest about-me notes.
std::string about_me_block(const storage::Storage& db);
// "ABOUT THE USER (written {}; newer facts below win):" and the profile.
std::string about_user_block(const storage::Storage& db);
// "CONVERSATION SO FAR (oldest first):" of a chat, or of the last half hour.
std::string conversation_so_far(const storage::Storage& db, std::optional<std::string_view> session_id, int64_t now_ms);
// The voice agent's memory of recent talks (no trailing line break).
std::string context_blocks(const storage::Storage& db, int64_t now_ms);
// "THE USER HAS ASKED NIMBO TO:" with the emphasize and ignore requests.
std::string instructions_block(const storage::Storage& db);
// "just now", "{} minutes ago", "an hour ago", ... of a time before now.
std::string time_ago(int64_t at_ms, int64_t now_ms);

}  // namespace profile
