// The accessibility reader's events: the change events that make kept
// reads go stale, the registrations that make apps send them, and the
// focus, activation, name and shown events that wake the capture loop.
#include "platform/atspi_bus_inner.h"
#include "core/log.h"

namespace ax::bus_detail {

// Starts keeping reads between walks: change events of every app come to
// `ev_ctx_` and forget what they touch. Apps send these events only while
// someone listens for them (`listener` is registered with the registry
// by the caller).
void Reads::keep_with_events() {
  g_main_context_push_thread_default(ev_ctx_);
  for (const char* iface : {"org.a11y.atspi.Event.Object", "org.a11y.atspi.Event.Document"})
    subs_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, iface, nullptr, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &Reads::on_event, this, nullptr));
  g_main_context_pop_thread_default(ev_ctx_);
  max_age_ns_ = kMaxAgeNs;
}

// Back to reading afresh every time (the events will not come).
void Reads::stop_keeping() {
  for (guint id : subs_) g_dbus_connection_signal_unsubscribe(conn_, id);
  subs_.clear();
  drain_events();
  max_age_ns_ = kMaxAgeNoEventsNs;
}

// Applies the change events received so far.
void Reads::drain_events() {
  if (!ev_ctx_) return;
  while (g_main_context_iteration(ev_ctx_, FALSE)) {
  }
}

// Before a read: changes the app reported before it answers a ping are
// applied (D-Bus keeps one sender's messages in order). Without change
// events, nothing read before counts.
void Reads::settle(const std::string& bus) {
  new_epoch();
  if (subs_.empty() || stalled_.contains(bus)) return;
  GVariant* v = g_dbus_connection_call_sync(conn_, bus.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (v) g_variant_unref(v);
  drain_events();
}

// Tells the registry this connection listens for an event kind
// ("object:children-changed", "window:activate"); apps send only the
// events someone has registered.
bool Reads::register_event(const char* event) {
  GVariant* v = g_dbus_connection_call_sync(conn_, kRegistry, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                            "RegisterEvent", g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""),
                                            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (!v) return false;
  g_variant_unref(v);
  return true;
}

void Reads::deregister_event(const char* event) {
  GVariant* v = g_dbus_connection_call_sync(conn_, kRegistry, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                            "DeregisterEvent", g_variant_new("(s)", event), nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (v) g_variant_unref(v);
}

// Subscribes to one event signal (`arg0` narrows it to a detail: the
// state or property named); delivered on the calling thread's context.
void Reads::listen(const char* iface, const char* member, const char* arg0, GDBusSignalCallback cb, gpointer data) {
  listens_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, iface, member, nullptr, arg0,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, cb, data, nullptr));
}

// Forgets what a change event named of an element. A web page's child
// list change can change its text and names too.
void Reads::forget(const Ref& r, Stale what) {
  std::lock_guard lock(mu);
  auto it = cache_.find(key(r));
  if (it == cache_.end()) return;
  Known& k = *it->second;
  if (what == Stale::States) k.forget_states();
  else if (what == Stale::Children && !k.web) k.forget_children();
  // A sheet's cell announces the role and parent it is built with after
  // the read that asked for it: forgotten, every new cell was read twice.
  else if (what == Stale::Placed && k.view_cell) return;
  else k.forget();
}

// An event named `r`: a view it is, or holds a cell of, is asked again
// (a cell that reported a change is asked for anew).
void Reads::view_changed(const Ref& r, bool content) {
  std::lock_guard lock(mu);
  const std::string k = key(r);
  if (auto it = views_.find(k); it != views_.end()) {
    it->second.changed = true;
    if (content) it->second.texts_stale = true;
  }
  auto cell = view_of_.find(k);
  if (cell == view_of_.end()) return;
  if (auto it = views_.find(cell->second); it != views_.end()) {
    it->second.changed = true;
    std::erase_if(it->second.cells, [&](const auto& c) { return c.second == r; });
  }
  view_of_.erase(cell);
}

// The cursor of a kept view moved: the cell it left (where a typed line
// lands on Enter) and the one it reached are asked for their text again.
// Without a row length or a known cell before, every cell is.
void Reads::cursor_moved(const Ref& r, int64_t index) {
  std::lock_guard lock(mu);
  auto it = views_.find(key(r));
  if (it == views_.end()) return;
  View& v = it->second;
  if (v.columns && v.cursor && index >= 0) {
    recheck_cell(v, *v.cursor);
    recheck_cell(v, index);
  } else {
    v.changed = true;
    v.texts_stale = true;
  }
  if (index >= 0) v.cursor = index;
  else v.cursor.reset();
}

void Reads::recheck_cell(View& v, int64_t index) {
  if (!v.columns || index < 0) return;
  const auto c = v.cells.find({static_cast<int>(index / *v.columns), static_cast<int>(index % *v.columns)});
  if (c != v.cells.end()) known_locked(c->second)->text.reset();
}

void Reads::on_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member,
                     GVariant* params, gpointer self) {
  auto* reads = static_cast<Reads*>(self);
  if (!sender || !path) return;
  const std::string_view m(member ? member : "");
  const bool signal_args = g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})"));
  // Nothing of the table itself changed: the new active cell's number is
  // the event's first detail.
  if (m == "ActiveDescendantChanged") {
    gint32 index = -1;
    if (signal_args) g_variant_get_child(params, 1, "i", &index);
    reads->cursor_moved({sender, path}, index);
    return;
  }
  // The event's detail: the state, property or kind of child change.
  const gchar* detail = nullptr;
  if (signal_args) g_variant_get_child(params, 0, "&s", &detail);
  const std::string_view what(detail ? detail : "");
  // A change of focus, of what shows or of what the user can do with an
  // element leaves its role, names and children as they were. Other states
  // can come with more: a web view's socket that stops being transient
  // holds a page it has not announced.
  static const std::set<std::string_view> kOnlyStates = {
      "focused", "focusable", "showing", "visible", "enabled", "sensitive", "selected", "selectable",
      "checked", "pressed", "armed", "expanded", "collapsed", "active", "has-tooltip", "indeterminate"};
  // GTK tells each new element is not defunct.
  gint32 on = 0;
  if (signal_args) g_variant_get_child(params, 1, "i", &on);
  // A sheet sets the role and parent of each cell it builds for a read:
  // nothing that shows changed.
  const bool placing = m == "PropertyChange" && (what == "accessible-role" || what == "accessible-parent");
  Stale stale = Stale::All;
  if (m == "StateChanged" && (kOnlyStates.contains(what) || (what == "defunct" && on == 0))) stale = Stale::States;
  else if (m == "ChildrenChanged") stale = Stale::Children;
  else if (placing) stale = Stale::Placed;
  reads->forget({sender, path}, stale);
  // Changes that can move what a view's cells hold, unlike its scrolling,
  // focus or states.
  const bool content = m == "ChildrenChanged" || m == "ModelChanged" || m == "TextChanged" || m.starts_with("Row") ||
                       m.starts_with("Column");
  if (!placing) reads->view_changed({sender, path}, content);
  // A removed or added child: its own entry goes too.
  if (m == "ChildrenChanged" && signal_args) {
    GVariant* any = nullptr;
    g_variant_get_child(params, 3, "v", &any);
    if (any && g_variant_is_of_type(any, G_VARIANT_TYPE("(so)"))) {
      const gchar *bus = nullptr, *child = nullptr;
      g_variant_get(any, "(&s&o)", &bus, &child);
      reads->forget({bus, child});
    }
    if (any) g_variant_unref(any);
  }
}

Result<void> Bus::watch(int pid) {
  watched_ = pid;
  if (!reachable()) return fail("the accessibility bus could not be reached");
  bool ok = t_->call<bool>([this] {
    if (watching_) return true;
    // Focus moves are followed from the start (track_focus); these are
    // asked for once something is watched.
    bool all = true;
    reads_->listen("org.a11y.atspi.Event.Window", "Activate", nullptr, &Bus::on_watched_event, this);
    reads_->listen("org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name", &Bus::on_watched_event, this);
    // Sent once the change events are registered (kChangeEvents).
    for (const char* state : {"showing", "visible"})
      reads_->listen("org.a11y.atspi.Event.Object", "StateChanged", state, &Bus::on_shown_event, this);
    for (const char* ev : {"window:activate", "object:property-change:accessible-name"}) {
      if (!reads_->register_event(ev)) all = false;
      registered_.push_back(ev);
    }
    watching_ = true;
    return all;
  }, false);
  if (!ok) return fail("the accessibility bus refused the event subscription");
  return {};
}

uint64_t Bus::take_notifications() {
  uint64_t n = notes_.exchange(0);
  std::lock_guard lock(shown_mu_);
  if (shown_changes_.due(mono_ns())) ++n;
  return n;
}

// Remembers, per process, the element that last took the focus; the same
// event counts as a notification of a watched app. On the accessibility
// thread.
void Bus::track_focus() {
  reads_->listen("org.a11y.atspi.Event.Object", "StateChanged", "focused", &Bus::on_focus_event, this);
  reads_->register_event("object:state-changed:focused");
  registered_.push_back("object:state-changed:focused");
}

// A focus event: "(siiva{sv})", the state's name, whether it is now on.
void Bus::on_focus_event(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface,
                           const gchar* member, GVariant* params, gpointer self) {
  auto* bus = static_cast<Bus*>(self);
  on_watched_event(c, sender, path, iface, member, params, self);
  if (!sender || !path || !g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})"))) return;
  gint32 detail1 = 0;
  g_variant_get_child(params, 1, "i", &detail1);
  if (detail1 != 1) return;
  auto pid = bus->reads_->pid_of(sender);
  if (!pid) return;
  if (bus->focused_.size() > 256) bus->focused_.clear();
  bus->focused_[*pid] = {++bus->focus_moves_, Ref{sender, path}};
  if (bus->focus_trail_.size() < 256) bus->focus_trail_.emplace_back(sender, path);
}

// Focus, window activation or a name change: counted when it comes from
// the watched process.
void Bus::on_watched_event(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                             GVariant*, gpointer self) {
  auto* bus = static_cast<Bus*>(self);
  const int want = bus->watched_.load();
  if (want <= 0 || !sender) return;
  if (bus->reads_->pid_of(sender) == want) ++bus->notes_;
}

// Something of the watched process came into view: "(siiva{sv})", the
// state's name, whether it is now on.
void Bus::on_shown_event(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                           GVariant* params, gpointer self) {
  auto* bus = static_cast<Bus*>(self);
  const int want = bus->watched_.load();
  if (want <= 0 || !sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})"))) return;
  gint32 on = 0;
  g_variant_get_child(params, 1, "i", &on);
  if (on != 1 || bus->reads_->pid_of(sender) != want) return;
  std::lock_guard lock(bus->shown_mu_);
  bus->shown_changes_.changed(mono_ns());
}

}  // namespace ax::bus_detail
