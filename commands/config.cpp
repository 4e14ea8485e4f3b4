#include "commands/config.h"

#include "web/assets.h"

namespace shell {

Result<AppConfig> load_config() {
  AppConfig c;
  c.main_window = WindowSpec{.label = "main",
                             .page = "index.html",
                             .title = "Quillet",
                             .width = 1200,
                             .height = 800,
                             .min_width = 900,
                             .min_height = 600,
                             .visible = true};
  c.window_labels = {"main", "overlay", "popover", "quickask", "sticky", "card", "look", "notch"};
  if (!web::find_asset("/" + c.entry_page)) return fail("the entry page {} is not built into the program", c.entry_page);
  if (!web::find_asset("/bridge.js")) return fail("bridge.js is not built into the program");
  return c;
}

}  // namespace shell
