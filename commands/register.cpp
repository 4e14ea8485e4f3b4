#include "app/shell_services.h"
#include "commands/registry.h"

namespace commands {

// Commands of the shell itself; the command areas add theirs here as they
// arrive.
void register_all(Registry& r) {
  r.add("list_persona_presets", Exec::main, [] { return shell::list_persona_presets(); });
  r.add(
      "open_meeting_prep_in_main", Exec::main,
      [](shell::App* app, std::string task_id) { shell::open_meeting_prep_in_main(*app, task_id); }, app_param(),
      arg<std::string>("taskId"));
  r.add("quit_app", Exec::main, [](shell::App* app) { shell::quit_app(*app); }, app_param());
}

}  // namespace commands
