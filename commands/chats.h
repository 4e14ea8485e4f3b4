#pragma once
// The chat list of the chat page: list, start, rename and delete chats with
// Nimbo, telling every window when the list changed.
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

void register_chats(Registry& r);

// A new empty chat, closed at its start so it sorts by it; its id.
Result<std::string> start_chat_body(const storage::Storage& db);
// Sets the title (trimmed, at most 80 characters) and emits "chats-changed";
// a title that trims to nothing changes nothing.
void rename_chat_body(shell::App& app, const storage::Storage& db, std::string_view chat_id, std::string_view title);
// True when a chat was deleted; then "chats-changed" is emitted.
bool delete_chat_body(shell::App& app, const storage::Storage& db, std::string_view chat_id);

}  // namespace commands
