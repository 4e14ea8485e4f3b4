#pragma once
// What the GTK shell's sources share: the one shell of the process and
// its windows, web views and tray (`GtkApp::Impl`). Private to
// app/gtk_shell*.cpp.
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

namespace gtk_detail {

extern GtkApp* g_app;
bool trace();

}  // namespace gtk_detail

using gtk_detail::g_app;
using gtk_detail::trace;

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
    bool own_process = false;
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
  static void size_to(Window& w, int width, int height);
  static void on_sized(GdkFrameClock*, gpointer user_data);
  static void move_to(Window& w, int x, int y);
  AppConfig config;
  std::map<std::string, Window, std::less<>> windows;  // main thread only
  AppIndicator* indicator = nullptr;
  // The first view made for a page of our own: later views of our own
  // pages are made related to it and share its web process (each process
  // costs some 70 MB). Views are never freed, so it stays valid.
  WebKitWebView* shared_process_view = nullptr;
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

  void note_press(const Window& w, bool sent);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer user_data);
  static gboolean on_touch(GtkWidget*, GdkEvent* e, gpointer user_data);

  void tell(DesktopChange change, const std::string& label);

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer user_data);

  static void on_monitors_changed(GdkScreen*, gpointer) { g_app->impl_->tell(DesktopChange::monitors, ""); }

  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer);

  static void serve_page(WebKitURISchemeRequest* request, gpointer);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer user_data);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer user_data);

  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data);

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data);

  static void send_to(Window& w, const std::string& script);

  void make_view(Window& w);

  // The shell makes the view before it shows a window; a window shown by
  // other means still gets its page, as it maps.
  static void on_show(GtkWidget*, gpointer user_data) { g_app->impl_->make_view(*static_cast<Window*>(user_data)); }

  Result<void> make_window(const WindowSpec& spec);

  // ---- The tray menu ----

  // The notes item, set once when the menu is built; main thread only (the
  // meeting code reaches it through the notes-item hook).
  GtkWidget* notes_item = nullptr;
  GtkWidget* tray_menu = nullptr;

  static void on_menu_item(GtkMenuItem*, gpointer id_ptr);

  static void on_inbox_item(GtkMenuItem*, gpointer);

  static void on_tray_host_answer(GObject* bus, GAsyncResult* res, gpointer);

  // Set once the user was told there is no tray; a tray that comes later
  // (a panel started after Quillet) is then said once too.
  static inline bool said_no_tray = false;

  static void tray_appeared();

  static void on_later_host_answer(GObject* bus, GAsyncResult* res, gpointer);

  static void ask_tray_host(GAsyncReadyCallback answer);

  static void on_indicator_connection(AppIndicator*, gboolean connected, gpointer);

  static GdkFilterReturn on_tray_manager(GdkXEvent* raw, GdkEvent*, gpointer);

  static void say_no_tray_unless_xembed();

  void say_if_no_tray() { ask_tray_host(on_tray_host_answer); }

  void build_tray();
};

}  // namespace shell
