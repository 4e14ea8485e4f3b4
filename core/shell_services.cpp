#include "core/shell_services.h"

#include "core/log.h"

namespace shell {

void main_window_closed(App& app) {
  (void)app.hide_window("main");
  // Without a tray there is nothing to run from: the line says where the
  // window comes back from instead.
  if (app.tray_missing())
    vlog::raw("[dock] main window closed -- no tray on this desktop: still reading; start Quillet again to bring the window back");
  else
    vlog::raw("[dock] main window closed -- running from the tray and the status island");
}

void request_main_window_closed(App& app) {
  (void)app.post_main([&app] { main_window_closed(app); });
}

void open_meeting_prep_in_main(App& app, const std::string& task_id) {
  request_open_main_window(app);
  (void)app.emit("navigate", "meetings");
  (void)app.emit("open-meeting-prep", task_id);
}

nlohmann::json list_persona_presets() {
  auto rows = nlohmann::json::array();
  for (const auto& p : kPersonaPresets) rows.push_back({p.key, p.label, p.text});
  return rows;
}

void quit_app(App& app) {
  vlog::raw("[dock] quit from the menu bar");
  app.request_exit(0);
}

}  // namespace shell
