#include "core/shell_services.h"

#include "core/log.h"

namespace shell {

void main_window_closed(App& app) {
  (void)app.hide_window("main");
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
  return nlohmann::json::array({
      {"brief", "Short and direct",
       "Short and direct. Lead with the answer, keep it to a sentence or two, and skip pleasantries unless asked."},
      {"warm", "Warm and friendly",
       "Warm and friendly. Conversational and encouraging, like a thoughtful friend who knows their week -- still "
       "precise about facts."},
      {"detailed", "Detailed",
       "Detailed and thorough. Give the full picture: the specifics, the dates, and where each thing came from."},
  });
}

void quit_app(App& app) {
  vlog::raw("[dock] quit from the menu bar");
  app.request_exit(0);
}

}  // namespace shell
