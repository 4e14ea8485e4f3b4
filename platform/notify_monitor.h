#pragma once
// Listens to the Notify calls apps make on the user's session bus, on a
// connection of its own that has become a bus monitor: it only reads, and
// never calls the notification daemon.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"

namespace notify_monitor {

// One org.freedesktop.Notifications.Notify call.
struct Call {
  std::string app_name;
  std::string summary;
  std::string body;
  std::map<std::string, std::string> hints;  // the string-valued hints
};

class Monitor {
 public:
  // Opens the session bus (DBUS_SESSION_BUS_ADDRESS) and becomes a monitor
  // of Notify calls; fails when the bus refuses.
  static Result<std::unique_ptr<Monitor>> open();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The calls seen since the last take, oldest first.
  std::vector<Call> take();

 private:
  Monitor() = default;
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

}  // namespace notify_monitor
