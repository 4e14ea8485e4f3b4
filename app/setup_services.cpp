#include "app/setup_services.h"

#include "app/setup_threads.h"
#include "assistant/mcp_socket.h"
#include "capture/banners.h"
#include "google/calendly.h"
#include "google/google_sync.h"
#include "meetings/assist.h"
#include "storage/storage.h"

namespace shell::switches {
std::atomic<bool>& gmail_connected = google_sync::GMAIL_IS_SOURCE;
std::atomic<bool> quick_ask_owns_space{false};
}  // namespace shell::switches

namespace shell {

features::Hooks feature_hooks(App& app) {
  features::Hooks h;
  h.mcp_running = [] { return mcp_socket::running(); };
  h.mcp_start = [&app] { return mcp_socket::start(app); };
  h.mcp_stop = [&app] { mcp_socket::stop(app); };
  h.meeting_assist_stop = [&app] { meeting_assist::stop(app); };
  h.emit = [&app](std::string_view event, const nlohmann::json& payload) { (void)app.emit(event, payload); };
  return h;
}

}  // namespace shell

namespace google_sync {

void start(shell::App& app, const storage::Storage& db) {
  (void)db;
  if (auto c = google_auth::load(); c && !c->refresh_token.empty() && app_enabled(*c, "gmail"))
    GMAIL_IS_SOURCE = true;
  shell::spawn_thread(nullptr, "failed to spawn thread", [&app] { sync_loop(app); });
}

}  // namespace google_sync

namespace notifications {

NotificationWatcher NotificationWatcher::start(shell::App& app) {
  NotificationWatcher w{std::make_shared<std::atomic<bool>>(true)};
  shell::spawn_thread(nullptr, "failed to spawn thread", [&app, flag = w.running] { watch_banners(app, flag); });
  return w;
}

}  // namespace notifications
