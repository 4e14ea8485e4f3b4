#pragma once
// The reminder card of the overlay window, as the loop engine reaches it.
#include "core/app.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace windows {

// Shows the "overlay" panel and emits "task-reminder" with the loop.
void show_task_reminder(shell::App& app, const storage::Task& loop);

}  // namespace windows
