// The bodies that close a loop by hand.
#include "commands/dismiss_task.h"

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/dismissal.h"
#include "storage/loops/loops.h"

namespace commands {

namespace {

void close_by_hand(shell::App& app, const storage::Storage& storage, std::string_view id, std::string_view status) {
  storage::update_task_status(storage, id, status);
  if (size_t n = storage::settle_statuses_matching_task(storage, id); n > 0)
    vlog::info("tasks", "settled {} noticed status(es) with it", n);
  if (status == "dismissed") tasks::queue_classify_dismissal(storage, id);
  (void)app.emit("tasks-changed");
}

}  // namespace

void dismiss_task(shell::App& app, const storage::Storage& storage, std::string_view id) {
  vlog::info("tasks", "dismiss_task(id={})", text::quoted(id));
  close_by_hand(app, storage, id, "dismissed");
}

void mark_task_done(shell::App& app, const storage::Storage& storage, std::string_view id) {
  vlog::info("tasks", "mark_task_done(id={})", text::quoted(id));
  close_by_hand(app, storage, id, "done");
}

}  // namespace commands
