// The loop engine's named commands.
#include "commands/loops.h"
#include "commands/registry.h"
#include "loops/quick_note.h"
#include "loops/tasks_pass.h"

namespace tasks {

void register_commands(commands::Registry& r) {
  using commands::Exec;
  r.add(
      "run_task_extraction_now", Exec::blocking, [](shell::App* app) { return run_task_extraction_now(*app); },
      commands::app_param());
  r.add(
      "note_to_loops", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> db, std::string text,
         std::string mode) -> Result<nlohmann::ordered_json> {
        auto tallies = TRY(quick_note::note_to_loops(*app, *db, text, mode));
        return quick_note::tallies_json(tallies);
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("text"),
      commands::arg<std::string>("mode"));
}

}  // namespace tasks
