// The help card commands on the blocking pool: the card for one loop, and a
// card the page hands back saved as a note.
#include "commands/task_help.h"

#include <exception>

#include "commands/notes_export.h"
#include "commands/registry.h"
#include "core/text.h"
#include "memory/vector_store.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace commands {

namespace {

constexpr size_t kTitleChars = 80;

}  // namespace

Result<task_help::TaskHelp> help_with_task_body(shell::App& app, std::string_view task_id) {
  try {
    auto store = app.registry().try_state<storage::Storage>();
    if (!store) return fail("help could not run: the memory is not open yet");
    auto vectors = app.registry().try_state<vector_store::VectorStore>();
    if (!vectors) return fail("help could not run: the memory index is not open yet");
    return task_help::help_for_task(*store, *vectors, task_id, "");
  } catch (const std::exception& e) {
    return fail("help could not run: {}", e.what());
  }
}

Result<void> save_task_help_to_notes_body(shell::App& app, std::string_view task_id, const task_help::TaskHelp& help) {
  try {
    auto store = app.registry().try_state<storage::Storage>();
    if (!store) return fail("saving could not run: the memory is not open yet");
    // A loop deleted meanwhile still lets the card be saved, titled by it.
    std::string title;
    if (auto task = storage::get_task(*store, task_id)) title = task->description;
    else title = text::trim(help.headline);
    if (title.empty()) title = "Nimbo's plan";
    title = text::first_chars(title, kTitleChars);
    TRY(notes_export::notes_allowed(*store));
    return notes_export::write_to_notes(title, task_help::note_body(title, help));
  } catch (const std::exception& e) {
    return fail("saving could not run: {}", e.what());
  }
}

void register_task_help(Registry& r) {
  r.add(
      "help_with_task", Exec::blocking,
      [](shell::App* app, std::string task_id) -> Result<nlohmann::ordered_json> {
        return task_help::to_json(TRY(help_with_task_body(*app, task_id)));
      },
      app_param(), arg<std::string>("taskId"));
  r.add(
      "save_task_help_to_notes", Exec::blocking,
      [](shell::App* app, std::string task_id, task_help::TaskHelp help) {
        return save_task_help_to_notes_body(*app, task_id, help);
      },
      app_param(), arg<std::string>("taskId"), arg<task_help::TaskHelp>("help"));
}

}  // namespace commands
