// Notify calls read off the session bus by a monitor connection of our own.
#include "platform/notify_monitor.h"

#include <gio/gio.h>

#include <utility>

namespace notify_monitor {

namespace {
// Shared with the filter, which runs on GDBus's worker thread: the bus
// frees its reference once the filter is gone and no longer running.
struct Queue {
  std::mutex m;
  std::vector<Call> calls;
};
}  // namespace

struct Monitor::Inner {
  GDBusConnection* conn = nullptr;
  guint filter = 0;
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();

  // Runs on GDBus's worker thread. Every method call that reaches a monitor
  // is a copy of one meant for someone else: it is consumed here, so the
  // connection never answers it. Replies and signals go on as usual.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Notifications") == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0) {
      GVariant* body = g_dbus_message_get_body(message);
      if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
        const gchar *app = nullptr, *summary = nullptr, *text = nullptr;
        GVariant* hints = nullptr;
        g_variant_get_child(body, 0, "&s", &app);
        g_variant_get_child(body, 3, "&s", &summary);
        g_variant_get_child(body, 4, "&s", &text);
        hints = g_variant_get_child_value(body, 6);
        Call call{app, summary, text, {}};
        GVariantIter it;
        g_variant_iter_init(&it, hints);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) call.hints[key] = g_variant_get_string(value, nullptr);
          g_variant_unref(value);
        }
        g_variant_unref(hints);
        auto& queue = **static_cast<std::shared_ptr<Queue>*>(self);
        std::lock_guard lock(queue.m);
        queue.calls.push_back(std::move(call));
      }
    }
    g_object_unref(message);
    return nullptr;
  }
};

Result<std::unique_ptr<Monitor>> Monitor::open() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  auto failed = [&err](const char* what) -> Result<std::unique_ptr<Monitor>> {
    std::string why = err ? err->message : "unknown error";
    g_clear_error(&err);
    return fail("{}: {}", what, why);
  };
  if (!address) return failed("no session bus");
  std::unique_ptr<Monitor> m(new Monitor());
  m->inner_ = std::make_unique<Inner>();
  m->inner_->conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!m->inner_->conn) return failed("cannot open the session bus");
  // The filter is in place before the bus starts sending copies.
  m->inner_->filter = g_dbus_connection_add_filter(
      m->inner_->conn, &Inner::on_message, new std::shared_ptr<Queue>(m->inner_->queue),
      [](gpointer p) { delete static_cast<std::shared_ptr<Queue>*>(p); });
  const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Notifications',member='Notify'", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(m->inner_->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, &err);
  if (!reply) return failed("the session bus refused to let us listen");
  g_variant_unref(reply);
  return m;
}

Monitor::~Monitor() {
  if (!inner_ || !inner_->conn) return;
  if (inner_->filter) g_dbus_connection_remove_filter(inner_->conn, inner_->filter);
  g_dbus_connection_close_sync(inner_->conn, nullptr, nullptr);
  g_object_unref(inner_->conn);
}

std::vector<Call> Monitor::take() {
  std::lock_guard lock(inner_->queue->m);
  return std::exchange(inner_->queue->calls, {});
}

}  // namespace notify_monitor
