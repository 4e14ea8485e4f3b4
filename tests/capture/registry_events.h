#pragma once
// The event kinds the accessibility registry holds listeners for on the
// desktop whose session bus the environment names, asked the way an app
// asks when it starts (in the registry's own spelling, "Object:TextChanged"),
// each with how many listeners hold it. Empty when a bus or the registry
// does not answer.
#include <gio/gio.h>

#include <map>
#include <string>

#include "platform/session_bus.h"

namespace rig {

inline std::map<std::string, int> registered_event_kinds(int timeout_ms = 30000) {
  std::map<std::string, int> out;
  GDBusConnection* session = session_bus::connection();
  if (!session) return out;
  GVariant* a = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                            nullptr, nullptr);
  g_object_unref(session);
  if (!a) return out;
  const gchar* address = nullptr;
  g_variant_get(a, "(&s)", &address);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_variant_unref(a);
  if (!c) return out;
  GVariant* r = g_dbus_connection_call_sync(c, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                            "org.a11y.atspi.Registry", "GetRegisteredEvents", nullptr,
                                            G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                                            nullptr);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(ss))", &it);
  const gchar *bus = nullptr, *event = nullptr;
  while (g_variant_iter_next(it, "(&s&s)", &bus, &event)) ++out[event];
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

}  // namespace rig
