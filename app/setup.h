#pragma once
// What run does between opening the database and the event loop, the
// setup hook, and the orderly exit.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"

namespace storage {
class Storage;
}

namespace shell {

// Account hand-off: a session left by the previous run for this data
// folder is taken over.
void accept_handoff(const storage::Storage& storage);
// The owner of the first folder, orphaned meeting notes, window spots and
// the four state objects of the start.
void run_early_steps(App& app, std::shared_ptr<storage::Storage> storage);
// The setup hook: runs once on the main thread when the loop is ready.
void run_setup(App& app);
// The re-embedding after set-up when the vector index was empty, or what
// an earlier start left of it: the marks cleared and the last week queued,
// each in slices. Stops queueing after a slice when `go_on` says no.
void embed_again(const storage::Storage& db, bool index_empty, const std::function<bool()>& go_on = {});
// Builds the seven hidden panels; a panel that cannot be built stops the
// program.
void build_panels(App& app);
// The handler of the global shortcuts.
ShortcutHandler on_global_shortcut(App& app);
// Steps of the orderly exit before the process ends.
void on_exit(App& app);

}  // namespace shell
