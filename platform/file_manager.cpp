// Showing a file in the desktop's file manager over the session bus.
#include "platform/file_manager.h"

#include <gio/gio.h>

#include "core/log.h"
#include "platform/session_bus.h"

namespace file_manager {

void show_item(const std::filesystem::path& path) {
  GError* err = nullptr;
  GDBusConnection* bus = session_bus::connection(&err);
  if (!bus) {
    vlog::info("files", "no session bus to reach the file manager: {}", err && err->message ? err->message : "");
    if (err) g_error_free(err);
    return;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_free(uri);
    GDBusMessage* m = g_dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
    g_dbus_message_set_body(m, g_variant_new("(ass)", &items, ""));
    // Marked as wanting no reply: nothing waits for a file manager that may
    // take its time or not be there. The flush hands the message to the
    // bus at once.
    g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    if (!g_dbus_connection_send_message(bus, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &err) ||
        !g_dbus_connection_flush_sync(bus, nullptr, &err)) {
      vlog::info("files", "could not ask the file manager to show the file: {}", err && err->message ? err->message : "");
      g_clear_error(&err);
    }
    g_object_unref(m);
  }
  g_object_unref(bus);
}

}  // namespace file_manager
