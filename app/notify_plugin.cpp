// The notification service and the app's identity on it.
#include "app/notify_plugin.h"

#include <libnotify/notify.h>

#include <mutex>

#include "commands/config.h"
#include "core/log.h"
#include "platform/desktop_entries.h"

namespace notifications {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_entry;
shell::App* g_app = nullptr;
}  // namespace

bool init_plugin() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = notify_init("Quillet");
    if (!ok) vlog::info("notifications", "the notification service could not be set up -- no banners");
  });
  return ok;
}

void init_sender() {
  const std::string id = shell::AppConfig{}.desktop_entry;
  bool installed = false;
  for (const auto& entry : desktop_entries::list())
    if (entry.id == id) installed = true;
  std::lock_guard lock(g_mutex);
  g_entry.reset();
  if (!installed) {
    vlog::info("notify",
               "nothing installed with desktop entry {}, so the desktop has no app to attribute banners to -- "
               "leaving the notification identity alone",
               id);
    return;
  }
  if (!init_plugin()) {
    vlog::info("notify", "could not post as {}: {}", id, "the notification service could not be set up");
    return;
  }
  g_entry = id;
  vlog::info("notify", "posting as {}", id);
}

std::optional<std::string> sender_entry() {
  std::lock_guard lock(g_mutex);
  return g_entry;
}

void remember_app(shell::App& app) {
  std::lock_guard lock(g_mutex);
  if (!g_app) g_app = &app;
}

Result<void> show_banner(std::string_view title, std::string_view body) {
  if (!init_plugin()) return fail("the notification service could not be set up");
  const std::string t(title), b(body);
  NotifyNotification* n = notify_notification_new(t.c_str(), b.c_str(), nullptr);
  if (auto entry = sender_entry()) notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(entry->c_str()));
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return {};
  std::string why = error ? error->message : "the notification service refused the banner";
  if (error) g_error_free(error);
  return fail("{}", why);
}

}  // namespace notifications
