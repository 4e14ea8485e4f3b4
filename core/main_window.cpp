// Bringing the main window forward.
#include "core/main_window.h"

namespace shell {

void open_main_window(App& app) { (void)app.show_window("main"); }

void request_open_main_window(App& app) {
  (void)app.post_main([&app] { open_main_window(app); });
}

}  // namespace shell
