#pragma once
// Closing a loop by hand (dismissed or done), shared by the page commands,
// the voice tools and the tour's clean-up.
#include <string_view>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

// Sets the loop dismissed, settles the noticed statuses it answered,
// queues the audit of the dismissal and tells the windows. An unknown id
// changes nothing but still emits.
void dismiss_task(shell::App& app, const storage::Storage& storage, std::string_view id);
// The same for done, without the audit.
void mark_task_done(shell::App& app, const storage::Storage& storage, std::string_view id);

}  // namespace commands
