#pragma once
// Services the setup sequence starts that it defines itself: the Google
// sync start, the notification watcher, the process-wide switches restored
// from settings, and the hooks of the feature switches.
#include <atomic>
#include <memory>

#include "core/app.h"
#include "models/features.h"
#include "relay/conversations.h"

namespace storage {
class Storage;
}

namespace shell::switches {
// Read by other parts; set at setup and changed later only by commands.
using conversations::cross_app_resolution;
using conversations::persona_context;
// The same flag as google_sync::GMAIL_IS_SOURCE.
extern std::atomic<bool>& gmail_connected;
extern std::atomic<bool> quick_ask_owns_space;
}  // namespace shell::switches

namespace shell {
// What the feature switches control in this running app.
features::Hooks feature_hooks(App& app);
}  // namespace shell

namespace google_sync {
// Sets the Gmail switch when a Google connection with a refresh token and
// Gmail on is stored, then starts the sync thread.
void start(shell::App& app, const storage::Storage& db);
}  // namespace google_sync

namespace notifications {

class NotificationWatcher {
 public:
  // Starts the watcher thread with a running flag set to true.
  static NotificationWatcher start(shell::App& app);
  std::shared_ptr<std::atomic<bool>> running;
};

}  // namespace notifications
