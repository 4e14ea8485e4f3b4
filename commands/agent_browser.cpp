// The agents' browser commands.
#include "commands/agent_browser.h"

#include <mutex>

#include "commands/registry.h"
#include "core/log.h"
#include "storage/storage.h"

namespace commands {

namespace {
std::mutex viewing_mutex;
std::optional<std::string> viewing;
}  // namespace

std::optional<std::string> agent_viewing_now() {
  std::lock_guard lock(viewing_mutex);
  return viewing;
}

void mark_agent_viewing(shell::App& app, std::optional<std::string> id) {
  {
    std::lock_guard lock(viewing_mutex);
    viewing = id;
  }
  if (id) {
    if (auto db = app.registry().try_state<storage::Storage>()) {
      try {
        const std::string key = "agent_event_unread_" + *id;
        if (db->get_string_setting(key).value_or("").size()) db->set_string_setting(key, "");
      } catch (const std::exception& e) {
        vlog::info("agents", "unread mark not cleared: {}", e.what());
      }
    }
  }
  (void)app.emit("agent-unread", id ? json(*id) : json(nullptr));
}

void register_agent_browser(Registry& r) {
  r.add(
      "agent_viewing", Exec::main, [](shell::App* app, std::optional<std::string> id) { mark_agent_viewing(*app, id); },
      app_param(), arg<std::optional<std::string>>("id"));
  // No agents' browser runs here, so a live view has no tab to pass events
  // to and nothing to end.
  r.add("agent_screen_input", Exec::main, [](std::string, json) {}, arg<std::string>("id"), arg<json>("event"));
  r.add("agent_screen_stop", Exec::main, [](std::string) {}, arg<std::string>("id"));
  r.add("agent_google_accounts", Exec::pool, [] { return json::array(); });
  r.add("agent_connected_sites", Exec::pool, [] { return json::array(); });
}

}  // namespace commands
