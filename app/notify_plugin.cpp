#include "app/notify_plugin.h"

#include <libnotify/notify.h>

#include <mutex>

#include "core/log.h"

namespace notifications {

bool init_plugin() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = notify_init("Quillet");
    if (!ok) vlog::info("notifications", "the notification service could not be set up -- no banners");
  });
  return ok;
}

}  // namespace notifications
