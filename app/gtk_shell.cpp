// The GTK shell: start-up and the main loop, posting to the main thread,
// timers, the desktop's changes, global shortcuts, exit and restart, and
// events to every window. Windows, pages and the tray are beside it
// (gtk_shell_windows.cpp, gtk_shell_pages.cpp,
// gtk_shell_tray.cpp).
#include "app/gtk_shell_inner.h"

#include <set>

namespace shell {

namespace gtk_detail {

GtkApp* g_app = nullptr;

bool trace() {
  const char* v = std::getenv("QUILLET_SHELL_TRACE");
  return v && std::string_view(v) == "1";
}

}  // namespace gtk_detail

// A panel has exactly the size the program sets. GTK gives a window it
// may not resize its content's natural size, and a web view's natural
// height is its whole page's (the inbox's list, however long), so GTK
// keeps the window resizable, the window manager is told the size is
// fixed, and the web view asks for no more than that size.
void GtkApp::Impl::size_to(Window& w, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (w.panel) {
    w.request_width = width;
    w.request_height = height;
    if (w.view) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &fixed,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(GTK_WINDOW(w.window), width, height);
  if (w.panel || w.sizing_handler || !gtk_widget_get_mapped(w.window)) return;
  int cw = 0, ch = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &cw, &ch);
  if (cw == width && ch == height) return;
  // GTK sends the new size when it next lays the window out; a move of
  // a shown window goes to the X server at once, and its answer, still
  // at the old size, reads to GTK as the window manager's word on the
  // size, which then falls back to the smallest size. So a move waits
  // until the frame that sent the size.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w.window)) {
    w.sizing_clock = clock;
    w.sizing_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_sized), &w);
  }
}

void GtkApp::Impl::on_sized(GdkFrameClock*, gpointer user_data) {
  auto& w = *static_cast<Window*>(user_data);
  g_signal_handler_disconnect(w.sizing_clock, w.sizing_handler);
  w.sizing_clock = nullptr;
  w.sizing_handler = 0;
  if (auto at = std::exchange(w.move_after_size, std::nullopt)) move_to(w, at->first, at->second);
}

// GTK sends a move only when it differs from the last one GTK asked
// for: a window someone else moved would stay there. A shown window
// away from the spot is moved on the X server as well.
void GtkApp::Impl::move_to(Window& w, int x, int y) {
  if (w.sizing_handler) {
    w.move_after_size = std::pair{x, y};
    return;
  }
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_move(win, x, y);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !gtk_widget_get_mapped(w.window)) return;
  int cx = 0, cy = 0;
  gtk_window_get_position(win, &cx, &cy);
  if (cx != x || cy != y) gdk_window_move(gdk, x, y);
}

// Presses come from the X server; one another client sent is not the
// user's.
void GtkApp::Impl::note_press(const Window& w, bool sent) {
  if (sent) return;
  std::lock_guard lock(presses_m);
  presses[w.label] = vclock::get().mono_ns();
}

gboolean GtkApp::Impl::on_button_press(GtkWidget*, GdkEventButton* e, gpointer user_data) {
  if (e->type == GDK_BUTTON_PRESS) g_app->impl_->note_press(*static_cast<Window*>(user_data), e->send_event);
  return FALSE;
}

gboolean GtkApp::Impl::on_touch(GtkWidget*, GdkEvent* e, gpointer user_data) {
  if (e->type == GDK_TOUCH_BEGIN) g_app->impl_->note_press(*static_cast<Window*>(user_data), e->touch.send_event);
  return FALSE;
}

void GtkApp::Impl::tell(DesktopChange change, const std::string& label) {
  for (const auto& w : watchers) w(change, label);
}

gboolean GtkApp::Impl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer user_data) {
  auto* w = static_cast<Window*>(user_data);
  g_app->impl_->tell(DesktopChange::window_moved, w->label);
  return FALSE;
}

// The window manager announces a workspace switch by changing
// _NET_CURRENT_DESKTOP on the root window, and a panel that came, went
// or changed its size by changing _NET_WORKAREA: what lies below the
// panels moved as if the monitors had changed.
GdkFilterReturn GtkApp::Impl::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return GDK_FILTER_CONTINUE;
  if (ev->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_CURRENT_DESKTOP"))
    g_app->impl_->tell(DesktopChange::workspace, "");
  else if (ev->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA"))
    g_app->impl_->tell(DesktopChange::monitors, "");
  return GDK_FILTER_CONTINUE;
}

Result<void> GtkApp::Impl::make_window(const WindowSpec& spec) {
  if (windows.count(spec.label)) return fail("a window labelled {} already exists", spec.label);
  auto& w = windows[spec.label];
  w.label = spec.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w.window) {
    windows.erase(spec.label);
    return fail("the window could not be created");
  }
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
  if (spec.min_width > 0) gtk_widget_set_size_request(w.window, spec.min_width, spec.min_height);
  gtk_window_set_decorated(GTK_WINDOW(w.window), spec.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(w.window), spec.always_on_top);
  if (spec.label != "main") {
    // Panels: no taskbar entry, never take focus when they appear, and
    // only the ones with text fields take keys at all.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(w.window), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(w.window), spec.accepts_keys);
  }
  w.transparent = spec.transparent;
  w.own_process = spec.own_process;
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
  }
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  w.uri = scheme_prefix + spec.label + "/" + spec.page;
  if (spec.visible || spec.label == "main") make_view(w);
  else g_signal_connect(w.window, "show", G_CALLBACK(on_show), &w);
  if (spec.visible) gtk_widget_show(w.window);
  return {};
}

GtkApp::GtkApp() : impl_(std::make_unique<Impl>()), main_thread_(std::this_thread::get_id()) {}

GtkApp::~GtkApp() {
  // The meeting code may still flip the notes item while the process ends.
  dock::set_notes_item_hook(nullptr);
}

Result<std::unique_ptr<GtkApp>> GtkApp::create(int& argc, char**& argv) {
  // GTK's accessibility bridge stays on, so screen readers read our own
  // windows; the capture engine shares no state with it (it speaks to the
  // accessibility bus over a connection of its own).
  const bool opened = gtk_init_check(&argc, &argv);
  if (!opened) return fail("no display to open (use --headless on a machine without one)");
  auto app = std::unique_ptr<GtkApp>(new GtkApp());
  g_app = app.get();
  return app;
}

Result<void> GtkApp::build(const AppConfig& config) {
  impl_->config = config;
  impl_->scheme_prefix = config.page_scheme + "://";
  for (unsigned char c : secure_random::bytes(16)) impl_->page_key += fmt::format("{:02x}", c);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The pages come from the program itself, at once: no memory cache of
  // pages and resources is worth its keep.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The default context lives as long as the process and takes a scheme
  // once; the handler serves the built-in pages alone, so a shell built
  // again in the same process uses the one already there.
  static std::set<std::string> registered;
  if (registered.insert(config.page_scheme).second) {
    webkit_web_context_register_uri_scheme(ctx, config.page_scheme.c_str(), Impl::serve_page, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, config.page_scheme.c_str());
  }
  TRY(impl_->make_window(config.main_window));
  impl_->build_tray();
  return {};
}

int GtkApp::run_loop() {
  if (!stopping_) gtk_main();
  return exit_code_;
}

namespace {

// Runs `fn` on the main thread. From the main thread it may run at once;
// from another thread it always waits for the main thread:
// g_main_context_invoke would run it on the calling thread whenever the
// main context happens to be free (a loop pumped by hand between
// iterations), and GTK and WebKit abort off their thread.
void to_main(bool on_main_thread, GSourceFunc fn, gpointer data, GDestroyNotify drop) {
  if (on_main_thread) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, fn, data, drop);
    return;
  }
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(idle, fn, data, drop);
  g_source_attach(idle, g_main_context_default());
  g_source_unref(idle);
}

}  // namespace

bool GtkApp::post_main(std::function<void()> task) {
  if (stopping_) return false;
  auto* heap = new std::function<void()>(std::move(task));
  to_main(
      on_main_thread(),
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (const vfatal::Fatal& e) {
          // Stopping conditions end the program from the main loop too.
          vlog::raw(e.what());
          std::fflush(stdout);
          _exit(101);
        } catch (const std::exception& e) {
          vlog::info("app", "a main-loop task failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return true;
}

bool GtkApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

namespace {

// A main-loop timer running `task` after `ms`, once or again and again.
struct Timer {
  std::function<void()> task;
  bool repeat;
};

void add_timer(int ms, std::function<void()> task, bool repeat) {
  auto* heap = new Timer{std::move(task), repeat};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(std::max(0, ms)),
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Timer*>(p);
        try {
          t->task();
        } catch (const std::exception& e) {
          vlog::info("app", "a {} main-loop task failed: {}", t->repeat ? "repeated" : "delayed", e.what());
        }
        return t->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<Timer*>(p); });
}

}  // namespace

void GtkApp::every_on_main(int interval_ms, std::function<void()> task) {
  add_timer(std::max(1, interval_ms), std::move(task), true);
}

void GtkApp::post_main_later(int delay_ms, std::function<void()> task) {
  if (!stopping_) add_timer(delay_ms, std::move(task), false);
}

void GtkApp::watch_desktop(DesktopWatcher watcher) {
  const bool first = impl_->watchers.empty();
  impl_->watchers.push_back(std::move(watcher));
  if (!first) return;
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(Impl::on_monitors_changed), nullptr);
    g_signal_connect(screen, "size-changed", G_CALLBACK(Impl::on_monitors_changed), nullptr);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, Impl::on_root_event, nullptr);
  }
}

void GtkApp::start_shortcuts(const std::vector<std::string>& initial) {
  // Presses arrive on the grab thread; the handler runs on the main thread.
  impl_->shortcuts = GlobalShortcuts::start(initial, [this](const std::string& s, bool pressed) {
    post_main([this, s, pressed] { on_shortcut(s, pressed); });
  });
}

Result<void> GtkApp::register_shortcut(const std::string& shortcut) {
  if (!impl_->shortcuts) return fail("global shortcuts need a display");
  return impl_->shortcuts->add(shortcut);
}

Result<void> GtkApp::unregister_shortcut(const std::string& shortcut) {
  if (!impl_->shortcuts) return {};
  return impl_->shortcuts->remove(shortcut);
}

void GtkApp::request_exit(int code) {
  if (stopping_.exchange(true)) return;
  exit_code_ = code;
  to_main(on_main_thread(), [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void GtkApp::request_restart() {
  if (stopping_) return;
  restart_ = true;
  request_exit(0);
}

void GtkApp::deliver_to_windows(const std::string& event, const std::string& payload_json) {
  // The name was checked by emit (letters, digits, - / : _ only) and the
  // payload is JSON, so both are safe inside the script text. A page still
  // loading hears it once its scripts have run and listen.
  std::string script = fmt::format(
      "(function () {{ const run = function () {{ window.__quilletEvent && window.__quilletEvent(\"{}\", {}); }}; "
      "if (document.readyState === \"complete\") run(); else window.addEventListener(\"load\", run, {{ once: true }}); "
      "}})();",
      event, payload_json);
  auto send = [this, script] {
    for (auto& [label, w] : impl_->windows) Impl::send_to(w, script);
  };
  if (on_main_thread()) send();
  else post_main(send);
}

Result<void> GtkApp::open_url_in_browser(const std::string& url) { return url_opener::open(url); }

}  // namespace shell
