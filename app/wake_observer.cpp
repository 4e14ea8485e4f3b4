#include "app/wake_observer.h"

#include <gio/gio.h>
#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "commands/morning_briefing.h"

namespace wake {

namespace {

// Anyone on the system bus may send a signal with this interface and member;
// only logind can own this name, so the sender is what makes it a real wake.
constexpr const char* logind_name = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* manager_interface = "org.freedesktop.login1.Manager";
constexpr const char* sleep_signal = "PrepareForSleep";

struct Observer {
  std::function<void()> on_wake;
};

// PrepareForSleep(true) comes before sleeping, PrepareForSleep(false) after
// resuming.
void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (going_to_sleep) return;
  try {
    static_cast<Observer*>(data)->on_wake();
  } catch (const std::exception& e) {
    vlog::info("wake", "wake handler failed: {}", e.what());
  }
}

GDBusConnection* connect(const std::string& bus_address) {
  GError* err = nullptr;
  gchar* address = bus_address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err)
                                       : g_strdup(bus_address.c_str());
  GDBusConnection* conn = nullptr;
  if (address) {
    conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
  }
  if (!conn) {
    if (err) g_error_free(err);
    return nullptr;
  }
  // Losing the bus must not end the program.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  return conn;
}

}  // namespace

bool install_observer(std::function<void()> on_wake, const std::string& bus_address) {
  // The program may run no glib loop at all, so the observer brings its own
  // context; subscriptions made while it is the thread default deliver there.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* conn = connect(bus_address);
  if (conn) {
    g_dbus_connection_signal_subscribe(conn, logind_name, manager_interface, sleep_signal, logind_path, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
                                       new Observer{std::move(on_wake)}, nullptr);
    // The subscription's match rule goes to the bus with no reply, and a
    // signal the bus routes before it has the rule is lost for good. The
    // bus answers one connection's messages in order, so once it answers a
    // call sent after the rule, the observer is really installed.
    GVariant* id = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id) g_variant_unref(id);
  }
  g_main_context_pop_thread_default(context);
  if (!conn) {
    g_main_context_unref(context);
    vlog::raw("[wake] no system bus: wake-ups are not observed");
    return false;
  }
  try {
    std::thread([context] {
      pthread_setname_np(pthread_self(), "wake-observer");
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);  // for the life of the program
    }).detach();
  } catch (const std::system_error& e) {
    vlog::info("wake", "failed to start the wake observer: {}", e.what());
    return false;
  }
  return true;
}

std::function<void()> briefing_on_wake(shell::App& app, std::chrono::milliseconds delay) {
  return [&app, delay] {
    // A thread per wake: several wakes in a row run several checks, and the
    // briefing's own once-a-day rule keeps it to one brief.
    try {
      std::thread([&app, delay] {
        std::this_thread::sleep_for(delay);
        try {
          commands::run_morning_briefing(app);
        } catch (const std::exception& e) {
          vlog::info("wake", "wake briefing failed: {}", e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      vlog::info("wake", "failed to start the wake briefing: {}", e.what());
    }
  };
}

}  // namespace wake

namespace briefing {
bool install_wake_briefing(shell::App& app) { return wake::install_observer(wake::briefing_on_wake(app)); }
}  // namespace briefing
