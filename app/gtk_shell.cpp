#include "app/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/http_transport.h"
#include "core/shell_services.h"
#include "app/shortcuts.h"
#include "commands/tray_log.h"
#include "commands/tray_commands.h"
#include "commands/registry.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/uuid.h"
#include "meetings/notes_item.h"
#include "platform/child_process.h"
#include "platform/image.h"
#include "platform/url_opener.h"
#include "web/assets.h"

// Last: Xlib defines short macros (None, Status, Bool).
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace shell {

namespace {

GtkApp* g_app = nullptr;

bool trace() {
  const char* v = std::getenv("QUILLET_SHELL_TRACE");
  return v && std::string_view(v) == "1";
}

// Opens an outside address with the desktop's handler: argument list, no
// shell, "--" is not used because xdg-open takes exactly one argument.
void open_externally(const std::string& uri) { (void)child_process::start("xdg-open", {uri}); }

bool outside_scheme(const std::string& uri) {
  for (const char* p : {"http:", "https:", "mailto:", "tel:"})
    if (uri.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

struct GtkApp::Impl {
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    // A window built hidden gets its web view, and with it a web process of
    // its own, only when first shown: most panels stay hidden for a whole
    // run, and each idle web process still wakes up now and then.
    WebKitWebView* view = nullptr;
    std::string uri;
    bool transparent = false;
    // Events sent before the page is there wait here (the page's own
    // script then holds them until its load), so a panel shown and sent
    // its content in one step shows it.
    bool loaded = false;
    std::deque<std::string> pending;
    bool panel = false;
    App::PanelKeys keys = App::PanelKeys::when_shown;
    int request_width = 0, request_height = 0;  // a panel's size, kept for a view made later
    // A move asked for while a new size is on its way to the window
    // manager, made once that size has gone out (see move_to).
    std::optional<std::pair<int, int>> move_after_size;
    GdkFrameClock* sizing_clock = nullptr;
    gulong sizing_handler = 0;
    int64_t reloaded_at_us = 0;  // when a page that went down was last loaded again
  };
  // At most this many events wait for one page; a page that never loads
  // keeps only the latest.
  static constexpr size_t kPendingCap = 512;
  // A panel has exactly the size the program sets. GTK gives a window it
  // may not resize its content's natural size, and a web view's natural
  // height is its whole page's (the inbox's list, however long), so GTK
  // keeps the window resizable, the window manager is told the size is
  // fixed, and the web view asks for no more than that size.
  static void size_to(Window& w, int width, int height) {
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
  static void on_sized(GdkFrameClock*, gpointer user_data) {
    auto& w = *static_cast<Window*>(user_data);
    g_signal_handler_disconnect(w.sizing_clock, w.sizing_handler);
    w.sizing_clock = nullptr;
    w.sizing_handler = 0;
    if (auto at = std::exchange(w.move_after_size, std::nullopt)) move_to(w, at->first, at->second);
  }
  // GTK sends a move only when it differs from the last one GTK asked
  // for: a window someone else moved would stay there. A shown window
  // away from the spot is moved on the X server as well.
  static void move_to(Window& w, int x, int y) {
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
  AppConfig config;
  std::map<std::string, Window, std::less<>> windows;  // main thread only
  AppIndicator* indicator = nullptr;
  // Whether a compositing manager ran when the first web view was made.
  std::optional<bool> compositor;
  std::string scheme_prefix;
  // Every frame of a web view sees its message handler, sandboxed frames
  // too (the look page runs model-written code in one). Calls count only
  // when they carry this key, which a script given to top frames alone
  // adds.
  std::string page_key;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::vector<DesktopWatcher> watchers;  // main thread only
  // Each window's latest press not taken yet, on the monotonic clock: set
  // on the main thread, taken by commands on any.
  std::mutex presses_m;
  std::map<std::string, int64_t, std::less<>> presses;

  // Presses come from the X server; one another client sent is not the
  // user's.
  void note_press(const Window& w, bool sent) {
    if (sent) return;
    std::lock_guard lock(presses_m);
    presses[w.label] = vclock::get().mono_ns();
  }
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer user_data) {
    if (e->type == GDK_BUTTON_PRESS) g_app->impl_->note_press(*static_cast<Window*>(user_data), e->send_event);
    return FALSE;
  }
  static gboolean on_touch(GtkWidget*, GdkEvent* e, gpointer user_data) {
    if (e->type == GDK_TOUCH_BEGIN) g_app->impl_->note_press(*static_cast<Window*>(user_data), e->touch.send_event);
    return FALSE;
  }

  void tell(DesktopChange change, const std::string& label) {
    for (const auto& w : watchers) w(change, label);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer user_data) {
    auto* w = static_cast<Window*>(user_data);
    g_app->impl_->tell(DesktopChange::window_moved, w->label);
    return FALSE;
  }

  static void on_monitors_changed(GdkScreen*, gpointer) { g_app->impl_->tell(DesktopChange::monitors, ""); }

  // The window manager announces a workspace switch by changing
  // _NET_CURRENT_DESKTOP on the root window, and a panel that came, went
  // or changed its size by changing _NET_WORKAREA: what lies below the
  // panels moved as if the monitors had changed.
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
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

  static void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty()) path = "/";
    const web::Asset* a = web::find_asset(path);
    if (!a) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // The assets live for the whole process: no copy needed.
    GInputStream* s = g_memory_input_stream_new_from_data(a->data.data(), static_cast<gssize>(a->data.size()), nullptr);
    std::string mime(a->mime.substr(0, a->mime.find(';')));
    webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(a->data.size()), mime.c_str());
    g_object_unref(s);
  }

  // A call from a page: {cmd, args (JSON text) | bytes: true}.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer user_data) {
    auto* w = static_cast<Window*>(user_data);
    const gchar* uri = webkit_web_view_get_uri(w->view);
    // Only our own pages may call commands.
    if (!uri || std::string_view(uri).rfind(g_app->impl_->scheme_prefix, 0) != 0) {
      webkit_script_message_reply_return_error_message(reply, "calls are taken only from the program's own pages");
      return TRUE;
    }
    if (!jsc_value_is_object(message)) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    auto prop = [&](const char* name) -> std::string {
      JSCValue* v = jsc_value_object_get_property(message, name);
      std::string out;
      if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
      }
      if (v) g_object_unref(v);
      return out;
    };
    if (!token_equal(prop("key"), g_app->impl_->page_key)) {
      if (trace()) vlog::info("shell", "{} refused a call without the page key", w->label);
      webkit_script_message_reply_return_error_message(reply, "calls are taken only from the program's own pages");
      return TRUE;
    }
    JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
    bool is_bytes = bytes && jsc_value_is_boolean(bytes) && jsc_value_to_boolean(bytes);
    if (bytes) g_object_unref(bytes);

    commands::Call call;
    call.name = prop("cmd");
    call.window = w->label;
    if (is_bytes) {
      call.args.bytes_payload = true;
    } else {
      auto args = commands::parse_args(prop("args"));
      if (!args) {
        webkit_script_message_reply_return_error_message(reply, args.error().c_str());
        return TRUE;
      }
      call.args = std::move(*args);
    }
    std::string name = call.name;
    JSCContext* ctx = jsc_value_get_context(message);
    g_object_ref(ctx);
    webkit_script_message_reply_ref(reply);
    commands::invoke_handler(*g_app, std::move(call), [reply, ctx, name, label = w->label](commands::Reply r) {
      // Replies go back on the main thread, where the page lives.
      auto deliver = [reply, ctx, name, label, r = std::move(r)] {
        if (trace()) vlog::info("shell", "{} called {} -> {}", label, name, r.ok ? "ok" : "rejected");
        if (r.ok) {
          JSCValue* v = jsc_value_new_from_json(ctx, r.text.c_str());
          if (v) {
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
          } else {
            webkit_script_message_reply_return_error_message(reply, "the reply could not be read");
          }
        } else {
          webkit_script_message_reply_return_error_message(reply, r.message().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      if (g_app->on_main_thread()) deliver();
      else if (!g_app->post_main(deliver)) {
        // The loop is ending: the page goes with it.
      }
    });
    return TRUE;
  }

  // Links: our own pages navigate freely; http, https, mailto and tel
  // links that ask for a new window go to the desktop's handler; anything
  // else stays where it is.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (outside_scheme(uri)) open_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (uri.rfind(g_app->impl_->scheme_prefix, 0) == 0 || uri == "about:blank") return FALSE;
    if (outside_scheme(uri) && webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer user_data) {
    auto* w = static_cast<Window*>(user_data);
    const gchar* t = webkit_web_view_get_title(view);
    if (trace() && t) vlog::info("shell", "{} title: {}", w->label, vlog::content(t));
  }

  // A page whose web process crashed leaves its window blank for good: it
  // is loaded again, unless it already went down within a few seconds of
  // the last time (a page that crashes as it loads would never stop).
  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data) {
    auto* w = static_cast<Window*>(user_data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit";
    const int64_t now = g_get_monotonic_time();
    if (w->reloaded_at_us != 0 && now - w->reloaded_at_us < 10'000'000) {
      vlog::info("shell", "{} page's web process {} again: the window stays blank", w->label, why);
      return;
    }
    w->reloaded_at_us = now;
    vlog::info("shell", "{} page's web process {}: loading the page again", w->label, why);
    w->loaded = false;
    webkit_web_view_reload(view);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
    auto* w = static_cast<Window*>(user_data);
    if (w->label == "main") {
      request_main_window_closed(*g_app);
      return TRUE;  // the app keeps running from the tray
    }
    gtk_widget_hide(w->window);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
    auto* w = static_cast<Window*>(user_data);
    if (event == WEBKIT_LOAD_STARTED) {
      w->loaded = false;
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->loaded = true;
    // In the order they were sent.
    while (!w->pending.empty()) {
      const std::string script = std::move(w->pending.front());
      w->pending.pop_front();
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // Hands one event script to the window's page; main thread. A window
  // whose view is not made yet has no page to tell: its page reads what it
  // shows when it loads.
  static void send_to(Window& w, const std::string& script) {
    if (!w.view) return;
    if (!w.loaded) {
      if (w.pending.size() >= kPendingCap) w.pending.pop_front();
      w.pending.push_back(script);
      return;
    }
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Makes the window's web view and loads its page, once; main thread.
  void make_view(Window& w) {
    if (w.view) return;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::quillet", G_CALLBACK(on_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillet", nullptr);
    const std::string keyed = fmt::format(
        "(function () {{ const h = window.webkit.messageHandlers.quillet; const key = \"{}\"; "
        "Object.defineProperty(window, \"__quilletPost\", {{ value: function (msg) {{ "
        "return h.postMessage(Object.assign({{}}, msg, {{ key: key }})); }} }}); }})();",
        page_key);
    WebKitUserScript* script = webkit_user_script_new(keyed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // Settings of its own, so a window's settings never change another's.
    WebKitSettings* settings = webkit_settings_new();
    // Our pages never go back to an earlier page: nothing to keep for it.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    w.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    // WebKit's compositing mode needs a compositing manager: without one,
    // what another window passed over stays a blank hole.
    if (!compositor.has_value()) {
      GdkDisplay* gd = gdk_display_get_default();
      compositor = GDK_IS_X11_DISPLAY(gd) && x11::compositing_manager_runs(GDK_DISPLAY_XDISPLAY(gd));
      if (!*compositor) vlog::info("shell", "no compositing manager runs -- pages are drawn without compositing");
    }
    if (!*compositor)
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w.view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (w.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w.view, &clear);
    }
    if (w.panel) gtk_widget_set_size_request(GTK_WIDGET(w.view), w.request_width, w.request_height);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_process_ended), &w);
    // Ahead of the view's own handling, which keeps the event.
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(w.view, "touch-event", G_CALLBACK(on_touch), &w);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    webkit_web_view_load_uri(w.view, w.uri.c_str());
    if (trace()) vlog::info("shell", "{} page made", w.label);
  }

  // The shell makes the view before it shows a window; a window shown by
  // other means still gets its page, as it maps.
  static void on_show(GtkWidget*, gpointer user_data) { g_app->impl_->make_view(*static_cast<Window*>(user_data)); }

  Result<void> make_window(const WindowSpec& spec) {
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

  // ---- The tray menu ----

  // The notes item, set once when the menu is built; main thread only (the
  // meeting code reaches it through the notes-item hook).
  GtkWidget* notes_item = nullptr;
  GtkWidget* tray_menu = nullptr;

  static void on_menu_item(GtkMenuItem*, gpointer id_ptr) {
    commands::handle_menu_event(*g_app, static_cast<const char*>(id_ptr));
  }

  // AppIndicator reports no clicks on the icon and no icon rectangle: the
  // middle click (secondary activate) and a pick of the first item both
  // arrive as this item's activation.
  static void on_inbox_item(GtkMenuItem*, gpointer) {
    dock::tray_log("[tray] click Middle Up at none none");
    commands::handle_menu_event(*g_app, "nimbo-inbox");
  }

  // The icon shows only where a StatusNotifier host runs (a panel's tray),
  // or, through the indicator's fallback, an XEmbed tray. Without either
  // the user is told at start, since a closed window then leaves nothing
  // on screen.
  static void on_tray_host_answer(GObject* bus, GAsyncResult* res, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
    gboolean host = FALSE;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
      if (value) g_variant_unref(value);
      g_variant_unref(reply);
    }
    if (!host) say_no_tray_unless_xembed();
  }

  // Set once the user was told there is no tray; a tray that comes later
  // (a panel started after Quillet) is then said once too.
  static inline bool said_no_tray = false;

  static void tray_appeared() {
    if (!said_no_tray) return;
    said_no_tray = false;
    vlog::raw("[dock] a tray appeared: a closed main window stays in the tray");
  }

  static void on_later_host_answer(GObject* bus, GAsyncResult* res, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    if (host) tray_appeared();
  }

  static void ask_tray_host(GAsyncReadyCallback answer) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      if (answer == on_tray_host_answer) say_no_tray_unless_xembed();
      return;
    }
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, answer, nullptr);
    g_object_unref(bus);
  }

  // The indicator found (or lost) the StatusNotifier watcher.
  static void on_indicator_connection(AppIndicator*, gboolean connected, gpointer) {
    if (connected && said_no_tray) ask_tray_host(on_later_host_answer);
  }

  // An XEmbed tray announces itself to every client with a MANAGER message
  // on the root window.
  static GdkFilterReturn on_tray_manager(GdkXEvent* raw, GdkEvent*, gpointer) {
    const XEvent* e = static_cast<const XEvent*>(raw);
    if (e->type != ClientMessage || !said_no_tray) return GDK_FILTER_CONTINUE;
    Display* d = e->xclient.display;
    const std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    if (e->xclient.message_type == XInternAtom(d, "MANAGER", False) &&
        static_cast<Atom>(e->xclient.data.l[1]) == XInternAtom(d, tray.c_str(), False))
      tray_appeared();
    return GDK_FILTER_CONTINUE;
  }

  static void say_no_tray_unless_xembed() {
    GdkDisplay* gd = gdk_display_get_default();
    if (gd && GDK_IS_X11_DISPLAY(gd)) {
      Display* d = GDK_DISPLAY_XDISPLAY(gd);
      const std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
      if (XGetSelectionOwner(d, XInternAtom(d, tray.c_str(), False)) != None) return;
      GdkWindow* root = gdk_get_default_root_window();
      gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
      gdk_window_add_filter(root, on_tray_manager, nullptr);
    }
    said_no_tray = true;
    vlog::raw("[dock] no tray icon with id \"main\" -- right-click menu not attached");
    vlog::raw("[dock] no tray on this desktop: a closed main window comes back when Quillet is started again");
  }

  void say_if_no_tray() { ask_tray_host(on_tray_host_answer); }

  void build_tray() {
    indicator = app_indicator_new("main", "accessories-text-editor", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator, "Quillet");
    g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_indicator_connection), nullptr);
    tray_menu = gtk_menu_new();
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(tray_menu), keys);
    auto add = [&](const char* id, const char* title, GCallback on_activate) {
      GtkWidget* item = gtk_menu_item_new_with_label(title);
      g_object_set_data(G_OBJECT(item), "item-id", const_cast<char*>(id));
      g_signal_connect(item, "activate", on_activate, const_cast<char*>(id));
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu), item);
      return item;
    };
    auto separator = [&] { gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu), gtk_separator_menu_item_new()); };
    GtkWidget* inbox = add("nimbo-inbox", "Open inbox", G_CALLBACK(on_inbox_item));
    add("nimbo-open", "Open Quillet", G_CALLBACK(on_menu_item));
    separator();
    notes_item = add("nimbo-notes", dock::notes_item_title(false), G_CALLBACK(on_menu_item));
    separator();
    GtkWidget* quit = add("nimbo-quit", "Quit Quillet", G_CALLBACK(on_menu_item));
    gtk_widget_add_accelerator(quit, "activate", keys, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    // Ctrl+Q also quits while the main window has the keys.
    if (auto main = windows.find("main"); main != windows.end())
      gtk_window_add_accel_group(GTK_WINDOW(main->second.window), keys);
    g_object_unref(keys);
    gtk_widget_show_all(tray_menu);
    app_indicator_set_menu(indicator, GTK_MENU(tray_menu));
    app_indicator_set_secondary_activate_target(indicator, inbox);
    say_if_no_tray();
    dock::set_notes_item_hook([](bool active) {
      (void)g_app->post_main([active] {
        if (GtkWidget* item = g_app->impl_->notes_item)
          gtk_menu_item_set_label(GTK_MENU_ITEM(item), dock::notes_item_title(active));
      });
    });
  }
};

GtkApp::GtkApp() : impl_(std::make_unique<Impl>()), main_thread_(std::this_thread::get_id()) {}

std::vector<std::pair<std::string, std::string>> GtkApp::tray_menu_items_for_tests() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!impl_->tray_menu) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->tray_menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.emplace_back("separator", "");
      continue;
    }
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "item-id"));
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    out.emplace_back(id ? id : "", label ? label : "");
  }
  g_list_free(children);
  return out;
}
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
  webkit_web_context_register_uri_scheme(ctx, config.page_scheme.c_str(), Impl::serve_page, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, config.page_scheme.c_str());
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
