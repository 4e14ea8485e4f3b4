// The GTK shell's windows: making, showing, hiding, moving and sizing
// them, click-through and drawn areas, the overlay and panels, dragging,
// and the user's presses.
#include "app/gtk_shell_inner.h"

namespace shell {

Result<void> GtkApp::create_window(const WindowSpec& spec) {
  if (!on_main_thread()) return fail("windows are created on the main thread");
  return impl_->make_window(spec);
}

bool GtkApp::has_window(std::string_view label) const {
  return impl_->windows.find(label) != impl_->windows.end();
}

Result<void> GtkApp::show_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  impl_->make_view(it->second);
  gtk_widget_show(it->second.window);
  gtk_window_deiconify(GTK_WINDOW(it->second.window));
  if (label == "main") gtk_window_present(GTK_WINDOW(it->second.window));
  return {};
}

Result<void> GtkApp::hide_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  gtk_widget_hide(it->second.window);
  return {};
}

bool GtkApp::window_visible(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && gtk_widget_get_visible(it->second.window);
}

std::vector<std::string> GtkApp::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [l, w] : impl_->windows) out.push_back(l);
  return out;
}

App::Screen GtkApp::main_screen() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  return Screen{double(g.x), double(g.y), double(g.width), double(g.height), gdk_monitor_get_scale_factor(monitor)};
}

std::vector<App::Monitor> GtkApp::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  auto add = [&out](GdkMonitor* m) {
    GdkRectangle g{}, wa{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    out.push_back(Monitor{Rect{double(g.x), double(g.y), double(g.width), double(g.height)},
                          Rect{double(wa.x), double(wa.y), double(wa.width), double(wa.height)}});
  };
  if (primary) add(primary);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m && m != primary) add(m);
  }
  return out;
}

Result<void> GtkApp::set_window_frame(std::string_view label, const Rect& frame) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  // The size first: a shown window's move then waits for it (size_to).
  Impl::size_to(it->second, int(std::lround(frame.width)), int(std::lround(frame.height)));
  Impl::move_to(it->second, int(std::lround(frame.x)), int(std::lround(frame.y)));
  return {};
}

Result<void> GtkApp::move_window(std::string_view label, double x, double y) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  Impl::move_to(it->second, int(std::lround(x)), int(std::lround(y)));
  return {};
}

std::optional<App::Rect> GtkApp::window_frame(std::string_view label) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(it->second.window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(it->second.window), &w, &h);
  return Rect{double(x), double(y), double(w), double(h)};
}

void GtkApp::set_click_through(std::string_view label, bool through) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  gtk_widget_realize(it->second.window);
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  if (!gdk) return;
  if (through) {
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, none, 0, 0);
    cairo_region_destroy(none);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

void GtkApp::set_drawn_area(std::string_view label, const std::optional<Rect>& area) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(it->second.window))) return;
  gtk_widget_realize(it->second.window);
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  if (!gdk) return;
  if (!area) {
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  cairo_rectangle_int_t r{int(std::floor(area->x)), int(std::floor(area->y)), int(std::ceil(area->width)),
                          int(std::ceil(area->height))};
  cairo_region_t* region = cairo_region_create_rectangle(&r);
  gdk_window_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
}

Result<void> GtkApp::show_without_focus(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  GtkWindow* win = GTK_WINDOW(it->second.window);
  gtk_window_set_keep_above(win, TRUE);
  gtk_window_set_accept_focus(win, FALSE);
  gtk_window_set_focus_on_map(win, FALSE);
  impl_->make_view(it->second);
  gtk_widget_show(it->second.window);
  if (GdkWindow* gdk = gtk_widget_get_window(it->second.window)) gdk_window_raise(gdk);
  return {};
}

std::optional<App::Point> GtkApp::pointer_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Point{double(x), double(y)};
}

void GtkApp::overlay(std::string_view label, OverlayOp op) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  GtkWidget* win = it->second.window;
  switch (op) {
    case OverlayOp::make: {
      // Override-redirect: the window manager neither decorates, moves nor
      // focuses it, and it covers the main monitor exactly.
      gtk_widget_realize(win);
      GdkWindow* gdk = gtk_widget_get_window(win);
      if (gdk) gdk_window_set_override_redirect(gdk, TRUE);
      gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
      const Screen s = main_screen();
      if (s.width > 0) {
        gtk_window_move(GTK_WINDOW(win), int(s.x), int(s.y));
        Impl::size_to(it->second, int(s.width), int(s.height));
      }
      static std::atomic<bool> told{false};
      if (!gdk_screen_is_composited(gtk_widget_get_screen(win)) && !told.exchange(true))
        vlog::info("look", "no compositor runs: the look overlay cannot be see-through");
      break;
    }
    case OverlayOp::show:
      impl_->make_view(it->second);
      gtk_widget_show(win);
      if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_raise(gdk);
      break;
    case OverlayOp::hide:
      gtk_widget_hide(win);
      // The X server has unmapped it before the caller goes on (a picture
      // of the screen must not show it).
      gdk_display_sync(gtk_widget_get_display(win));
      break;
    case OverlayOp::through:
    case OverlayOp::clickable: {
      gtk_widget_realize(win);
      GdkWindow* gdk = gtk_widget_get_window(win);
      if (!gdk) break;
      if (op == OverlayOp::through) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, none, 0, 0);
        cairo_region_destroy(none);
      } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
      }
      break;
    }
  }
}

void GtkApp::make_panel(std::string_view label, PanelKeys keys) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  auto& w = it->second;
  GtkWindow* win = GTK_WINDOW(w.window);
  int width = 0, height = 0;
  gtk_window_get_default_size(win, &width, &height);
  w.panel = true;
  w.keys = keys;
  // Not resizable to the user: the size hints say so (see size_to).
  Impl::size_to(w, width, height);
  gtk_window_set_keep_above(win, TRUE);
  gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_focus_on_map(win, keys == PanelKeys::when_shown);
  gtk_window_set_accept_focus(win, keys != PanelKeys::never);
}

Result<void> GtkApp::present_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  auto& w = it->second;
  if (!w.panel) return show_window(label);
  GtkWindow* win = GTK_WINDOW(w.window);
  // A hidden window loses what the window manager was told about it; say
  // it again before it maps.
  gtk_window_set_keep_above(win, TRUE);
  gtk_window_stick(win);
  impl_->make_view(w);
  gtk_widget_show(w.window);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (w.keys == PanelKeys::when_shown && gdk && GDK_IS_X11_WINDOW(gdk))
    gtk_window_present_with_time(win, gdk_x11_get_server_time(gdk));
  else if (gdk)
    gdk_window_raise(gdk);
  return {};
}

Result<void> GtkApp::resize_window(std::string_view label, double width, double height) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail("window not found");
  Impl::size_to(it->second, int(std::lround(width)), int(std::lround(height)));
  return {};
}

std::optional<App::Monitor> GtkApp::window_monitor(std::string_view label) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  gtk_widget_realize(it->second.window);
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk && display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!m) return std::nullopt;
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  return Monitor{Rect{double(g.x), double(g.y), double(g.width), double(g.height)},
                 Rect{double(wa.x), double(wa.y), double(wa.width), double(wa.height)}};
}

std::optional<App::Rect> GtkApp::window_outer_frame(std::string_view label) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  if (!gdk) return std::nullopt;
  GdkRectangle r{};
  gdk_window_get_frame_extents(gdk, &r);
  const double s = gdk_window_get_scale_factor(gdk);
  return Rect{r.x * s, r.y * s, r.width * s, r.height * s};
}

std::optional<double> GtkApp::window_scale(std::string_view label) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return double(gtk_widget_get_scale_factor(it->second.window));
}

void GtkApp::begin_window_drag(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  const auto at = pointer_position();
  if (!at) return;
  gtk_window_begin_move_drag(GTK_WINDOW(it->second.window), 1, int(std::lround(at->x)), int(std::lround(at->y)),
                             GDK_CURRENT_TIME);
}

void GtkApp::redraw_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  if (it->second.view) gtk_widget_queue_resize(GTK_WIDGET(it->second.view));
  gtk_widget_queue_draw(it->second.window);
}

std::optional<App::WindowShape> GtkApp::window_shape(std::string_view label) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  WindowShape shape;
  shape.maximized = gtk_window_is_maximized(GTK_WINDOW(it->second.window));
  if (GdkWindow* gdk = gtk_widget_get_window(it->second.window))
    shape.fullscreen = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return shape;
}

void GtkApp::set_window_resizable(std::string_view label, bool resizable, double min_width, double min_height) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  // Without resizing the window manager offers no maximising either.
  gtk_window_set_resizable(GTK_WINDOW(it->second.window), resizable);
  gtk_widget_set_size_request(it->second.window, int(std::lround(min_width)), int(std::lround(min_height)));
}

std::optional<App::WindowReport> GtkApp::window_report(std::string_view label) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  GtkWidget* widget = it->second.window;
  WindowReport r;
  r.visible = gtk_widget_get_mapped(widget);
  r.focused = gtk_window_is_active(GTK_WINDOW(widget));
  r.opacity = gtk_widget_get_opacity(widget);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    const GdkWindowState st = gdk_window_get_state(gdk);
    r.sticky = (st & GDK_WINDOW_STATE_STICKY) != 0;
    r.above = (st & GDK_WINDOW_STATE_ABOVE) != 0;
    r.unoccluded = r.visible && gdk_window_is_viewable(gdk);
    // The window manager's desktop number of the window against the
    // current one; a window on every workspace has 0xFFFFFFFF.
    GdkDisplay* display = gdk_window_get_display(gdk);
    if (r.visible && GDK_IS_X11_DISPLAY(display)) {
      auto card = [display](::Window w, const char* name) -> std::optional<unsigned long> {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> out;
        if (XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), w, gdk_x11_get_xatom_by_name_for_display(display, name),
                               0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            data && n == 1 && format == 32)
          // Xlib hands a 32-bit item over as a long, sign-extended:
          // 0xFFFFFFFF ("every desktop") would read as -1.
          out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
        if (data) XFree(data);
        return out;
      };
      const auto mine = card(GDK_WINDOW_XID(gdk), "_NET_WM_DESKTOP");
      const auto current = card(GDK_ROOT_WINDOW(), "_NET_CURRENT_DESKTOP");
      r.on_current_workspace = !mine || *mine == 0xFFFFFFFFul || !current || *mine == *current;
      // openbox puts a stuck window on every desktop without the sticky
      // state GDK reads it from: the desktop number is the window manager's word.
      if (mine) r.sticky = r.sticky || *mine == 0xFFFFFFFFul;
    }
  }
  if (auto f = window_frame(label)) r.frame = *f;
  return r;
}

bool GtkApp::composited() const {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen);
}

bool GtkApp::take_user_press(std::string_view label) {
  std::lock_guard lock(impl_->presses_m);
  auto it = impl_->presses.find(label);
  if (it == impl_->presses.end()) return false;
  const bool fresh = vclock::get().mono_ns() - it->second <= kPressFreshNs;
  impl_->presses.erase(it);
  return fresh;
}

}  // namespace shell
