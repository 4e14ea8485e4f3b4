#include "platform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <filesystem>

namespace x11 {

namespace {

Display* dpy(void* p) { return static_cast<Display*>(p); }

// One property of a window as a list of 32-bit items (longs in Xlib).
std::vector<unsigned long> card_list(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, True);
  std::vector<unsigned long> out;
  if (prop == None) return out;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) == Success && data) {
    if (format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + n);
    }
    XFree(data);
  }
  return out;
}

std::optional<std::string> utf8_prop(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, True);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (prop == None || utf8 == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, utf8, &actual, &format, &n, &after, &data) == Success && data) {
    if (format == 8) out = std::string(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Result<std::unique_ptr<Workspace>> Workspace::open() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    // A window that goes away between two requests must not end the program.
    XSetErrorHandler(ignore_errors);
  });
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no X display to read the front window from");
  std::unique_ptr<Workspace> w(new Workspace());
  w->display_ = d;
  return w;
}

Workspace::~Workspace() {
  if (display_) XCloseDisplay(dpy(display_));
}

ClientWindow Workspace::describe(unsigned long w) {
  Display* d = dpy(display_);
  ClientWindow c;
  c.id = w;
  auto pid = card_list(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.empty()) c.pid = static_cast<int>(pid[0]);
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) c.wm_class = hint.res_class;
    if (hint.res_name) c.wm_instance = hint.res_name;
    if (hint.res_class) XFree(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
  }
  c.title = utf8_prop(d, w, "_NET_WM_NAME");
  if (!c.title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      c.title = name;
      XFree(name);
    }
  }
  return c;
}

std::optional<ClientWindow> Workspace::active_window() {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  auto active = card_list(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  return describe(active[0]);
}

std::vector<ClientWindow> Workspace::client_windows() {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  std::vector<ClientWindow> out;
  for (unsigned long w : card_list(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(describe(w));
  return out;
}

std::optional<int64_t> Workspace::idle_ms() {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<int64_t> out;
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) out = static_cast<int64_t>(info->idle);
  XFree(info);
  return out;
}

std::optional<std::string> exe_path(int pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

bool path_within(std::string_view path, std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return false;
  if (path.substr(0, dir.size()) != dir) return false;
  return path.size() == dir.size() || path[dir.size()] == '/' || dir == "/";
}

}  // namespace x11
