#pragma once
// The line's tasks on the web: the list with each receipt opened here,
// watching and stopping the running one, and the agent's site logins.
#include <string_view>

#include "core/result.h"
#include "relay/line_key.h"
#include "relay/line_records.h"
#include "relay/line_status.h"

namespace shell {
class App;
}

namespace line {

// The tasks in page form; empty when signed out. A receipt that cannot be
// opened (no data key, another key) leaves its task without one.
Result<ordered_json> tasks();
// The page form of a task list reply, receipts opened with `key`.
ordered_json page_tasks(const TaskListBody& body, const std::optional<Key>& key);

// Opens the watch address of the running task in the browser; only web
// addresses are opened.
Result<void> watch(shell::App& app);
// Asks the back end to stop the running task; the status after.
Result<LineStatus> stop_task(shell::App& app);
// Removes the agent's login for one site (trimmed, lower-cased, letters,
// digits, "-" and "." only); the status after.
Result<LineStatus> sign_out(shell::App& app, std::string_view site);

}  // namespace line
