#pragma once
// What the pages do with what Nimbo has ready: the ready list and its
// put-off and dismiss, the decisions on offers, the action cards of a
// chat, and the hand-offs to the main window and the inbox.
#include <cstdint>
#include <string_view>

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace commands {

class Registry;

// Shows the main window (on a runtime task) and asks it, at once, to show
// Today and ask the question.
void ask_in_main_body(shell::App& app, std::string_view question);
// Opens the inbox popover; with `sweep`, asks it to sweep the check-ins.
void open_inbox_body(shell::App& app, bool sweep);
// Decides the offer logged for one chat answer; nothing when there is none.
void offer_done_body(const storage::Storage& store, std::string_view chat_id, int64_t turn, std::string_view state);
// Decides the offer with that id while it is still shown; an empty id does
// nothing.
bool offer_decided_body(const storage::Storage& store, std::string_view id, std::string_view state);
// Puts a ready item off until the later of `until` and an hour from now;
// "ready-changed" goes out whatever the write did.
bool ready_later_until_body(shell::App& app, const storage::Storage& store, std::string_view id, int64_t until);

void register_ready_commands(Registry& r);

}  // namespace commands
