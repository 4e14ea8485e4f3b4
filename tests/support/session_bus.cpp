// Letting go of GLib's shared session connection between tests.
#include "support/session_bus.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>

namespace testsupport {

std::string forget_session_bus() {
  // The keyring client's service holds the shared connection.
  secret_service_disconnect();
  GError* err = nullptr;
  // With no shared connection yet this makes one to the bus named now,
  // which goes again at once; with none reachable there is nothing to drop.
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!c) {
    g_clear_error(&err);
    return {};
  }
  // A holder we cannot reach must not end the test program when the bus
  // it is on stops.
  g_dbus_connection_set_exit_on_close(c, FALSE);
  gpointer alive = c;
  g_object_add_weak_pointer(G_OBJECT(c), &alive);
  g_object_unref(c);
  // Some references go in idle callbacks of the default main context.
  for (int i = 0; alive && i < 200; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (alive) g_usleep(10'000);
  }
  if (!alive) return {};
  const unsigned refs = G_OBJECT(alive)->ref_count;
  g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
  return "the process's session connection is still held (" + std::to_string(refs) + " references)";
}

std::string SessionBusSwitch::to(const std::string& address) {
  if (!switched_) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    switched_ = true;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return forget_session_bus();
}

void SessionBusSwitch::back() {
  if (!switched_) return;
  switched_ = false;
  (void)forget_session_bus();
  if (old_) setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  old_.reset();
}

}  // namespace testsupport
