// The GTK shell's tray: its menu, and telling the user when no tray shows
// the icon.
#include "app/gtk_shell_inner.h"

#include "platform/session_bus.h"

namespace shell {

void GtkApp::Impl::on_menu_item(GtkMenuItem*, gpointer id_ptr) {
  commands::handle_menu_event(*g_app, static_cast<const char*>(id_ptr));
}

// AppIndicator reports no clicks on the icon and no icon rectangle: the
// middle click (secondary activate) and a pick of the first item both
// arrive as this item's activation.
void GtkApp::Impl::on_inbox_item(GtkMenuItem*, gpointer) {
  dock::tray_log("[tray] click Middle Up at none none");
  commands::handle_menu_event(*g_app, "nimbo-inbox");
}

// The icon shows only where a StatusNotifier host runs (a panel's tray),
// or, through the indicator's fallback, an XEmbed tray. Without either
// the user is told at start, in the log and in the main window, since a
// closed window then leaves nothing on screen.
void GtkApp::Impl::on_tray_host_answer(GObject* bus, GAsyncResult* res, gpointer) {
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

bool GtkApp::tray_missing() const { return Impl::said_no_tray; }

void GtkApp::Impl::tray_appeared() {
  if (!said_no_tray) return;
  said_no_tray = false;
  vlog::raw("[dock] a tray appeared: a closed main window stays in the tray");
  (void)g_app->emit("tray-state", nlohmann::json{{"shown", true}});
}

void GtkApp::Impl::on_later_host_answer(GObject* bus, GAsyncResult* res, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
  if (!reply) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  if (host) tray_appeared();
}

void GtkApp::Impl::ask_tray_host(GAsyncReadyCallback answer) {
  GDBusConnection* bus = session_bus::connection();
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
void GtkApp::Impl::on_indicator_connection(AppIndicator*, gboolean connected, gpointer) {
  if (connected && said_no_tray) ask_tray_host(on_later_host_answer);
}

// An XEmbed tray announces itself to every client with a MANAGER message
// on the root window.
GdkFilterReturn GtkApp::Impl::on_tray_manager(GdkXEvent* raw, GdkEvent*, gpointer) {
  const XEvent* e = static_cast<const XEvent*>(raw);
  if (e->type != ClientMessage || !said_no_tray) return GDK_FILTER_CONTINUE;
  Display* d = e->xclient.display;
  const std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  if (e->xclient.message_type == XInternAtom(d, "MANAGER", False) &&
      static_cast<Atom>(e->xclient.data.l[1]) == XInternAtom(d, tray.c_str(), False))
    tray_appeared();
  return GDK_FILTER_CONTINUE;
}

void GtkApp::Impl::say_no_tray_unless_xembed() {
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
  // The log is not where a user looks: the main window says it, with how
  // to quit, since closing it leaves nothing on screen.
  (void)g_app->emit("tray-state", nlohmann::json{{"shown", false}});
}

void GtkApp::Impl::build_tray() {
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

}  // namespace shell
