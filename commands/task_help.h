#pragma once
// The help card commands: a card for one loop, and a card saved as a note.
#include <string_view>

#include "agents/task_help.h"
#include "core/result.h"

namespace shell {
class App;
}

namespace commands {

class Registry;

// The card for the loop; "help could not run: ..." when the memory is not
// open yet or the work itself broke.
Result<task_help::TaskHelp> help_with_task_body(shell::App& app, std::string_view task_id);
// Writes the card as a note titled by the loop (or the card's headline, or
// "Nimbo's plan"), cut to 80 characters.
Result<void> save_task_help_to_notes_body(shell::App& app, std::string_view task_id, const task_help::TaskHelp& help);

void register_task_help(Registry& r);

}  // namespace commands
