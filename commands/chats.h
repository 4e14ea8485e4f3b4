#pragma once
// The chat list of the chat page: list, start, rename and delete chats with
// Nimbo, telling every window when the list changed; and the two window
// steps of the quick-ask box (hide it, carry its chat to the main window).
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
struct ChatSummary;
}

namespace commands {

void register_chats(Registry& r);

// The page form of a chat of the list: id, title, started_at, updated_at.
jsonx::ordered_json chat_json(const storage::ChatSummary& chat);

// A new empty chat, closed at its start so it sorts by it; its id.
Result<std::string> start_chat_body(const storage::Storage& db);
// Sets the title (trimmed, at most 80 characters) and emits "chats-changed";
// a title that trims to nothing changes nothing.
void rename_chat_body(shell::App& app, const storage::Storage& db, std::string_view chat_id, std::string_view title);
// True when a chat was deleted; then "chats-changed" is emitted.
bool delete_chat_body(shell::App& app, const storage::Storage& db, std::string_view chat_id);

// Brings the main window forward (on the main thread) and tells the pages to
// show `view` ("navigate").
void open_main_view_body(shell::App& app, std::string_view view);
// Hides the quick-ask box when it exists. Main thread.
void hide_quick_ask_body(shell::App& app);
// Hides the quick-ask box, brings the main window forward and tells the
// pages to show that chat ("navigate" "today", then "open-chat"). Main
// thread.
void open_chat_in_main_body(shell::App& app, std::string_view chat_id);

}  // namespace commands
