#pragma once
// The test's own connection to a private X server, looking at the shell's
// windows from outside as a window manager or another client would.
// Include it last: Xlib defines short macros (None, Status, Bool).
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace testapp {

struct XView {
  Display* dpy = nullptr;
  explicit XView(const std::string& display) { dpy = XOpenDisplay(display.c_str()); }
  ~XView() {
    if (dpy) XCloseDisplay(dpy);
  }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  // The client window with this title, under a window manager's frames
  // when one runs; with `shown_only`, only a mapped and viewable one.
  ::Window find(const std::string& title, ::Window under = 0, bool shown_only = false) {
    ::Window root_ret, parent;
    ::Window* kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (!XQueryTree(dpy, under ? under : DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attrs{};
      const bool shown = !shown_only || (XGetWindowAttributes(dpy, kids[i], &attrs) && attrs.map_state == IsViewable);
      if (XFetchName(dpy, kids[i], &name) && name) {
        if (shown && title == name) found = kids[i];
        XFree(name);
      }
      if (!found) found = find(title, kids[i], shown_only);
    }
    if (kids) XFree(kids);
    return found;
  }
  ::Window find_shown(const std::string& title) { return find(title, 0, true); }
  // Whether the window manager may give the window the keyboard.
  bool takes_focus(::Window w) {
    XWMHints* h = XGetWMHints(dpy, w);
    bool input = !h || !(h->flags & InputHint) || h->input;
    if (h) XFree(h);
    return input;
  }
  // The names of the window's _NET_WM_STATE atoms, sorted.
  std::vector<std::string> states(::Window w) {
    std::vector<std::string> out;
    for (long a : property(w, "_NET_WM_STATE", XA_ATOM, 64)) {
      char* name = XGetAtomName(dpy, static_cast<Atom>(a));
      out.emplace_back(name);
      XFree(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  bool has_state(::Window w, const char* state) {
    const auto all = states(w);
    return std::find(all.begin(), all.end(), state) != all.end();
  }
  // The workspace number the window manager gives the window;
  // 0xFFFFFFFF is every workspace.
  std::optional<unsigned long> desktop(::Window w) {
    const auto v = property(w, "_NET_WM_DESKTOP", XA_CARDINAL, 1);
    if (v.size() != 1) return std::nullopt;
    return static_cast<unsigned long>(v[0]) & 0xFFFFFFFFul;
  }
  ::Window active() {
    const auto v = property(DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    return v.size() == 1 ? static_cast<::Window>(v[0]) : 0;
  }
  // The root window's CARDINAL property `name` (empty when unset).
  std::vector<long> root_cardinals(const char* name) {
    return property(DefaultRootWindow(dpy), name, AnyPropertyType, 64);
  }
  int input_rects(::Window w) { return int(shape(w, ShapeInput).size()); }
  // The window's shape of that kind as (x, y, width, height) rectangles.
  std::vector<std::array<int, 4>> shape(::Window w, int kind) {
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(dpy, w, kind, &count, &ordering);
    std::vector<std::array<int, 4>> out;
    for (int i = 0; i < count; ++i) out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    if (r) XFree(r);
    return out;
  }
  void warp(int x, int y) {
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    XFlush(dpy);
  }
  // The window's top-left corner on the root window.
  std::pair<int, int> origin(::Window w) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y};
  }
  // The window's size as the X server has it.
  std::pair<int, int> size(::Window w) {
    ::Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth)) return {0, 0};
    return {int(width), int(height)};
  }
  // A desktop panel along the top edge, `height` tall, that the window
  // manager keeps out of the work area.
  ::Window top_panel(int width, int height) {
    ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, width, height, 0, 0, 0);
    Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    XMapWindow(dpy, w);
    XFlush(dpy);
    return w;
  }
  void switch_desktop(long n) {
    Atom a = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    XChangeProperty(dpy, DefaultRootWindow(dpy), a, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&n), 1);
    XFlush(dpy);
  }

 private:
  // Up to `most` 32-bit items of property `name` of `w` (Xlib hands them
  // over as longs).
  std::vector<long> property(::Window w, const char* name, Atom type_wanted, long most) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, most, False, type_wanted, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      for (unsigned long i = 0; i < n; ++i) out.push_back(reinterpret_cast<long*>(data)[i]);
      XFree(data);
    }
    return out;
  }
};

}  // namespace testapp
