// The accessibility reader's batched reads: the calls of one tree level
// sent together, what was read kept per element, the read-ahead of a
// subtree, views of elements too big to list, and apps that stop answering
// (a call that times out leaves the app alone until it answers again).
#include "platform/atspi_bus_inner.h"
#include <algorithm>
#include "core/log.h"

namespace ax::bus_detail {

// Whether `k` answers everything `need` asks for (caller holds the lock).
bool have(const Known& k, unsigned need) {
  if ((need & kRole) && !k.role) return false;
  if ((need & kNames) && !k.name) return false;
  if ((need & kChildren) && !k.children) return false;
  if ((need & kAttrs) && !k.attrs) return false;
  if (need & (kText | kSubroleAttrs | kMultiLine | kMarkupAttrs | kShown)) {
    if (!k.role) return false;
    if ((need & kText) && wants_text(*k.role) && !k.text) return false;
    if ((need & kShown) && present::needs_state(*k.role, k.web) &&
        (!k.shown || (present::needs_extents(*k.role) && !k.size)))
      return false;
    if ((need & kSubroleAttrs) && needs_attributes(*k.role) && !k.attrs) return false;
    if ((need & kMarkupAttrs) && carries_markup(*k.role, k.web) && !k.attrs) return false;
    if ((need & kMultiLine) && is_text_entry(*k.role) && !k.multi_line) return false;
  }
  return true;
}

// Sends D-Bus calls together and waits for all replies on a private main
// context (so nothing else runs on the accessibility thread meanwhile).
class Pipe {
 public:
  // Called with the reply, or with nullptr when the call failed for another
  // reason than a time-out.
  using Done = std::function<void(GVariant*)>;
  // Calls not sent by `deadline_ns` (monotonic), or once `stop` answers
  // true, are dropped.
  Pipe(GDBusConnection* c, GMainContext* ctx, int64_t deadline_ns = std::numeric_limits<int64_t>::max(),
       const ReadStop* stop = nullptr)
      : c_(c), ctx_(ctx), deadline_(deadline_ns), stop_(stop) {}
  ~Pipe() { drop_queue(); }

  void add(const Ref& r, const char* iface, const char* method, GVariant* args, Done done) {
    queue_.push_back(Call{r, iface, method, args ? g_variant_ref_sink(args) : nullptr, std::move(done)});
  }
  bool empty() const { return queue_.empty(); }
  // False when a call timed out or the deadline passed; calls not sent by
  // then are dropped.
  bool run() {
    g_main_context_push_thread_default(ctx_);
    pump();
    while (inflight_ > 0) g_main_context_iteration(ctx_, TRUE);
    g_main_context_pop_thread_default(ctx_);
    const bool complete = queue_.empty();
    drop_queue();
    return !timed_out_ && complete;
  }
  // The apps that let a call time out, each with the object it was asked
  // of.
  const std::map<std::string, std::string>& slow() const { return slow_; }
  // The objects an app said it no longer has.
  const std::vector<Ref>& gone() const { return gone_; }

 private:
  struct Call {
    Ref ref;
    const char* iface;
    const char* method;
    GVariant* args;
    Done done;
  };
  struct Slot {
    Pipe* pipe;
    Done done;
    std::string bus, path;
  };
  void drop_queue() {
    for (auto& c : queue_)
      if (c.args) g_variant_unref(c.args);
    queue_.clear();
  }
  void pump() {
    while (!timed_out_ && inflight_ < kWindow && !queue_.empty()) {
      if (deadline_ != std::numeric_limits<int64_t>::max() && mono_ns() >= deadline_) return;
      if (stop_ && *stop_ && (*stop_)()) return;
      Call c = std::move(queue_.front());
      queue_.pop_front();
      ++inflight_;
      g_dbus_connection_call(c_, c.ref.first.c_str(), c.ref.second.c_str(), c.iface, c.method, c.args, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &Pipe::on_reply,
                             new Slot{this, std::move(c.done), c.ref.first, c.ref.second});
      if (c.args) g_variant_unref(c.args);
    }
  }
  static void on_reply(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
    Pipe* p = slot->pipe;
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    --p->inflight_;
    if (v) {
      slot->done(v);
      g_variant_unref(v);
    } else {
      if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        p->timed_out_ = true;
        p->slow_.emplace(slot->bus, slot->path);
      } else {
        gchar* name = g_dbus_error_get_remote_error(err);
        if (name && std::string_view(name) == "org.freedesktop.DBus.Error.UnknownObject")
          p->gone_.emplace_back(slot->bus, slot->path);
        g_free(name);
        slot->done(nullptr);
      }
      g_clear_error(&err);
    }
    p->pump();
  }

  GDBusConnection* c_;
  GMainContext* ctx_;
  int64_t deadline_;
  const ReadStop* stop_;
  std::deque<Call> queue_;
  int inflight_ = 0;
  bool timed_out_ = false;
  std::map<std::string, std::string> slow_;
  std::vector<Ref> gone_;
};

// The string of a "(s)" reply.
std::optional<std::string> reply_string(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(s)"))) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(v, "(&s)", &s);
  return std::string(s ? s : "");
}

std::optional<Ref> reply_ref(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("((so))"))) return std::nullopt;
  const gchar *bus = nullptr, *path = nullptr;
  g_variant_get(v, "((&s&o))", &bus, &path);
  if (!bus || !path || std::string_view(path) == kNullPath) return std::nullopt;
  return Ref{bus, path};
}

// The references of an "(a(so))" reply (at most `max`), null ones left
// out; none when the reply is not a list.
std::optional<std::vector<Ref>> reply_refs(GVariant* v, size_t max) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(a(so))"))) return std::nullopt;
  std::vector<Ref> out;
  GVariantIter* it = nullptr;
  g_variant_get(v, "(a(so))", &it);
  const gchar *bus = nullptr, *path = nullptr;
  while (out.size() < max && g_variant_iter_next(it, "(&s&o)", &bus, &path))
    if (std::string_view(path) != kNullPath) out.emplace_back(bus, path);
  g_variant_iter_free(it);
  return out;
}

// The kept entry of an element (created empty).
std::shared_ptr<Known> Reads::known(const Ref& r) {
  std::lock_guard lock(mu);
  return known_locked(r);
}

// Whether `k` still holds for `need`; forgets it when it is too old.
bool Reads::fresh_have(Known& k, unsigned need) {
  const int64_t now = mono_ns();
  if (k.since_ns != 0 && (now - k.since_ns > max_age_ns_ || (subs_.empty() && k.epoch != epoch_))) k.forget();
  if (k.children && !(k.web && !subs_.empty()) && !(k.view_cell && k.children->empty() && !subs_.empty()) &&
      (k.children_epoch != epoch_ || now - k.children_ns > kChildrenKeepNs))
    k.children.reset();
  // Toolkits do not announce every element that comes into view: a web
  // view's socket sets no states, works them out when asked and never
  // reports them, and a pane laid out later reports only its new bounds.
  // Outside web pages what was hidden whole for either reason is asked
  // again at the next read; nothing below it is read, so these are few.
  // What a toolkit hid by its states it reports when it shows (the change
  // forgets them): a sheet's dozen hidden panels are asked nothing till then.
  if (k.shown && !k.web && k.shown_epoch != epoch_ && known_hidden(k) && (!k.shown->stated || k.shown->visible)) {
    k.shown.reset();
    k.size.reset();
    k.placed = false;
  }
  return have(k, need);
}

// Starts a new read: children lists read before are read again (and,
// without change events, everything else too).
void Reads::new_epoch() {
  std::lock_guard lock(mu);
  ++epoch_;
}

// Reads what `need` asks for of every target that lacks it: one batch
// for role, names and children, one for what depends on the role. Stops
// sending at `deadline_ns`.
bool Reads::fetch(const std::vector<Target>& ts, unsigned need,
           int64_t deadline_ns) {
  for (const auto& t : ts)
    if (!answering(t.ref.first)) return false;
  const bool ok = fetch_from(ts, need, deadline_ns);
  for (const auto& [bus, path] : slow_now_)
    if (stalled_.emplace(bus, Stall{mono_ns(), path}).second)
      vlog::info("accessibility", "an app let a call time out: it is left alone until it answers again");
  slow_now_.clear();
  return ok;
}

// Whether an app answers: one that let a call time out is asked one
// cheap question at most every kProbeNs until it answers again, and
// nothing else meanwhile (a busy app is not made busier). The question
// goes to the object that did not answer: a web engine's page process
// has no root object, and any reply but a time-out is an answer.
bool Reads::answering(const std::string& bus) {
  auto it = stalled_.find(bus);
  if (it == stalled_.end()) return true;
  const int64_t now = mono_ns();
  if (now - it->second.asked_ns < kProbeNs) return false;
  it->second.asked_ns = now;
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_sync(conn_, bus.c_str(), it->second.path.c_str(), kAccessibleIface,
                                            "GetRole", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeMs,
                                            nullptr, &err);
  const bool answered = v || !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (v) g_variant_unref(v);
  g_clear_error(&err);
  if (!answered) return false;
  stalled_.erase(it);
  vlog::info("accessibility", "an app answers again");
  return true;
}

// What an app's adaptor answers (see present::toolkit); asked once per app.
// An app too busy to tell is asked again next time and meanwhile treated
// as the least it could be.
present::Toolkit Reads::toolkit(const std::string& bus) {
  if (auto it = toolkits_.find(bus); it != toolkits_.end()) return it->second;
  bool late = false;
  auto prop = [&](const char* name) -> std::string {
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_sync(conn_, bus.c_str(), kRootPath, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", "org.a11y.atspi.Application", name),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeMs,
                                              nullptr, &err);
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) late = true;
    g_clear_error(&err);
    std::string out;
    if (!v) return out;
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  };
  const std::string name = prop("ToolkitName");
  const std::string version = late ? std::string() : prop("Version");
  const present::Toolkit t = present::toolkit(name, version);
  if (late) return t;
  if (toolkits_.size() > 1024) toolkits_.clear();
  toolkits_[bus] = t;
  return t;
}

// An app whose adaptor refused a GetAll is asked one property at a time
// from then on.
void Reads::refuses_get_all(const std::string& bus) {
  if (auto it = toolkits_.find(bus); it != toolkits_.end()) it->second.takes_get_all = false;
}

bool Reads::fetch_from(const std::vector<Target>& ts, unsigned need, int64_t deadline_ns) {
  auto run = [this](Pipe& p) {
    const bool ok = p.run();
    std::lock_guard lock(mu);
    mark_gone(p);
    return ok;
  };
  std::map<std::string, present::Toolkit> kits;
  for (const auto& t : ts)
    if (!kits.contains(t.ref.first)) kits[t.ref.first] = toolkit(t.ref.first);
  Pipe first(conn_, batch_ctx_, deadline_ns, stop_);
  {
    std::lock_guard lock(mu);
    for (const auto& t : ts) {
      Known& k = *t.k;
      (void)fresh_have(k, 0);
      if (k.since_ns == 0) {
        k.since_ns = mono_ns();
        k.epoch = epoch_;
      }
      auto kp = t.k;
      if ((need & (kRole | kText | kSubroleAttrs | kMultiLine | kMarkupAttrs | kShown)) && !k.role)
        first.add(t.ref, kAccessibleIface, "GetRole", nullptr, [this, kp](GVariant* v) {
          if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(u)"))) return;
          guint32 r = 0;
          g_variant_get(v, "(u)", &r);
          std::lock_guard l(mu);
          kp->role = static_cast<AtspiRole>(r);
        });
      if ((need & (kNames | kChildren)) && !k.name && !kits[t.ref.first].takes_get_all)
        // The count first: the names are asked one by one below.
        first.add(t.ref, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", kAccessibleIface, "ChildCount"), [this, kp](GVariant* v) {
                    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) return;
                    GVariant* inner = nullptr;
                    g_variant_get(v, "(v)", &inner);
                    const bool is_int = g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32);
                    const gint32 count = is_int ? g_variant_get_int32(inner) : 0;
                    g_variant_unref(inner);
                    if (!is_int) return;
                    std::lock_guard l(mu);
                    kp->child_count = count;
                    kp->count_epoch = epoch_;
                  });
      else if ((need & (kNames | kChildren)) && !k.name)
        first.add(t.ref, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kAccessibleIface),
                  [this, kp, bus = t.ref.first](GVariant* v) {
                    if (!v) refuses_get_all(bus);
                    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(a{sv})"))) return;
                    GVariant* dict = g_variant_get_child_value(v, 0);
                    const gchar *name = nullptr, *desc = nullptr;
                    gint32 count = 0;
                    const bool has_name = g_variant_lookup(dict, "Name", "&s", &name);
                    const bool has_desc = g_variant_lookup(dict, "Description", "&s", &desc);
                    const bool has_count = g_variant_lookup(dict, "ChildCount", "i", &count);
                    g_variant_unref(dict);
                    std::lock_guard l(mu);
                    if (has_name) kp->name = name;
                    if (has_desc) kp->description = desc;
                    if (has_count) {
                      kp->child_count = count;
                      kp->count_epoch = epoch_;
                    }
                  });
    }
  }
  if (!first.empty() && !run(first)) return slow(first);

  // Elements with more children than are asked for: read through what
  // shows.
  std::vector<Target> views;
  Pipe second(conn_, batch_ctx_, deadline_ns, stop_);
  {
    std::lock_guard lock(mu);
    for (const auto& t : ts) {
      Known& k = *t.k;
      auto kp = t.k;
      if ((need & kNames) && !k.name) {
        // No GetAll, or none answered: the properties one by one.
        for (const char* prop : {"Name", "Description"}) {
          const bool is_name = prop[0] == 'N';
          second.add(t.ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessibleIface, prop),
                     [this, kp, is_name](GVariant* v) {
                       if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) return;
                       GVariant* inner = nullptr;
                       g_variant_get(v, "(v)", &inner);
                       std::optional<std::string> s;
                       if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) s = g_variant_get_string(inner, nullptr);
                       g_variant_unref(inner);
                       if (!s) return;
                       std::lock_guard l(mu);
                       (is_name ? kp->name : kp->description) = std::move(s);
                     });
        }
      }
      // A leaf whose child count was read in this read has no children
      // to ask for.
      if ((need & kChildren) && !k.children) {
        if (k.child_count == 0 && k.count_epoch == epoch_) set_children(k, {});
        else if (read_through_view(k))
          views.push_back(t);
        else
          second.add(t.ref, kAccessibleIface, "GetChildren", nullptr, [this, kp](GVariant* v) {
            auto kids = reply_refs(v);
            if (!kids) return;
            std::lock_guard l(mu);
            set_children(*kp, std::move(*kids));
          });
      }
      if (!k.role) continue;
      const AtspiRole r = *k.role;
      if ((need & kText) && wants_text(r) && !k.text && !k.text_iface)
        second.add(t.ref, kAccessibleIface, "GetInterfaces", nullptr, [this, kp](GVariant* v) {
          // An element whose interfaces cannot be read is asked anyway.
          bool text = true;
          if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(as)"))) {
            text = false;
            GVariantIter* it = nullptr;
            g_variant_get(v, "(as)", &it);
            const gchar* name = nullptr;
            while (g_variant_iter_next(it, "&s", &name))
              if (std::string_view(name) == "org.a11y.atspi.Text") text = true;
            g_variant_iter_free(it);
          }
          std::lock_guard l(mu);
          kp->text_iface = text;
        });
      // One state read answers both the screen states and, for a text
      // entry, whether it takes several lines.
      const bool ask_shown = (need & kShown) && present::needs_state(r, k.web) && !k.shown;
      const present::Toolkit& kit = kits[t.ref.first];
      const bool marked = kit.marks_showing;
      if (ask_shown)
        second.add(t.ref, kAccessibleIface, "GetState", nullptr, [this, kp, r, marked](GVariant* v) {
          auto st = reply_states(v);
          std::lock_guard l(mu);
          // States that cannot be read leave the element shown.
          const bool visible = has_state_bit(st, ATSPI_STATE_VISIBLE);
          kp->shown = v ? Known::Shown{present::showing_state(has_state_bit(st, ATSPI_STATE_SHOWING), visible, marked),
                                       has_state_bit(st, ATSPI_STATE_SELECTED), visible, st[0] != 0 || st[1] != 0}
                        : Known::Shown{true, false, true};
          kp->shown_epoch = epoch_;
          kp->transient = has_state_bit(st, ATSPI_STATE_TRANSIENT);
          if (is_text_entry(r)) kp->multi_line = has_state_bit(st, ATSPI_STATE_MULTI_LINE);
        });
      if ((need & kShown) && present::needs_state(r, k.web) && present::needs_extents(r) && !k.size)
        second.add(t.ref, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", kit.frame_coords),
                   [this, kp](GVariant* v) {
          std::optional<std::pair<int, int>> size;
          bool placed = false;
          if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("((iiii))"))) {
            gint32 x = 0, y = 0, w = 0, h = 0;
            g_variant_get(v, "((iiii))", &x, &y, &w, &h);
            size = std::pair{static_cast<int>(w), static_cast<int>(h)};
            placed = x != std::numeric_limits<gint32>::min() && y != std::numeric_limits<gint32>::min();
          }
          std::lock_guard l(mu);
          kp->size = size;
          kp->placed = placed;
        });
      if (((need & kAttrs) || ((need & kSubroleAttrs) && needs_attributes(r)) ||
           ((need & kMarkupAttrs) && carries_markup(r, k.web))) &&
          !k.attrs)
        second.add(t.ref, kAccessibleIface, "GetAttributes", nullptr, [this, kp](GVariant* v) {
          Attrs a;
          if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a{ss})"))) {
            GVariant* dict = g_variant_get_child_value(v, 0);
            const gchar *xr = nullptr, *cls = nullptr;
            if (!g_variant_lookup(dict, "xml-roles", "&s", &xr)) xr = nullptr;
            if (!g_variant_lookup(dict, "class", "&s", &cls)) cls = nullptr;
            a = attrs_from(xr, cls);
            g_variant_unref(dict);
          }
          std::lock_guard l(mu);
          kp->attrs = std::move(a);
        });
      if ((need & kMultiLine) && is_text_entry(r) && !k.multi_line && !ask_shown)
        second.add(t.ref, kAccessibleIface, "GetState", nullptr, [this, kp](GVariant* v) {
          auto st = reply_states(v);
          std::lock_guard l(mu);
          kp->multi_line = has_state_bit(st, ATSPI_STATE_MULTI_LINE);
        });
    }
  }
  if (!second.empty() && !run(second)) return slow(second);

  Pipe texts(conn_, batch_ctx_, deadline_ns, stop_);
  {
    std::lock_guard lock(mu);
    for (const auto& t : ts) {
      Known& k = *t.k;
      if (!(need & kText) || !k.role || !wants_text(*k.role) || k.text) continue;
      if (k.text_iface == false) {
        k.text.emplace(std::nullopt);
        continue;
      }
      auto kp = t.k;
      const int32_t end = kits[t.ref.first].text_end;
      texts.add(t.ref, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, end), [this, kp](GVariant* v) {
        auto s = reply_string(v);
        std::lock_guard l(mu);
        kp->text = std::move(s);
      });
    }
  }
  if (!texts.empty() && !run(texts)) return slow(texts);
  if (!views.empty() && !read_views(views, deadline_ns)) return false;

  // Children by index where the list is missing or shorter than the child
  // count (an embedded process's root is only given by index).
  Pipe third(conn_, batch_ctx_, deadline_ns, stop_);
  std::vector<std::pair<std::shared_ptr<Known>, std::shared_ptr<std::vector<std::optional<Ref>>>>> by_index;
  {
    std::lock_guard lock(mu);
    for (const auto& t : ts) {
      const Known& k = *t.k;
      if (!(need & kChildren) || !k.child_count || read_through_view(k) ||
          (k.children && k.children->size() >= static_cast<size_t>(std::max(*k.child_count, 0))))
        continue;
      auto slots = std::make_shared<std::vector<std::optional<Ref>>>(static_cast<size_t>(std::max(*k.child_count, 0)));
      by_index.emplace_back(t.k, slots);
      for (int i = 0; i < *k.child_count; ++i)
        third.add(t.ref, kAccessibleIface, "GetChildAtIndex", g_variant_new("(i)", i),
                  [slots, i](GVariant* v) { (*slots)[static_cast<size_t>(i)] = reply_ref(v); });
    }
  }
  const bool ok = third.empty() || third.run();
  if (!ok) slow(third);
  std::lock_guard lock(mu);
  // A list cut short by a time-out or the deadline is not kept.
  if (!ok) return false;
  for (auto& [kp, slots] : by_index) {
    std::vector<Ref> kids;
    for (auto& s : *slots)
      if (s) kids.push_back(std::move(*s));
    set_children(*kp, std::move(kids));
  }
  return ok;
}

// Notes the apps that let a call of `p` time out; false.
bool Reads::slow(const Pipe& p) {
  slow_now_.insert(p.slow().begin(), p.slow().end());
  return false;
}

void Reads::mark_gone(const Pipe& p) {
  for (const auto& r : p.gone())
    if (auto it = cache_.find(key(r)); it != cache_.end()) it->second->gone = true;
}

namespace {

// The length of a table's rows, from the numbers and places of its corner
// cells when they are numbered row by row (a sheet's are); else none.
std::optional<int64_t> row_length(const std::array<std::optional<int>, 2>& index,
                                  const std::array<std::optional<int>, 4>& span) {
  if (!index[0] || !index[1] || !span[0] || !span[1] || !span[2] || !span[3]) return std::nullopt;
  const int64_t i0 = *index[0], i1 = *index[1], r0 = *span[0], c0 = *span[1], r1 = *span[2], c1 = *span[3];
  if (r1 <= r0) return std::nullopt;
  const int64_t d = i1 - i0 - (c1 - c0);
  if (d % (r1 - r0) != 0) return std::nullopt;
  const int64_t n = d / (r1 - r0);
  if (n <= std::max(c0, c1) || i0 != r0 * n + c0) return std::nullopt;
  return n;
}

}  // namespace

// The children of elements too big to list (a sheet): the cells that
// show, row by row. A table is asked for the cells between the ones at its
// top left and bottom right corners; other elements (or a table that
// does not tell) for what is at points across their area on screen.
//
// Asking a sheet for a cell makes the app build it anew (a new object
// every time), so what was found is kept from one read to the next: while
// the element stays where it was and nothing it or its cells reported
// since (a focus move ends an edit, a model or scroll change) says
// otherwise, a read asks only its extents. After a change only the cells
// not known before are asked for; those kept have their text asked again
// when the change may have moved what they hold (or all were last asked
// kViewTextsKeepNs ago, kEmptyTextsKeepNs for those that show nothing),
// those the app may have let go are found anew (kCellKeepNs), and
// everything is asked afresh after kViewKeepNs. Whether the app let them
// go is asked of the oldest of them alone: while it is there, so are the
// cells found after it, and nothing is found anew (finding every cell that
// shows again cost the sheet a read of all of it).
bool Reads::read_views(const std::vector<Target>& views, int64_t deadline_ns) {
  const size_t n = views.size();
  std::vector<std::optional<std::array<int, 4>>> boxes(n);
  // The extents and the points asked inside them in the same coordinates.
  std::vector<guint32> coords(n);
  for (size_t i = 0; i < n; ++i) coords[i] = toolkit(views[i].ref.first).view_coords;
  Pipe ext(conn_, batch_ctx_, deadline_ns, stop_);
  for (size_t i = 0; i < n; ++i)
    ext.add(views[i].ref, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coords[i]),
            [&boxes, i](GVariant* v) {
              if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("((iiii))"))) return;
              gint32 x = 0, y = 0, w = 0, h = 0;
              g_variant_get(v, "((iiii))", &x, &y, &w, &h);
              boxes[i] = std::array<int, 4>{x, y, w, h};
            });
  if (!ext.run()) return slow(ext);
  // The views kept as they were: their children need no call at all.
  std::vector<size_t> todo;
  {
    std::lock_guard lock(mu);
    const int64_t now = mono_ns();
    for (size_t i = 0; i < n; ++i) {
      auto it = views_.find(key(views[i].ref));
      // Without change events nothing says a view changed: it is asked
      // afresh every time.
      if (it != views_.end() &&
          (subs_.empty() || now - it->second.made_ns > kViewKeepNs || it->second.box != boxes[i])) {
        forget_view(it);
        it = views_.end();
      }
      // What keys changed beyond the cursor's cells is read once the
      // texts are old enough, typing or not (the listing asks every text
      // by their age).
      if (it != views_.end() && it->second.typed && now - it->second.texts_ns >= kViewTextsKeepNs)
        it->second.changed = true;
      if (it != views_.end() && !it->second.changed) set_children(*views[i].k, it->second.kids);
      else todo.push_back(i);
    }
  }
  if (todo.empty()) return true;
  auto at_point = [&](Pipe& p, size_t i, int x, int y, std::optional<Ref>& out) {
    p.add(views[i].ref, "org.a11y.atspi.Component", "GetAccessibleAtPoint", g_variant_new("(iiu)", x, y, coords[i]),
          [&out](GVariant* v) { out = reply_ref(v); });
  };
  // The corner cells, their indexes, and their rows and columns.
  std::vector<std::array<std::optional<Ref>, 2>> corner(n);
  Pipe corners(conn_, batch_ctx_, deadline_ns, stop_);
  for (size_t i : todo) {
    if (!boxes[i]) continue;
    const auto& [x, y, w, h] = *boxes[i];
    if (w <= 4 || h <= 4) continue;
    at_point(corners, i, x + 2, y + 2, corner[i][0]);
    at_point(corners, i, x + w - 3, y + h - 3, corner[i][1]);
  }
  if (!corners.empty() && !corners.run()) return slow(corners);
  std::vector<std::array<std::optional<int>, 2>> index(n);
  Pipe indexes(conn_, batch_ctx_, deadline_ns, stop_);
  for (size_t i : todo)
    for (size_t c = 0; c < 2; ++c)
      if (corner[i][c])
        indexes.add(*corner[i][c], kAccessibleIface, "GetIndexInParent", nullptr, [&index, i, c](GVariant* v) {
          if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(i)"))) return;
          gint32 at = -1;
          g_variant_get(v, "(i)", &at);
          if (at >= 0) index[i][c] = at;
        });
  if (!indexes.empty() && !indexes.run()) return slow(indexes);
  std::vector<std::array<std::optional<int>, 4>> span(n);  // first row, first column, last row, last column
  Pipe spans(conn_, batch_ctx_, deadline_ns, stop_);
  for (size_t i : todo)
    for (size_t c = 0; c < 2; ++c) {
      if (!index[i][c]) continue;
      for (size_t k = 0; k < 2; ++k)
        spans.add(views[i].ref, "org.a11y.atspi.Table", k == 0 ? "GetRowAtIndex" : "GetColumnAtIndex",
                  g_variant_new("(i)", *index[i][c]), [&span, i, c, k](GVariant* v) {
                    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(i)"))) return;
                    gint32 at = -1;
                    g_variant_get(v, "(i)", &at);
                    if (at >= 0) span[i][c * 2 + k] = at;
                  });
    }
  if (!spans.empty() && !spans.run()) return slow(spans);
  // Where each view's children are asked: table cells by row and column,
  // else points on screen (as negative rows, so the two never meet).
  std::vector<std::vector<std::pair<int, int>>> places(n);
  std::vector<std::vector<std::optional<Ref>>> hits(n);
  // What each view keeps of its last listing: whether its cells' texts are
  // all asked again, when they last were, and its cursor.
  struct Carry {
    bool all_texts = true;
    int64_t texts_ns = 0;
    bool typed = false;
    std::optional<int64_t> cursor;
    bool stale = false;
    bool empty_texts = true;
    int64_t empty_texts_ns = 0;
  };
  std::vector<Carry> carry(n);
  // The kept cells found anew at their places (see kCellKeepNs).
  std::vector<std::vector<std::optional<Target>>> before(n);
  // The views whose oldest kept transient cell is gone: their cells found
  // as long ago are taken as let go too.
  std::vector<bool> let_go_any(n, false);
  {
    std::vector<std::pair<size_t, Ref>> oldest;
    {
      std::lock_guard lock(mu);
      const int64_t now = mono_ns();
      for (size_t i : todo) {
        const auto kept = views_.find(key(views[i].ref));
        if (kept == views_.end()) continue;
        std::optional<Ref> first;
        int64_t first_ns = 0;
        for (const auto& [at, r] : kept->second.cells) {
          if (at.first < 0) continue;
          const auto ck = known_locked(r);
          if (!ck->transient || ck->since_ns == 0 || now - ck->since_ns < kCellKeepNs) continue;
          if (!first || ck->since_ns < first_ns) {
            first = r;
            first_ns = ck->since_ns;
          }
        }
        if (first) oldest.emplace_back(i, *first);
      }
    }
    if (!oldest.empty()) {
      Pipe probe(conn_, batch_ctx_, deadline_ns, stop_);
      for (const auto& [i, r] : oldest) probe.add(r, kAccessibleIface, "GetIndexInParent", nullptr, [](GVariant*) {});
      if (!probe.run()) return slow(probe);
      std::lock_guard lock(mu);
      mark_gone(probe);
      for (const auto& [i, r] : oldest)
        if (std::find(probe.gone().begin(), probe.gone().end(), r) != probe.gone().end()) let_go_any[i] = true;
    }
  }
  Pipe cells(conn_, batch_ctx_, deadline_ns, stop_);
  {
    std::lock_guard lock(mu);
    const int64_t now = mono_ns();
    for (size_t i : todo) {
      const auto kept = views_.find(key(views[i].ref));
      if (kept != views_.end()) {
        const View& v = kept->second;
        carry[i] = {v.texts_stale || now - v.texts_ns >= kViewTextsKeepNs,
                    v.texts_ns,
                    v.typed,
                    v.cursor,
                    v.texts_stale,
                    v.texts_stale || now - v.empty_texts_ns >= kEmptyTextsKeepNs,
                    v.empty_texts_ns};
      }
      const auto& sp = span[i];
      std::vector<std::pair<int, int>> points;
      if (sp[0] && sp[1] && sp[2] && sp[3]) places[i] = present::cell_range(*sp[0], *sp[1], *sp[2], *sp[3]);
      if (places[i].empty() && boxes[i]) {
        const auto& [x, y, w, h] = *boxes[i];
        points = present::probe_points(x, y, w, h);
        for (size_t j = 0; j < points.size(); ++j) places[i].emplace_back(-1 - static_cast<int>(j), 0);
      }
      hits[i].resize(places[i].size());
      before[i].resize(places[i].size());
      for (size_t j = 0; j < places[i].size(); ++j) {
        if (kept != views_.end())
          if (auto c = kept->second.cells.find(places[i][j]); c != kept->second.cells.end()) {
            auto ck = known_locked(c->second);
            // What shows at a point changes as the view scrolls; a table's
            // cell keeps its text unless the change may have moved it.
            const bool blank = ck->text && (!*ck->text || (*ck->text)->empty());
            const bool reset = places[i][j].first < 0 || (blank ? carry[i].empty_texts : carry[i].all_texts);
            const bool let_go = let_go_any[i] && places[i][j].first >= 0 && ck->transient && ck->since_ns != 0 &&
                                now - ck->since_ns >= kCellKeepNs;
            if (!(let_go && (reset || !ck->text))) {
              hits[i][j] = c->second;
              if (reset) ck->text.reset();
              continue;
            }
            before[i][j] = Target{c->second, std::move(ck)};
          }
        if (places[i][j].first >= 0)
          cells.add(views[i].ref, "org.a11y.atspi.Table", "GetAccessibleAt",
                    g_variant_new("(ii)", places[i][j].first, places[i][j].second),
                    [&hits, i, j](GVariant* v) { hits[i][j] = reply_ref(v); });
        else
          at_point(cells, i, points[j].first, points[j].second, hits[i][j]);
      }
    }
  }
  if (!cells.empty() && !cells.run()) return slow(cells);
  std::lock_guard lock(mu);
  const int64_t now = mono_ns();
  for (size_t i : todo) {
    const std::string vk = key(views[i].ref);
    if (auto it = views_.find(vk); it != views_.end()) forget_view(it);
    if (views_.size() >= kMaxViews) {
      for (auto it = views_.begin(); it != views_.end();) it = forget_view(it);
    }
    View view;
    view.ref = views[i].ref;
    view.box = boxes[i];
    view.made_ns = now;
    view.texts_ns = carry[i].all_texts ? now : carry[i].texts_ns;
    view.empty_texts_ns = carry[i].empty_texts ? now : carry[i].empty_texts_ns;
    view.typed = !carry[i].all_texts && carry[i].typed;
    view.cursor = carry[i].cursor;
    view.columns = row_length(index[i], span[i]);
    std::vector<Ref> kids;
    std::set<Ref> seen{views[i].ref};
    // A transient cell read before, for each column: a sheet's cells of one
    // column are all of one kind, so a cell that scrolls into view there
    // is asked only for its names and text.
    std::map<int, std::shared_ptr<Known>> kind;
    for (size_t j = 0; j < hits[i].size(); ++j) {
      auto& r = hits[i][j];
      if (!r) continue;
      if (const auto& b = before[i][j]; b && b->ref != *r) {
        carry_cell(*b->k, *known_locked(*r), !carry[i].stale);
        cache_.erase(key(b->ref));
      } else if (b) {
        b->k->text.reset();
      }
      auto k = known_locked(*r);
      if (places[i][j].first >= 0 && k->transient && k->role && k->shown && !kind.contains(places[i][j].second))
        kind.emplace(places[i][j].second, std::move(k));
    }
    for (size_t j = 0; j < hits[i].size(); ++j) {
      auto& r = hits[i][j];
      if (!r) continue;
      auto k = known_locked(*r);
      if (!k->role && places[i][j].first >= 0)
        if (auto same = kind.find(places[i][j].second); same != kind.end()) carry_cell(*same->second, *k, false);
      k->view_cell = true;
      view.cells.emplace(places[i][j], *r);
      view_of_.emplace(key(*r), vk);
      if (seen.insert(*r).second) kids.push_back(*r);
    }
    view.kids = kids;
    set_children(*views[i].k, std::move(kids));
    views_.emplace(vk, std::move(view));
  }
  return true;
}

// Whether the tree reader or its search for web areas looks below an
// element, as far as what is known of it tells: not below chrome, a menu,
// a toolbar or a document or frame off screen, and outside web pages not below what
// is hidden whole (the read's root aside). Unknown states count as shown.
// Caller holds the lock.
bool Reads::reads_below(const Known& k, bool outside_web, bool root) {
  if (root || !k.role) return true;
  if (present::chrome(*k.role) || present::menu_or_toolbar(*k.role)) return false;
  if (!k.shown) return true;
  const auto size = k.size ? *k.size : std::nullopt;
  if (present::off_screen(*k.role, k.shown->showing, size)) return false;
  return !outside_web || !known_hidden(k);
}

// Breadth-first read of the elements below `root`: at most `max_outside`
// outside web areas and `max_per_area` inside each, for at most `max_ns`.
// With `shown_only`, nothing below what the tree reader leaves out is
// read (a closed menu's items, a hidden panel's widgets).
void Reads::prefetch(const Ref& root, uint64_t max_outside, uint64_t max_per_area, int64_t max_ns, bool shown_only,
              const ReadStop& stop, const LeaveOut& leave_out) {
  const int64_t deadline = mono_ns() + max_ns;
  // The batches of this read-ahead stop sending once `stop` says so.
  stop_ = &stop;
  struct Unset {
    const ReadStop*& s;
    ~Unset() { s = nullptr; }
  } unset{stop_};
  settle(root.first);
  // Each target's region: 0 outside web areas, else its web area's number;
  // and its parent's role, for `leave_out`.
  struct Item {
    Target t;
    size_t region;
    std::optional<AtspiRole> parent;
  };
  std::vector<Item> level{{{root, known(root)}, 0, std::nullopt}};
  std::vector<uint64_t> taken{1};
  // Caller holds the lock.
  auto left_out = [&](const Item& it) {
    const Known& k = *it.t.k;
    if (!leave_out || !it.parent || !k.role || !k.name) return false;
    return leave_out(present::role_name(*it.parent, false), present::role_name(*k.role, k.multi_line.value_or(false)),
                     *k.name);
  };
  auto below = [&](const Item& it) {
    return !shown_only || (reads_below(*it.t.k, it.region == 0, it.t.ref == root) && !left_out(it));
  };
  while (!level.empty() && mono_ns() < deadline && !(stop && stop())) {
    std::vector<Target> todo;
    std::vector<const Item*> todo_items;
    {
      std::lock_guard lock(mu);
      for (auto& it : level) {
        // What is known to be left out needs no children list.
        if (shown_only && fresh_have(*it.t.k, kPrefetchNeed & ~kChildren) && !below(it)) continue;
        if (!fresh_have(*it.t.k, kPrefetchNeed)) {
          todo.push_back(it.t);
          todo_items.push_back(&it);
        }
      }
    }
    // Where something may be left out by what it is, the children lists
    // wait until that is known: asking for one makes the app build an
    // accessible for every child.
    if (shown_only && leave_out && !todo.empty()) {
      if (!fetch(todo, kPrefetchNeed & ~kChildren, deadline)) return;
      std::lock_guard lock(mu);
      todo.clear();
      for (const Item* it : todo_items)
        if (below(*it)) todo.push_back(it->t);
    }
    if (!todo.empty() && !fetch(todo, kPrefetchNeed, deadline)) return;
    // A sheet's cells the app let go since they were found are found anew.
    std::vector<Target*> gone;
    {
      std::lock_guard lock(mu);
      for (auto& it : level)
        if (it.t.k->gone && it.t.k->view_cell) gone.push_back(&it.t);
    }
    if (!gone.empty() && !refind_gone(gone, deadline)) return;
    std::vector<Item> next;
    // A web area newly met hands over its elements in one call where it
    // can: the first ones in document order, which is the walk's order.
    std::vector<Item> new_areas;
    {
      std::lock_guard lock(mu);
      for (auto& it : level)
        if (it.t.k->role == ATSPI_ROLE_DOCUMENT_WEB && it.region == 0 && it.t.k->children && below(it))
          new_areas.push_back(it);
    }
    std::set<const Known*> read_whole;
    for (auto& area : new_areas) {
      const uint64_t want = max_per_area > 0 ? max_per_area - 1 : 0;
      auto refs = want > 0 && mono_ns() < deadline ? descendants(area.t.ref, want, deadline) : std::nullopt;
      if (!refs || refs->empty()) continue;
      std::vector<Target> ts;
      {
        std::lock_guard lock(mu);
        area.t.k->web = true;
        for (auto& r : *refs) {
          auto ck = known_locked(r);
          ck->web = true;
          if (!fresh_have(*ck, kPrefetchNeed)) ts.push_back({r, std::move(ck)});
        }
      }
      read_whole.insert(area.t.k.get());
      if (!ts.empty() && !fetch(ts, kPrefetchNeed, deadline)) return;
    }
    std::lock_guard lock(mu);
    for (auto& it : level) {
      Known& k = *it.t.k;
      size_t region = it.region;
      if (read_whole.contains(&k) || !below(it)) continue;
      if (k.role == ATSPI_ROLE_DOCUMENT_WEB) {
        k.web = true;
        if (region == 0) {
          region = taken.size();
          taken.push_back(1);
        }
      }
      if (!k.children) continue;
      const uint64_t limit = region == 0 ? max_outside : max_per_area;
      for (const auto& c : *k.children) {
        if (taken[region] >= limit) break;
        auto ck = known_locked(c);
        if (k.web) ck->web = true;
        next.push_back({{c, std::move(ck)}, region, k.role});
        ++taken[region];
      }
    }
    level = std::move(next);
  }
}

// The first `count` elements below `root` in document order, in one
// Collection call that ends by `deadline_ns`; nullopt where the app does
// not offer it.
std::optional<std::vector<Ref>> Reads::descendants(const Ref& root, uint64_t count, int64_t deadline_ns) {
  GVariantBuilder states, attrs, roles, ifaces;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 2; ++i) g_variant_builder_add(&states, "i", 0);
  for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_init(&ifaces, G_VARIANT_TYPE("as"));
  // Every element matches a rule of empty sets with "all" match types.
  constexpr gint32 kAll = ATSPI_Collection_MATCH_ALL;
  GVariant* args = g_variant_new("((aiia{ss}iaiiasib)uib)", &states, kAll, &attrs, kAll, &roles, kAll, &ifaces, kAll,
                                 FALSE, static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL),
                                 static_cast<gint32>(std::min<uint64_t>(count, std::numeric_limits<gint32>::max())), TRUE);
  const int64_t left_ms = (deadline_ns - mono_ns()) / 1'000'000;
  const int timeout_ms = static_cast<int>(std::clamp<int64_t>(left_ms, 1, kCallTimeoutMs));
  GVariant* v = g_dbus_connection_call_sync(conn_, root.first.c_str(), root.second.c_str(), "org.a11y.atspi.Collection",
                                            "GetMatches", args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms,
                                            nullptr, nullptr);
  if (!v) return std::nullopt;
  auto out = reply_refs(v, count);
  g_variant_unref(v);
  return out;
}

std::array<guint32, 2> Reads::reply_states(GVariant* v) {
  std::array<guint32, 2> out{0, 0};
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(au)"))) return out;
  GVariantIter* it = nullptr;
  g_variant_get(v, "(au)", &it);
  guint32 word = 0;
  for (size_t i = 0; i < 2 && g_variant_iter_next(it, "u", &word); ++i) out[i] = word;
  g_variant_iter_free(it);
  return out;
}

bool Reads::has_state_bit(const std::array<guint32, 2>& st, AtspiStateType s) {
  const auto bit = static_cast<unsigned>(s);
  return bit < 64 && (st[bit / 32] >> (bit % 32)) & 1u;
}

bool Reads::refind_gone(std::vector<Target*>& ts, int64_t deadline_ns) {
  struct Place {
    Target* t;
    Ref view;
    std::pair<int, int> at;
    std::optional<Ref> found;
  };
  std::vector<Place> places;
  {
    std::lock_guard lock(mu);
    for (Target* t : ts) {
      auto of = view_of_.find(key(t->ref));
      if (of == view_of_.end()) continue;
      auto it = views_.find(of->second);
      if (it == views_.end()) continue;
      // What shows at a point is asked again at the next read.
      for (const auto& [at, r] : it->second.cells)
        if (r == t->ref && at.first >= 0) {
          places.push_back({t, it->second.ref, at, std::nullopt});
          break;
        }
    }
  }
  if (places.empty()) return true;
  Pipe p(conn_, batch_ctx_, deadline_ns, stop_);
  for (auto& pl : places)
    p.add(pl.view, "org.a11y.atspi.Table", "GetAccessibleAt", g_variant_new("(ii)", pl.at.first, pl.at.second),
          [&pl](GVariant* v) { pl.found = reply_ref(v); });
  if (!p.run()) return slow(p);
  std::vector<Target> fresh;
  {
    std::lock_guard lock(mu);
    for (auto& pl : places) {
      if (!pl.found) continue;
      if (*pl.found == pl.t->ref) {
        pl.t->k->gone = false;
        continue;
      }
      const std::string old_key = key(pl.t->ref);
      auto of = view_of_.find(old_key);
      if (of == view_of_.end()) continue;
      auto it = views_.find(of->second);
      if (it == views_.end()) continue;
      View& v = it->second;
      auto k = known_locked(*pl.found);
      // Its names too are asked again: the place may hold another cell now.
      carry_cell(*pl.t->k, *k, false);
      v.cells[pl.at] = *pl.found;
      std::replace(v.kids.begin(), v.kids.end(), pl.t->ref, *pl.found);
      // The view's own list too: the walk after this read-ahead lists the
      // cells from it, and a cell listed there as it was is one the app
      // no longer has (the read lost its text).
      if (auto own = cache_.find(key(v.ref)); own != cache_.end() && own->second->children)
        std::replace(own->second->children->begin(), own->second->children->end(), pl.t->ref, *pl.found);
      view_of_[key(*pl.found)] = it->first;
      view_of_.erase(old_key);
      cache_.erase(old_key);
      *pl.t = Target{*pl.found, k};
      fresh.push_back(*pl.t);
    }
  }
  return fresh.empty() || fetch(fresh, kPrefetchNeed, deadline_ns);
}

// The same kind of cell at the same place on screen: what was read of the
// one before stands but its text, and its names after a change that can
// have moved what the cells hold.
void Reads::carry_cell(const Known& from, Known& to, bool names) {
  to.role = from.role;
  to.multi_line = from.multi_line;
  to.text_iface = from.text_iface;
  to.attrs = from.attrs;
  to.shown = from.shown;
  to.shown_epoch = from.shown_epoch;
  to.size = from.size;
  to.placed = from.placed;
  to.transient = from.transient;
  to.web = from.web;
  to.view_cell = true;
  if (names && from.name) {
    to.name = from.name;
    to.description = from.description;
    to.child_count = from.child_count;
    to.count_epoch = epoch_;
  }
  to.since_ns = mono_ns();
  to.epoch = epoch_;
}

// An element too big to list is read through what shows. Not inside a web
// page: its children are the page's own elements, built already, and a
// long page's body or list holds thousands of them.
bool Reads::read_through_view(const Known& k) {
  return k.child_count && !k.web && k.role != ATSPI_ROLE_DOCUMENT_WEB && !present::lists_children(*k.child_count);
}

// Caller holds the lock. A web page's elements are known as such however
// they were reached (a walk element by element as well as the read-ahead).
void Reads::set_children(Known& k, std::vector<Ref> kids) {
  if (k.role == ATSPI_ROLE_DOCUMENT_WEB) k.web = true;
  if (k.web)
    for (const auto& r : kids) known_locked(r)->web = true;
  k.children = std::move(kids);
  k.children_epoch = epoch_;
  k.children_ns = mono_ns();
}

std::unordered_map<std::string, Reads::View>::iterator Reads::forget_view(std::unordered_map<std::string, View>::iterator it) {
  for (const auto& [_, r] : it->second.cells) view_of_.erase(key(r));
  return views_.erase(it);
}

std::shared_ptr<Known> Reads::known_locked(const Ref& r) {
  if (cache_.size() > 50000) cache_.clear();
  auto& slot = cache_[key(r)];
  if (!slot) slot = std::make_shared<Known>();
  return slot;
}

void Reads::forget_all() {
  std::lock_guard lock(mu);
  // Elements already handed out share their entry: each is emptied in
  // place.
  for (auto& [_, k] : cache_) k->forget();
  views_.clear();
  view_of_.clear();
}

void Bus::forget_kept() {
  if (!reads_ || per_call_) return;
  t_->call<bool>([this] {
    reads_->forget_all();
    return true;
  }, false);
}

void Bus::forget_element(const Element& e) {
  if (!reads_ || per_call_) return;
  auto ref = ref_of(e);
  if (!ref) return;
  t_->call<bool>([this, r = *ref] {
    reads_->forget(r);
    return true;
  }, false);
}

void Reads::recheck_views(const std::vector<Ref>& cells) {
  std::lock_guard lock(mu);
  bool any = false;
  for (const auto& r : cells)
    if (view_of_.contains(key(r)))
      if (auto it = cache_.find(key(r)); it != cache_.end()) {
        it->second->text.reset();
        any = true;
      }
  // Keys go to the cell a sheet's cursor stands on (the cells it left were
  // asked again as it moved); what a typed line changes elsewhere (a
  // formula's cell) is read once all are asked again, kViewTextsKeepNs
  // after the first keys at the latest. Keys after a quiet spell no longer
  // ask every cell at once: that pass cost the sheet as much as the next
  // ten seconds of typing, and nothing but keys changes a cell unseen.
  const int64_t now = mono_ns();
  for (auto& [_, v] : views_) {
    if (v.cursor && v.columns) {
      recheck_cell(v, *v.cursor);
      if (!v.typed && now - v.texts_ns >= kViewTextsKeepNs) v.texts_ns = now;
      v.typed = true;
    } else if (!any) {
      v.changed = true;
      // Without a cursor to follow, keys can have changed any cell; with
      // one, every text is asked again by its age.
      if (!v.cursor || !v.columns) v.texts_stale = true;
    }
  }
}

// Asking every cell a sheet shows for its text again cost the sheet more
// than the rest of a read: where the user types is where the focus went or
// stood, or where the sheet's cursor stands.
void Bus::recheck_kept_views() {
  if (!reads_ || per_call_) return;
  t_->call<bool>([this] {
    std::vector<Ref> cells = std::move(focus_trail_);
    cells.insert(cells.end(), focus_held_.begin(), focus_held_.end());
    focus_trail_.clear();
    focus_held_.clear();
    for (const auto& [_, seen] : focused_) focus_held_.push_back(seen.second);
    cells.insert(cells.end(), focus_held_.begin(), focus_held_.end());
    reads_->recheck_views(cells);
    return true;
  }, false);
}

void Bus::prefetch(const Element& root, uint64_t max_outside_web, uint64_t max_per_web_area, int64_t max_ns,
              bool shown_only, const ReadStop& stop, const LeaveOut& leave_out) {
  auto* b = bus_node(root);
  // Element by element, nothing is read ahead.
  if (!b || !reads_ || per_call_) return;
  t_->call<bool>([this, root, b, max_outside_web, max_per_web_area, max_ns, shown_only, stop, leave_out] {
    reads_->prefetch(b->ref, max_outside_web, max_per_web_area, max_ns, shown_only, stop, leave_out);
    return true;
  }, false);
}

// The facts of a child list, read together where the reads are batched.
std::vector<Facts> Bus::kid_facts(const std::vector<Element>& kids) {
  std::vector<Facts> out(kids.size());
  if (reads_) {
    std::vector<Target> todo;
    {
      std::lock_guard lock(reads_->mu);
      for (const auto& k : kids)
        if (auto* b = bus_node(k); b && !reads_->fresh_have(*b->known, kRole | kShown)) todo.push_back({b->ref, b->known});
    }
    if (!todo.empty()) t_->call<bool>([&] { return reads_->fetch(todo, kRole | kShown); }, false);
    std::lock_guard lock(reads_->mu);
    for (size_t i = 0; i < kids.size(); ++i)
      if (auto* b = bus_node(kids[i])) out[i] = facts_from(*b->known);
  }
  return out;
}

}  // namespace ax::bus_detail
