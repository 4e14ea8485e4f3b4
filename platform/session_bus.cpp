// The session bus connection, held while it stays open and the session's
// address stays the same.
#include "platform/session_bus.h"

#include <mutex>
#include <string>

namespace session_bus {

namespace {

std::mutex g_mutex;
// Let go only when it is replaced, never at exit: a connection torn down
// then could race its worker thread.
GDBusConnection* g_held = nullptr;
// DBUS_SESSION_BUS_ADDRESS as it was when g_held was made ("" when unset).
std::string g_held_for;

}  // namespace

GDBusConnection* connection(GError** err) {
  const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string named = env ? env : "";
  std::lock_guard lock(g_mutex);
  if (g_held && (g_dbus_connection_is_closed(g_held) || named != g_held_for)) g_clear_object(&g_held);
  if (!g_held) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err);
    if (!address) return nullptr;
    g_held = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, err);
    g_free(address);
    if (!g_held) return nullptr;
    g_held_for = named;
  }
  return G_DBUS_CONNECTION(g_object_ref(g_held));
}

}  // namespace session_bus
