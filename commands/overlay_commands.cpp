// The voice overlay's commands, run on the main thread.
#include "commands/overlay_commands.h"

#include "app/overlay.h"

namespace commands {

void register_overlay_commands(Registry& r) {
  r.add("open_voice_overlay", Exec::main, [](shell::App* app) { overlay::overlay_hotkey_fired(*app); }, app_param());
  r.add("hide_overlay", Exec::main, [](shell::App* app) { overlay::close_by_label(*app); }, app_param());
  // Answers at once; the overlay is presented by the next main-loop turn.
  r.add(
      "present_overlay", Exec::main,
      [](shell::App* app) { (void)app->post_main([app] { overlay::present_if_open(*app); }); }, app_param());
  r.add(
      "resize_overlay", Exec::main, [](shell::App* app, double height) { overlay::resize(*app, height); }, app_param(),
      arg<double>("height"));
}

}  // namespace commands
