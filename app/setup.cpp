#include "app/setup.h"

#include "app/handoff.h"
#include "app/startup_mark.h"
#include "core/log.h"
#include "storage/storage.h"

namespace shell {

void accept_handoff(const storage::Storage& storage) {
  auto h = accounts::take_handoff();
  if (!h) return;
  storage.set_string_setting("proxy_session_token", h->token);
  storage.set_string_setting("proxy_session_email", h->email);
  vlog::info("accounts", "signed in as {} in its own data folder", h->email);
}

void run_early_steps(App&, std::shared_ptr<storage::Storage> storage) {}

void run_setup(App& app) {
  startup_mark("setup begins (the window cannot paint until it ends)");
  startup_mark("setup ends");
}

ShortcutHandler on_global_shortcut(App&) {
  return [](const std::string&, bool) {};
}

void on_exit(App&) {}

}  // namespace shell
