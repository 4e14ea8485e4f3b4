#include "loops/placeholders_overlay.h"

#include "core/json.h"
#include "core/log.h"
#include "loops/tasks_json.h"
#include "storage/loops/loops.h"

namespace windows {

// placeholder: the overlay window's owner replaces this with its panel
// handling; until then the panel is shown when it exists and the card's
// event is sent.
void show_task_reminder(shell::App& app, const storage::Task& loop) {
  if (!app.has_window("overlay")) {
    vlog::raw("[overlay] task reminder fired but no \"overlay\" window exists");
    return;
  }
  (void)app.show_window("overlay");
  auto payload = jsonx::parse_strict(jsonx::dump(tasks::task_json(loop)));
  (void)app.emit("task-reminder", payload ? *payload : jsonx::json());
}

}  // namespace windows
