#pragma once
// The window manager's view of the desktop (EWMH): which window is active,
// which windows exist, and the process and WM_CLASS behind each; and the one
// X error handler of the process, which gives each connection's errors to
// the code that waits for them.
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace x11 {

struct ClientWindow {
  unsigned long id = 0;
  int pid = 0;                               // _NET_WM_PID; 0 when not set
  std::optional<std::string> wm_class;       // the class part of WM_CLASS
  std::optional<std::string> wm_instance;    // the instance part
  std::optional<std::string> title;          // _NET_WM_NAME or WM_NAME
};

// One top-level window of the stacking list.
struct StackedWindow {
  unsigned long id = 0;
  int pid = 0;
  std::string title;
  double x = 0, y = 0, width = 0, height = 0;
  bool on_screen = false;  // viewable and not hidden (iconified)
};

// The window manager's windows as acting in other apps needs them.
class Windows {
 public:
  virtual ~Windows() = default;
  // Normal and dialog windows from _NET_CLIENT_LIST_STACKING, front first.
  virtual std::vector<StackedWindow> stacking() = 0;
  // Asks the window manager to raise and focus the window.
  virtual bool activate(unsigned long id) = 0;
  // The process of the active window.
  virtual std::optional<int> active_pid() = 0;
};

class Workspace final : public Windows {
 public:
  // Opens its own connection to the display named by DISPLAY.
  static Result<std::unique_ptr<Workspace>> open();
  ~Workspace() override;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The window named by _NET_ACTIVE_WINDOW on the root window.
  std::optional<ClientWindow> active_window();
  // _NET_CLIENT_LIST in the window manager's (mapping) order.
  std::vector<ClientWindow> client_windows();
  // Milliseconds since the last input event of any kind (XScreenSaver).
  std::optional<int64_t> idle_ms();
  // The running window manager's name (_NET_WM_NAME of the window that
  // _NET_SUPPORTING_WM_CHECK names): "Openbox", "GNOME Shell", ...
  std::optional<std::string> window_manager();

  std::vector<StackedWindow> stacking() override;
  bool activate(unsigned long id) override;
  std::optional<int> active_pid() override;

 private:
  Workspace() = default;
  ClientWindow describe(unsigned long w);
  std::mutex mu_;
  void* display_ = nullptr;  // Display*
  unsigned long last_active_ = 0;  // the window active_pid saw last, and its process
  int last_pid_ = 0;
};

// Xlib has one error handler for the whole process, and its default ends the
// process. This one is installed once and never swapped (a second thread
// swapping handlers would undo a first's): an error on a connection with an
// ErrorTrap goes to that trap, every other one is dropped (a window that
// went away between two requests must not end the program). Call it on the
// main thread before other threads use X, or at least while none of them
// swaps handlers (GDK swaps them around its own traps, on its thread).
void install_error_handler();

// Collects the errors of one connection (a Display*) from its creation to
// its end. Only the thread that owns the connection makes requests on it
// while the trap lives, and errors are read on that thread (in sync()).
class ErrorTrap {
 public:
  explicit ErrorTrap(void* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits until the X server answered every request made so far and
  // returns the first error code it sent since the trap was set (0: none).
  int sync();

 private:
  void* display_;
  int first_error_ = 0;
};

// The executable of a process (/proc/<pid>/exe), if it can be read.
std::optional<std::string> exe_path(int pid);

// Whether `path` lies inside `dir`, comparing whole path components
// ("/usr/bin/zoom" is not inside "/usr/bin/zoo").
bool path_within(std::string_view path, std::string_view dir);

}  // namespace x11
