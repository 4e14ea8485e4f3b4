#pragma once
// A bus monitor on the desktop rig's accessibility bus that counts the
// calls the reader sends an app, all of them or those of one method.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/capture/rig.h"

namespace rig {

// Counts the accessibility calls sent on the accessibility bus while it
// lives, seen as a bus monitor.
class CallWatch {
 public:
  CallWatch() {
    GDBusConnection* session = session_bus::connection();
    if (!session) return;
    GVariant* a = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                              nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                              nullptr);
    g_object_unref(session);
    if (!a) return;
    const gchar* address = nullptr;
    g_variant_get(a, "(&s)", &address);
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    monitor_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    sender_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    g_variant_unref(a);
    if (!monitor_ || !sender_) return;
    g_dbus_connection_add_filter(monitor_, &CallWatch::seen, this, nullptr);
    const gchar* rules[] = {"type='method_call'", "type='signal'", nullptr};
    GVariant* v = g_dbus_connection_call_sync(monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                              g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, nullptr);
    ok_ = v != nullptr;
    if (v) g_variant_unref(v);
  }
  ~CallWatch() {
    if (monitor_) {
      g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
      g_object_unref(monitor_);
    }
    if (sender_) g_object_unref(sender_);
  }
  bool ok() const { return ok_; }

  // The calls seen so far: sends a marker call and waits until the monitor
  // has seen it, so every call sent before it is counted.
  int calls() { return count(calls_); }
  // Those of one method ("GetText").
  int calls(const std::string& member) {
    std::atomic<int>* counter = nullptr;
    {
      std::lock_guard lock(mu_);
      counter = &members_.try_emplace(member, 0).first->second;
    }
    return count(*counter);
  }
  // Every method's calls so far, by name.
  std::map<std::string, int> by_method() {
    if (count(calls_) < 0) return {};
    std::lock_guard lock(mu_);
    return all_;
  }
  // The events apps sent so far, by kind ("TextChanged:insert").
  std::map<std::string, int> events() {
    if (count(calls_) < 0) return {};
    std::lock_guard lock(mu_);
    return events_;
  }
  // When each call so far was seen, on the steady clock.
  std::vector<std::chrono::steady_clock::time_point> times() {
    if (count(calls_) < 0) return {};
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  int count(const std::atomic<int>& counter) {
    const std::string path = fmt::format("/quillet/marker/{}", ++markers_);
    GVariant* v = g_dbus_connection_call_sync(sender_, "org.a11y.atspi.Registry", path.c_str(),
                                              "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (v) g_variant_unref(v);
    if (!rig::wait_until([&] { return marked_.load() == markers_; })) return -1;
    return counter.load();
  }

  static GDBusMessage* seen(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer self) {
    auto* w = static_cast<CallWatch*>(self);
    if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      const std::string_view path = g_dbus_message_get_path(m) ? g_dbus_message_get_path(m) : "";
      const std::string_view iface = g_dbus_message_get_interface(m) ? g_dbus_message_get_interface(m) : "";
      if (path.starts_with("/quillet/marker/")) ++w->marked_;
      else if (iface.starts_with("org.a11y.atspi.") || iface == "org.freedesktop.DBus.Properties") {
        ++w->calls_;
        std::lock_guard lock(w->mu_);
        ++w->all_[g_dbus_message_get_member(m) ? g_dbus_message_get_member(m) : ""];
        w->times_.push_back(std::chrono::steady_clock::now());
        if (auto it = w->members_.find(g_dbus_message_get_member(m) ? g_dbus_message_get_member(m) : "");
            it != w->members_.end())
          ++it->second;
      }
    }
    if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_SIGNAL) {
      const std::string_view iface = g_dbus_message_get_interface(m) ? g_dbus_message_get_interface(m) : "";
      if (iface.starts_with("org.a11y.atspi.Event.")) {
        std::string kind = g_dbus_message_get_member(m) ? g_dbus_message_get_member(m) : "";
        GVariant* body = g_dbus_message_get_body(m);
        if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(siiva{sv})"))) {
          const gchar* detail = nullptr;
          g_variant_get_child(body, 0, "&s", &detail);
          if (detail && *detail) kind += std::string(":") + detail;
        }
        std::lock_guard lock(w->mu_);
        ++w->events_[kind];
      }
    }
    // A monitor must not answer what it sees (the bus closes it), so no
    // call seen reaches the connection's own handling.
    if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(m);
      return nullptr;
    }
    return m;
  }

  GDBusConnection* monitor_ = nullptr;
  GDBusConnection* sender_ = nullptr;
  bool ok_ = false;
  int markers_ = 0;
  std::atomic<int> marked_{0}, calls_{0};
  // The methods counted apart, from the first time each is asked for.
  std::mutex mu_;
  std::map<std::string, std::atomic<int>> members_;
  std::map<std::string, int> all_, events_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace rig
