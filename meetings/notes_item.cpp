// The hook from the meeting code to the tray's notes item.
#include "meetings/notes_item.h"

#include <mutex>

namespace dock {

namespace {
std::mutex g_mutex;
std::function<void(bool)> g_hook;
}  // namespace

void set_notes_item_hook(std::function<void(bool active)> hook) {
  std::lock_guard lock(g_mutex);
  g_hook = std::move(hook);
}

void set_notes_item(bool active) {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  if (hook) hook(active);
}

const char* notes_item_title(bool active) { return active ? "Stop taking notes" : "Take notes on this call"; }

}  // namespace dock
