// The accessibility wrapper over AT-SPI 2, spoken straight over D-Bus: the
// reader has a GDBus connection of its own to the accessibility bus and no
// libatspi state, so GTK's accessibility bridge in this same process (which
// publishes our own windows through libatspi) shares nothing with it. Every
// call and every event runs on one accessibility thread with its own main
// context; callers wait for the answer. Each D-Bus call has a 1 s time-out.
//
// Role mapping (AT-SPI role -> the reader's vocabulary): document web ->
// AXWebArea, password text -> AXSecureTextField (its text is never read),
// text/entry -> AXTextField or AXTextArea (multi-line), push button ->
// AXButton, static/label -> AXStaticText, panel/section -> AXGroup, frame ->
// AXWindow. Subroles come from the `xml-roles` attribute (landmarks,
// articles), DOM classes from the `class` attribute, the page address from
// the document's `URI` (or `DocURL`) attribute.
#include "platform/atspi_bus_inner.h"

#include <atomic>
#include <chrono>

#include "core/clock.h"
#include "core/log.h"
#include "platform/session_bus.h"

namespace ax {

namespace bus_detail {

namespace {
std::atomic<const vclock::Clock*> g_read_clock{nullptr};
}  // namespace

int64_t mono_ns() {
  if (const vclock::Clock* c = g_read_clock.load()) return c->mono_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Reads::~Reads() {
  if (conn_) {
    for (guint id : subs_) g_dbus_connection_signal_unsubscribe(conn_, id);
    for (guint id : listens_) g_dbus_connection_signal_unsubscribe(conn_, id);
    // Event interest registered with the registry goes with the
    // connection.
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    // Pending signal callbacks hold no reference to this object once
    // drained.
    drain_events();
    g_object_unref(conn_);
  }
  if (batch_ctx_) g_main_context_unref(batch_ctx_);
  if (ev_ctx_) g_main_context_unref(ev_ctx_);
}

// Opens the connection; on the accessibility thread. `why` says what
// failed (a D-Bus error, which carries no captured text).
bool Reads::open(std::string& why) {
  std::string address;
  if (const char* env = g_getenv("AT_SPI_BUS_ADDRESS"); env && *env) address = env;
  GError* err = nullptr;
  auto give_up = [&] {
    if (err) why = err->message;
    g_clear_error(&err);
    return false;
  };
  if (address.empty()) {
    GDBusConnection* session = session_bus::connection(&err);
    if (!session) return give_up();
    GVariant* v = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                              nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusAddressMs,
                                              nullptr, &err);
    g_object_unref(session);
    if (!v) return give_up();
    address = reply_string(v).value_or("");
    g_variant_unref(v);
  }
  if (address.empty()) return why = "no address", false;
  conn_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn_) return give_up();
  batch_ctx_ = g_main_context_new();
  ev_ctx_ = g_main_context_new();
  return true;
}

// One call, waited for; on the accessibility thread.
GVariant* Reads::call(const Ref& r, const char* iface, const char* method, GVariant* args) {
  if (stalled_.contains(r.first)) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(conn_, r.first.c_str(), r.second.c_str(), iface, method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
}

// Starts the registry if it is not running yet (the accessibility bus
// starts it on first use, usually for the first app). Every other call
// here leaves services unstarted, so an event kind registered before the
// registry ran would be refused, and no app would ever send it.
bool Reads::start_registry() {
  GVariant* v = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "StartServiceByName",
                                            g_variant_new("(su)", kRegistry, 0u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, kRegistryStartMs, nullptr, nullptr);
  if (!v) return false;
  g_variant_unref(v);
  return true;
}

// The applications on the bus, as the registry lists them.
std::optional<std::vector<Ref>> Reads::applications() {
  GVariant* v = call({kRegistry, kRootPath}, kAccessibleIface, "GetChildren", nullptr);
  if (!v) return std::nullopt;
  auto out = reply_refs(v);
  g_variant_unref(v);
  return out;
}

// Asks an app once for its peer-to-peer address, as every assistive
// client does on meeting an app: some apps (Chromium) keep parts of their
// tree up to date, such as which window is active, only once asked. The
// address itself is not used; everything goes over the bus.
void Reads::greet(const std::string& bus) {
  if (!greeted_.insert(bus).second) return;
  if (greeted_.size() > 1024) greeted_ = {bus};
  GVariant* v = call({bus, kRootPath}, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr);
  if (v) g_variant_unref(v);
}

// The process behind a bus name; asked once per name (a unique name is
// never given to another connection).
std::optional<int> Reads::pid_of(const std::string& bus) {
  if (auto it = pids_.find(bus); it != pids_.end()) return it->second;
  GVariant* v = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                            g_variant_new("(s)", bus.c_str()), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!v) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(v, "(u)", &pid);
  g_variant_unref(v);
  if (pids_.size() > 1024) pids_.clear();
  pids_[bus] = static_cast<int>(pid);
  return static_cast<int>(pid);
}

Bus::Bus(std::unique_ptr<A11yThread> t, std::unique_ptr<x11::Workspace> ws, Reading mode)
    : t_(std::move(t)), ws_(std::move(ws)), per_call_(mode == Reading::PerCall) {
  reachable();
}

// Connects on the accessibility thread. An unreachable bus (its launcher
// still starting, say) is tried again a few seconds later rather than
// leaving the reader blind for the whole session.
bool Bus::reachable() {
  if (reads_) return true;
  {
    std::lock_guard lock(connect_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (tried_ && now - last_try_ < std::chrono::milliseconds(kRetryMs)) return false;
    tried_ = true;
    last_try_ = now;
  }
  return t_->call<bool>([this] { return connect(); }, false);
}

// On the accessibility thread.
bool Bus::connect() {
  if (reads_) return true;
  auto reads = std::make_unique<Reads>();
  std::string why;
  if (!reads->open(why)) {
    if (!said_unreachable_)
      vlog::info("accessibility", "the accessibility bus could not be reached{}", why.empty() ? "" : ": " + why);
    said_unreachable_ = true;
    return false;
  }
  if (said_unreachable_) vlog::info("accessibility", "the accessibility bus is reached");
  // Other threads read through this thread, which finishes the setup
  // below first.
  reads_.set(std::move(reads));
  // Signal matches come before the registrations: an app sends an
  // event kind as soon as the registry passes the interest on.
  if (!per_call_) reads_->keep_with_events();
  if (!reads_->start_registry()) vlog::info("accessibility", "the accessibility registry did not start");
  track_focus();
  if (per_call_) return true;
  // Apps send change events only while someone listens for them.
  bool all = true;
  for (const char* ev : kChangeEvents)
    if (!reads_->register_event(ev)) all = false;
  if (!all) {
    reads_->stop_keeping();
    return true;
  }
  // Events are applied at the start of every read and once a second in
  // between, so they do not pile up.
  drain_ = g_timeout_source_new_seconds(1);
  g_source_set_callback(drain_, [](gpointer r) -> gboolean {
    static_cast<Reads*>(r)->drain_events();
    return G_SOURCE_CONTINUE;
  }, reads_.get(), nullptr);
  g_source_attach(drain_, g_main_context_get_thread_default());
  return true;
}

Bus::~Bus() {
  t_->call<bool>([this] {
    if (drain_) {
      g_source_destroy(drain_);
      g_source_unref(drain_);
    }
    if (reads_) {
      for (const char* ev : registered_) reads_->deregister_event(ev);
      if (!per_call_)
        for (const char* ev : kChangeEvents) reads_->deregister_event(ev);
    }
    reads_.reset();
    return true;
  }, false);
}

bool Bus::trusted() {
  if (!accessibility_enabled() || !reachable()) return false;
  return t_->call<bool>([this] { return reads_->applications().has_value(); }, false);
}

}  // namespace bus_detail

using bus_detail::A11yThread;
using bus_detail::Bus;
using bus_detail::kCallTimeoutMs;

bool accessibility_enabled() {
  GError* err = nullptr;
  GDBusConnection* c = session_bus::connection(&err);
  if (!c) {
    g_clear_error(&err);
    return false;
  }
  GVariant* v = g_dbus_connection_call_sync(c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  g_object_unref(c);
  if (!v) {
    g_clear_error(&err);
    return false;
  }
  GVariant* inner = nullptr;
  g_variant_get(v, "(v)", &inner);
  bool on = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(v);
  return on;
}

void set_read_clock(const vclock::Clock* clock) { bus_detail::g_read_clock = clock; }

Result<std::unique_ptr<Accessibility>> open_bus(Reading mode) {
  auto ws = TRY(x11::Workspace::open());
  auto t = std::make_unique<A11yThread>();
  return std::unique_ptr<Accessibility>(new Bus(std::move(t), std::move(ws), mode));
}

}  // namespace ax
