// The voice overlay's commands, run on the main thread.
#include "commands/overlay_commands.h"

#include "commands/shell_hooks.h"

namespace commands {

void register_overlay_commands(Registry& r) {
  r.add("open_voice_overlay", Exec::main, [](shell::App* app) { shell_hooks().overlay_hotkey_fired(*app); }, app_param());
  r.add("hide_overlay", Exec::main, [](shell::App* app) { shell_hooks().close_overlay(*app); }, app_param());
  // Answers at once; the overlay is presented by the next main-loop turn.
  r.add(
      "present_overlay", Exec::main,
      [](shell::App* app) { (void)app->post_main([app] { shell_hooks().present_overlay_if_open(*app); }); }, app_param());
  r.add(
      "resize_overlay", Exec::main, [](shell::App* app, double height) { shell_hooks().resize_overlay(*app, height); }, app_param(),
      arg<double>("height"));
}

}  // namespace commands
