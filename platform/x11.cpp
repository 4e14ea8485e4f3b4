#include "platform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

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

// The connections with a trap, each with the trap's first error. Read by
// the handler on the thread that reads the connection's replies; the lock is
// never held while calling Xlib.
std::mutex g_traps_mutex;
std::map<Display*, int*> g_traps;

int route_error(Display* d, XErrorEvent* e) {
  std::lock_guard lock(g_traps_mutex);
  auto it = g_traps.find(d);
  if (it != g_traps.end() && *it->second == 0) *it->second = e->error_code;
  return 0;
}

}  // namespace

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(route_error); });
}

ErrorTrap::ErrorTrap(void* display) : display_(display) {
  install_error_handler();
  // Errors of earlier requests are not this trap's.
  XSync(dpy(display_), False);
  std::lock_guard lock(g_traps_mutex);
  g_traps[dpy(display_)] = &first_error_;
}

ErrorTrap::~ErrorTrap() {
  // Errors still on their way belong to this trap, not to whoever comes next.
  XSync(dpy(display_), False);
  std::lock_guard lock(g_traps_mutex);
  g_traps.erase(dpy(display_));
}

int ErrorTrap::sync() {
  XSync(dpy(display_), False);
  std::lock_guard lock(g_traps_mutex);
  return first_error_;
}

Result<std::unique_ptr<Workspace>> Workspace::open() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    install_error_handler();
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

std::optional<std::string> Workspace::window_manager() {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  auto check = card_list(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty() || check[0] == 0) return std::nullopt;
  // A window left by a window manager that has gone names itself otherwise.
  auto own = card_list(d, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (own.empty() || own[0] != check[0]) return std::nullopt;
  return utf8_prop(d, check[0], "_NET_WM_NAME");
}

std::vector<StackedWindow> Workspace::stacking() {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  const Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  auto list = card_list(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  std::vector<StackedWindow> out;
  // The list runs bottom to top.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const Window w = *it;
    auto types = card_list(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // A window without a type is a normal one.
    if (!types.empty() && types[0] != normal && types[0] != dialog) continue;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) continue;
    auto c = describe(w);
    StackedWindow s;
    s.id = w;
    s.pid = c.pid;
    s.title = c.title.value_or("");
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    s.x = x, s.y = y, s.width = attrs.width, s.height = attrs.height;
    auto state = card_list(d, w, "_NET_WM_STATE", XA_ATOM);
    const bool is_hidden = std::find(state.begin(), state.end(), hidden) != state.end();
    s.on_screen = attrs.map_state == IsViewable && !is_hidden;
    out.push_back(std::move(s));
  }
  return out;
}

bool Workspace::activate(unsigned long id) {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);
  return sent;
}

std::optional<int> Workspace::active_pid() {
  std::lock_guard lock(mu_);
  Display* d = dpy(display_);
  auto active = card_list(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  // A window keeps its process: while the same window stays active, one
  // request a call is enough.
  if (active[0] == last_active_ && last_pid_ > 0) return last_pid_;
  auto pid = card_list(d, active[0], "_NET_WM_PID", XA_CARDINAL);
  last_active_ = active[0];
  last_pid_ = pid.empty() ? 0 : static_cast<int>(pid[0]);
  if (last_pid_ <= 0) return std::nullopt;
  return last_pid_;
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
