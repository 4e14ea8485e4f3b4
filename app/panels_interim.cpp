// Presenting a panel until the panels' own file is in this tree: weak, so
// that file's definition takes its place at link time.
#include "app/panels.h"

namespace panels {

__attribute__((weak)) void present_panel(shell::App& app, std::string_view label) {
  std::string name(label);
  auto step = [&app, name] {
    (void)(app.headless() ? app.show_window(name) : app.show_without_focus(name));
    (void)app.emit("overlay-visible", {{"window", name}, {"visible", true}});
  };
  if (app.on_main_thread()) step();
  else (void)app.post_main(step);
}

}  // namespace panels
