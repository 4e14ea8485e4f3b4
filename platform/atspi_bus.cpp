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
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <array>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "core/app_names.h"
#include "core/log.h"
#include "platform/atspi.h"
#include "platform/atspi_present.h"
#include "platform/x11.h"

namespace ax {

namespace {

constexpr int kCallTimeoutMs = 1000;
// How long a caller waits for the accessibility thread: several D-Bus calls
// of 1 s each may be queued before its own.
constexpr auto kWaitForThread = std::chrono::seconds(10);
// How long the engine waits for the registry to start: the bus starts it on
// first use, which can take longer than a read under load.
constexpr int kRegistryStartMs = 5000;
// The same for the accessibility bus's address: asking for it starts the
// bus launcher when nothing has yet.
constexpr int kBusAddressMs = 5000;
// How soon an unreachable accessibility bus is tried again.
constexpr int kRetryMs = 3000;

class A11yThread {
 public:
  A11yThread() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      ctx_ = g_main_context_new();
      // Signal subscriptions made on this thread are dispatched here.
      g_main_context_push_thread_default(ctx_);
      loop_ = g_main_loop_new(ctx_, FALSE);
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    started.get();
  }
  ~A11yThread() {
    if (loop_) {
      g_main_context_invoke(ctx_, [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    if (thread_.joinable()) thread_.join();
  }

  // Runs fn on the accessibility thread and returns its answer; `fallback`
  // when the thread does not answer in time (the task keeps its own data).
  template <class T>
  T call(std::function<T()> fn, T fallback) {
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    if (fut.wait_for(kWaitForThread) != std::future_status::ready) return fallback;
    return fut.get();
  }
  void post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

 private:
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

struct Attrs {
  std::optional<std::string> subrole;
  std::vector<std::string> classes;
};

bool needs_attributes(AtspiRole r) {
  switch (r) {
    // Roles that can carry a landmark, article or application subrole.
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_HEADER: case ATSPI_ROLE_FORM: case ATSPI_ROLE_GROUPING:
      return true;
    default:
      return false;
  }
}

// Subrole and DOM classes from an element's `xml-roles` and `class`
// attributes (either may be null).
Attrs attrs_from(const char* xml_roles, const char* cls) {
  Attrs a;
  if (xml_roles) {
    std::string xr = xml_roles;
    static const std::map<std::string, std::string> kSub = {
        {"navigation", "AXLandmarkNavigation"}, {"banner", "AXLandmarkBanner"},
        {"complementary", "AXLandmarkComplementary"}, {"contentinfo", "AXLandmarkContentInfo"},
        {"search", "AXLandmarkSearch"}, {"main", "AXLandmarkMain"}, {"article", "AXDocumentArticle"},
        {"searchbox", "AXSearchField"},
        {"application", "AXApplicationGroup"}};
    auto first = xr.substr(0, xr.find(' '));
    if (auto it = kSub.find(first); it != kSub.end()) a.subrole = it->second;
  }
  if (cls) {
    std::string s = cls;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && s[i] == ' ') ++i;
      size_t j = s.find(' ', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) a.classes.push_back(s.substr(i, j - i));
      i = j;
    }
  }
  return a;
}

bool is_text_entry(AtspiRole r) { return r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY; }

using present::presented_value;
using present::strip_embedded;
using present::reads_text;
using present::role_name;
using present::wants_text;

// Roles the tree reader asks the DOM classes of inside a web page (the
// `class` attribute, read with the subrole).
bool carries_markup(AtspiRole r) {
  static const std::set<std::string> kRoles = {"AXGroup", "AXArticle", "AXHeading", "AXListItem", "AXRow",
                                               "AXCell",  "AXList",    "AXLink",    "AXButton"};
  return needs_attributes(r) || kRoles.contains(role_name(r, false));
}

// ---- reads straight over D-Bus ----
//
// Asked element by element (`Reading::PerCall`), every element costs a
// round trip for each of its attributes. Batched, `prefetch` reads a
// subtree breadth-first,
// sending the calls of one tree level together and gathering the replies,
// and keeps what it read. Later reads answer from what is kept until the app
// reports a change of that element (children, text, name or attribute
// events) or the entry is older than kMaxAgeNs. Calls still run on the
// accessibility thread only, each with the 1 s time-out; a batch stops
// sending at its first time-out.

using Ref = std::pair<std::string, std::string>;  // bus name, object path

constexpr const char* kAccessibleIface = "org.a11y.atspi.Accessible";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
// Every application's root element, and the registry's (the desktop).
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// Calls in flight at once on the batched connection. An app answers them
// one after the other, so a deep queue would make the last call of a
// window wait for all before it and time out.
constexpr int kWindow = 32;
// What was read of an element is read again after this long even when the
// app reported no change (a missed event costs at most this much).
constexpr int64_t kMaxAgeNs = 60'000'000'000;
// Children lists outside web pages are kept for one read only, and for at
// most this long: toolkits do not report every added or removed child (a
// GTK 3 box does not), and an embedded process's root can change without
// an event.
constexpr int64_t kChildrenKeepNs = 5'000'000'000;
// Without change events nothing is kept from one read to the next (each
// read starts a new epoch); this bounds what calls outside a read reuse.
constexpr int64_t kMaxAgeNoEventsNs = 10'000'000'000;
// How often an app that stopped answering is asked whether it answers
// again, and how long that question waits.
constexpr int64_t kProbeNs = 2'000'000'000;
// How long the cells found in a view of a big element (a sheet) are kept
// while it reports no change, and how many such views are kept.
constexpr int64_t kViewKeepNs = 60'000'000'000;
constexpr size_t kMaxViews = 16;
constexpr int kProbeMs = 300;

int64_t mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What is known of one element; guarded by Reads::mu.
struct Known {
  std::optional<AtspiRole> role;
  std::optional<bool> multi_line;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> child_count;
  std::optional<std::vector<Ref>> children;
  std::optional<std::optional<std::string>> text;
  // Whether it implements Text: text is asked only of those that do (GTK
  // logs an assertion for every other).
  std::optional<bool> text_iface;
  std::optional<Attrs> attrs;
  std::optional<std::optional<std::string>> url;
  // The screen states, and the size on screen for the roles whose size
  // tells whether they are hidden.
  struct Shown {
    bool showing = false, selected = false, visible = false;
  };
  std::optional<Shown> shown;
  // The read the states were asked in.
  uint64_t shown_epoch = 0;
  std::optional<std::optional<std::pair<int, int>>> size;
  // The size came with a position on screen: GTK gives a widget it does not
  // draw the lowest integer for both coordinates.
  bool placed = false;
  int64_t since_ns = 0;
  uint64_t epoch = 0;
  uint64_t children_epoch = 0;
  int64_t children_ns = 0;
  uint64_t count_epoch = 0;
  // Inside a web page: web engines report every change of a child list
  // (screen readers rely on it), so the list is kept across reads.
  bool web = false;

  void forget() { *this = Known{}; }
};

enum Need : unsigned {
  kRole = 1,
  kNames = 2,       // name, description, child count
  kChildren = 4,
  kText = 8,        // only for roles whose text is their value
  kAttrs = 16,      // every role
  kSubroleAttrs = 32,  // only for roles that can carry a subrole
  kMultiLine = 64,  // only for text entries
  kMarkupAttrs = 128,  // only for roles that can carry a subrole or DOM classes
  kShown = 256,        // only for documents, frames and page tabs
};
constexpr unsigned kBatchNeed = kRole | kNames | kText | kSubroleAttrs | kMultiLine | kShown;
constexpr unsigned kPrefetchNeed = kRole | kNames | kChildren | kText | kMarkupAttrs | kMultiLine | kShown;

// Whether the toolkit draws an element on screen with some area.
bool drawn(const Known& k) {
  const auto size = k.size ? *k.size : std::nullopt;
  // g++ 12 reports the size as maybe unread before set once inlined; it is
  // read only where it holds a value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  return k.placed && size && size->first > 0 && size->second > 0;
#pragma GCC diagnostic pop
}
// Whether an element shows as far as what is known of it tells: unknown
// states count as shown, and so does an element without the states that
// the toolkit draws (WebKit sets no states on its web view nor on the
// socket the view's page is embedded in).
bool known_shows(const Known& k) {
  if (!k.shown) return true;
  return present::shows(k.shown->showing, k.shown->visible, k.size ? *k.size : std::nullopt) || drawn(k);
}
// Whether an element is known to be hidden whole, not merely off screen:
// without the visible state or with no area (and not drawn).
bool known_hidden(const Known& k) {
  if (!k.shown) return false;
  return !present::shows(true, k.shown->visible, k.size ? *k.size : std::nullopt) && !drawn(k);
}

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
    if ((need & kMarkupAttrs) && carries_markup(*k.role) && !k.attrs) return false;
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
      }
      else slot->done(nullptr);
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
std::optional<std::vector<Ref>> reply_refs(GVariant* v, size_t max = std::numeric_limits<size_t>::max()) {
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

struct Target {
  Ref ref;
  std::shared_ptr<Known> k;
};

// The batched connection, what it has read, and the change events that
// make it read again. Everything but the lock-guarded lookups runs on the
// accessibility thread.
class Reads {
 public:
  std::mutex mu;

  ~Reads() {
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
  bool open(std::string& why) {
    std::string address;
    if (const char* env = g_getenv("AT_SPI_BUS_ADDRESS"); env && *env) address = env;
    GError* err = nullptr;
    auto give_up = [&] {
      if (err) why = err->message;
      g_clear_error(&err);
      return false;
    };
    if (address.empty()) {
      GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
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

  // Starts keeping reads between walks: change events of every app come to
  // `ev_ctx_` and forget what they touch. Apps send these events only while
  // someone listens for them (`listener` is registered with the registry
  // by the caller).
  void keep_with_events() {
    g_main_context_push_thread_default(ev_ctx_);
    for (const char* iface : {"org.a11y.atspi.Event.Object", "org.a11y.atspi.Event.Document"})
      subs_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, iface, nullptr, nullptr, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, &Reads::on_event, this, nullptr));
    g_main_context_pop_thread_default(ev_ctx_);
    max_age_ns_ = kMaxAgeNs;
  }
  // Back to reading afresh every time (the events will not come).
  void stop_keeping() {
    for (guint id : subs_) g_dbus_connection_signal_unsubscribe(conn_, id);
    subs_.clear();
    drain_events();
    max_age_ns_ = kMaxAgeNoEventsNs;
  }

  // Applies the change events received so far.
  void drain_events() {
    if (!ev_ctx_) return;
    while (g_main_context_iteration(ev_ctx_, FALSE)) {
    }
  }

  // The kept entry of an element (created empty).
  std::shared_ptr<Known> known(const Ref& r) {
    std::lock_guard lock(mu);
    return known_locked(r);
  }

  // Whether `k` still holds for `need`; forgets it when it is too old.
  bool fresh_have(Known& k, unsigned need) {
    const int64_t now = mono_ns();
    if (k.since_ns != 0 && (now - k.since_ns > max_age_ns_ || (subs_.empty() && k.epoch != epoch_))) k.forget();
    if (k.children && !(k.web && !subs_.empty()) &&
        (k.children_epoch != epoch_ || now - k.children_ns > kChildrenKeepNs))
      k.children.reset();
    // Toolkits do not announce every element that comes into view: a web
    // view's socket works its states out when asked and never reports them,
    // and a pane laid out later reports only its new bounds. Outside web
    // pages what was hidden whole is asked again at the next read; nothing
    // below it is read, so these are few.
    if (k.shown && !k.web && k.shown_epoch != epoch_ && known_hidden(k)) {
      k.shown.reset();
      k.size.reset();
      k.placed = false;
    }
    return have(k, need);
  }

  // Starts a new read: children lists read before are read again (and,
  // without change events, everything else too).
  void new_epoch() {
    std::lock_guard lock(mu);
    ++epoch_;
  }

  // Reads what `need` asks for of every target that lacks it: one batch
  // for role, names and children, one for what depends on the role. Stops
  // sending at `deadline_ns`.
  bool fetch(const std::vector<Target>& ts, unsigned need,
             int64_t deadline_ns = std::numeric_limits<int64_t>::max()) {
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
  bool answering(const std::string& bus) {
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

  // Whether an app's toolkit sets "showing" on the widgets inside a window:
  // GTK 4 sets it on windows only. Asked once per app.
  bool marks_showing(const std::string& bus) {
    if (auto it = toolkits_.find(bus); it != toolkits_.end()) return it->second;
    auto prop = [&](const char* name) -> std::string {
      GVariant* v = g_dbus_connection_call_sync(conn_, bus.c_str(), kRootPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.a11y.atspi.Application", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeMs,
                                                nullptr, nullptr);
      std::string out;
      if (!v) return out;
      GVariant* inner = nullptr;
      g_variant_get(v, "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(v);
      return out;
    };
    std::string name = prop("ToolkitName");
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool gtk4 = name == "gtk" && prop("Version").starts_with("4.");
    if (toolkits_.size() > 1024) toolkits_.clear();
    toolkits_[bus] = !gtk4;
    return !gtk4;
  }

  bool fetch_from(const std::vector<Target>& ts, unsigned need, int64_t deadline_ns) {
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
        if ((need & (kNames | kChildren)) && !k.name)
          first.add(t.ref, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kAccessibleIface),
                    [this, kp](GVariant* v) {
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
    if (!first.empty() && !first.run()) return slow(first);

    std::map<std::string, bool> marks;
    if (need & kShown)
      for (const auto& t : ts)
        if (!marks.contains(t.ref.first)) marks[t.ref.first] = marks_showing(t.ref.first);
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
          // No GetAll: the properties one by one.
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
          else if (k.child_count && !present::lists_children(*k.child_count))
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
        const bool marked = marks.contains(t.ref.first) ? marks[t.ref.first] : true;
        if (ask_shown)
          second.add(t.ref, kAccessibleIface, "GetState", nullptr, [this, kp, r, marked](GVariant* v) {
            auto st = reply_states(v);
            std::lock_guard l(mu);
            // States that cannot be read leave the element shown.
            const bool visible = has_state_bit(st, ATSPI_STATE_VISIBLE);
            kp->shown = v ? Known::Shown{present::showing_state(has_state_bit(st, ATSPI_STATE_SHOWING), visible, marked),
                                         has_state_bit(st, ATSPI_STATE_SELECTED), visible}
                          : Known::Shown{true, false, true};
            kp->shown_epoch = epoch_;
            if (is_text_entry(r)) kp->multi_line = has_state_bit(st, ATSPI_STATE_MULTI_LINE);
          });
        if ((need & kShown) && present::needs_state(r, k.web) && present::needs_extents(r) && !k.size)
          second.add(t.ref, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), [this, kp](GVariant* v) {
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
             ((need & kMarkupAttrs) && carries_markup(r))) &&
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
    if (!second.empty() && !second.run()) return slow(second);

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
        texts.add(t.ref, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), [this, kp](GVariant* v) {
          auto s = reply_string(v);
          std::lock_guard l(mu);
          kp->text = std::move(s);
        });
      }
    }
    if (!texts.empty() && !texts.run()) return slow(texts);
    if (!views.empty() && !read_views(views, deadline_ns)) return false;

    // Children by index where the list is missing or shorter than the child
    // count (an embedded process's root is only given by index).
    Pipe third(conn_, batch_ctx_, deadline_ns, stop_);
    std::vector<std::pair<std::shared_ptr<Known>, std::shared_ptr<std::vector<std::optional<Ref>>>>> by_index;
    {
      std::lock_guard lock(mu);
      for (const auto& t : ts) {
        const Known& k = *t.k;
        if (!(need & kChildren) || !k.child_count || !present::lists_children(*k.child_count) ||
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
  bool slow(const Pipe& p) {
    slow_now_.insert(p.slow().begin(), p.slow().end());
    return false;
  }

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
  // not known before are asked for, and those kept have their text asked
  // again; everything is asked afresh after kViewKeepNs.
  bool read_views(const std::vector<Target>& views, int64_t deadline_ns) {
    const size_t n = views.size();
    std::vector<std::optional<std::array<int, 4>>> boxes(n);
    Pipe ext(conn_, batch_ctx_, deadline_ns, stop_);
    for (size_t i = 0; i < n; ++i)
      ext.add(views[i].ref, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u),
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
        if (it != views_.end() && !it->second.changed) set_children(*views[i].k, it->second.kids);
        else todo.push_back(i);
      }
    }
    if (todo.empty()) return true;
    auto at_point = [&](Pipe& p, size_t i, int x, int y, std::optional<Ref>& out) {
      p.add(views[i].ref, "org.a11y.atspi.Component", "GetAccessibleAtPoint", g_variant_new("(iiu)", x, y, 0u),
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
    Pipe cells(conn_, batch_ctx_, deadline_ns, stop_);
    {
      std::lock_guard lock(mu);
      for (size_t i : todo) {
        const auto& sp = span[i];
        std::vector<std::pair<int, int>> points;
        if (sp[0] && sp[1] && sp[2] && sp[3]) places[i] = present::cell_range(*sp[0], *sp[1], *sp[2], *sp[3]);
        if (places[i].empty() && boxes[i]) {
          const auto& [x, y, w, h] = *boxes[i];
          points = present::probe_points(x, y, w, h);
          for (size_t j = 0; j < points.size(); ++j) places[i].emplace_back(-1 - static_cast<int>(j), 0);
        }
        hits[i].resize(places[i].size());
        const auto kept = views_.find(key(views[i].ref));
        for (size_t j = 0; j < places[i].size(); ++j) {
          if (kept != views_.end())
            if (auto c = kept->second.cells.find(places[i][j]); c != kept->second.cells.end()) {
              hits[i][j] = c->second;
              // The text of a kept cell may be what changed.
              auto ck = known_locked(c->second);
              ck->text.reset();
              continue;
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
      view.box = boxes[i];
      view.made_ns = now;
      std::vector<Ref> kids;
      std::set<Ref> seen{views[i].ref};
      for (size_t j = 0; j < hits[i].size(); ++j) {
        auto& r = hits[i][j];
        if (!r) continue;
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
  // element, as far as what is known of it tells: not below chrome or a
  // document or frame off screen, and outside web pages not below what is
  // hidden whole (the read's root aside). Unknown states count as shown.
  // Caller holds the lock.
  static bool reads_below(const Known& k, bool outside_web, bool root) {
    if (root || !k.role) return true;
    if (present::chrome(*k.role)) return false;
    if (!k.shown) return true;
    const auto size = k.size ? *k.size : std::nullopt;
    if (present::off_screen(*k.role, k.shown->showing, size)) return false;
    return !outside_web || !known_hidden(k);
  }

  // Breadth-first read of the elements below `root`: at most `max_outside`
  // outside web areas and `max_per_area` inside each, for at most `max_ns`.
  // With `shown_only`, nothing below what the tree reader leaves out is
  // read (a closed menu's items, a hidden panel's widgets).
  void prefetch(const Ref& root, uint64_t max_outside, uint64_t max_per_area, int64_t max_ns, bool shown_only,
                const ReadStop& stop) {
    const int64_t deadline = mono_ns() + max_ns;
    // The batches of this read-ahead stop sending once `stop` says so.
    stop_ = &stop;
    struct Unset {
      const ReadStop*& s;
      ~Unset() { s = nullptr; }
    } unset{stop_};
    settle(root.first);
    // Each target's region: 0 outside web areas, else its web area's number.
    struct Item {
      Target t;
      size_t region;
    };
    std::vector<Item> level{{{root, known(root)}, 0}};
    std::vector<uint64_t> taken{1};
    auto below = [&](const Item& it) {
      return !shown_only || reads_below(*it.t.k, it.region == 0, it.t.ref == root);
    };
    while (!level.empty() && mono_ns() < deadline && !(stop && stop())) {
      std::vector<Target> todo;
      {
        std::lock_guard lock(mu);
        for (auto& it : level) {
          // What is known to be left out needs no children list.
          if (shown_only && fresh_have(*it.t.k, kPrefetchNeed & ~kChildren) && !below(it)) continue;
          if (!fresh_have(*it.t.k, kPrefetchNeed)) todo.push_back(it.t);
        }
      }
      if (!todo.empty() && !fetch(todo, kPrefetchNeed, deadline)) return;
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
          next.push_back({{c, std::move(ck)}, region});
          ++taken[region];
        }
      }
      level = std::move(next);
    }
  }

  // The first `count` elements below `root` in document order, in one
  // Collection call that ends by `deadline_ns`; nullopt where the app does
  // not offer it.
  std::optional<std::vector<Ref>> descendants(const Ref& root, uint64_t count, int64_t deadline_ns) {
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

  // Before a read: changes the app reported before it answers a ping are
  // applied (D-Bus keeps one sender's messages in order). Without change
  // events, nothing read before counts.
  void settle(const std::string& bus) {
    new_epoch();
    if (subs_.empty() || stalled_.contains(bus)) return;
    GVariant* v = g_dbus_connection_call_sync(conn_, bus.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                              nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (v) g_variant_unref(v);
    drain_events();
  }

  // One call, waited for; on the accessibility thread.
  GVariant* call(const Ref& r, const char* iface, const char* method, GVariant* args) {
    if (stalled_.contains(r.first)) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    return g_dbus_connection_call_sync(conn_, r.first.c_str(), r.second.c_str(), iface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  }

  static std::array<guint32, 2> reply_states(GVariant* v) {
    std::array<guint32, 2> out{0, 0};
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(au)"))) return out;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(au)", &it);
    guint32 word = 0;
    for (size_t i = 0; i < 2 && g_variant_iter_next(it, "u", &word); ++i) out[i] = word;
    g_variant_iter_free(it);
    return out;
  }
  static bool has_state_bit(const std::array<guint32, 2>& st, AtspiStateType s) {
    const auto bit = static_cast<unsigned>(s);
    return bit < 64 && (st[bit / 32] >> (bit % 32)) & 1u;
  }

  // Starts the registry if it is not running yet (the accessibility bus
  // starts it on first use, usually for the first app). Every other call
  // here leaves services unstarted, so an event kind registered before the
  // registry ran would be refused, and no app would ever send it.
  bool start_registry() {
    GVariant* v = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "StartServiceByName",
                                              g_variant_new("(su)", kRegistry, 0u), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, kRegistryStartMs, nullptr, nullptr);
    if (!v) return false;
    g_variant_unref(v);
    return true;
  }

  // Tells the registry this connection listens for an event kind
  // ("object:children-changed", "window:activate"); apps send only the
  // events someone has registered.
  bool register_event(const char* event) {
    GVariant* v = g_dbus_connection_call_sync(conn_, kRegistry, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                              "RegisterEvent", g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""),
                                              nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (!v) return false;
    g_variant_unref(v);
    return true;
  }
  void deregister_event(const char* event) {
    GVariant* v = g_dbus_connection_call_sync(conn_, kRegistry, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                              "DeregisterEvent", g_variant_new("(s)", event), nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (v) g_variant_unref(v);
  }

  // Subscribes to one event signal (`arg0` narrows it to a detail: the
  // state or property named); delivered on the calling thread's context.
  void listen(const char* iface, const char* member, const char* arg0, GDBusSignalCallback cb, gpointer data) {
    listens_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, iface, member, nullptr, arg0,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, cb, data, nullptr));
  }

  // The applications on the bus, as the registry lists them.
  std::optional<std::vector<Ref>> applications() {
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
  void greet(const std::string& bus) {
    if (!greeted_.insert(bus).second) return;
    if (greeted_.size() > 1024) greeted_ = {bus};
    GVariant* v = call({bus, kRootPath}, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr);
    if (v) g_variant_unref(v);
  }

  // The process behind a bus name; asked once per name (a unique name is
  // never given to another connection).
  std::optional<int> pid_of(const std::string& bus) {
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

  // Forgets everything about an element (a change event named it).
  void forget(const Ref& r) {
    std::lock_guard lock(mu);
    if (auto it = cache_.find(key(r)); it != cache_.end()) it->second->forget();
  }

 private:
  static std::string key(const Ref& r) { return r.first + '\n' + r.second; }
  void set_children(Known& k, std::vector<Ref> kids) {
    k.children = std::move(kids);
    k.children_epoch = epoch_;
    k.children_ns = mono_ns();
  }
  // A kept view, and the cells it holds; caller holds the lock.
  struct View {
    std::optional<std::array<int, 4>> box;
    std::map<std::pair<int, int>, Ref> cells;
    std::vector<Ref> kids;
    int64_t made_ns = 0;
    // The element or one of its cells reported a change since.
    bool changed = false;
  };
  std::unordered_map<std::string, View>::iterator forget_view(std::unordered_map<std::string, View>::iterator it) {
    for (const auto& [_, r] : it->second.cells) view_of_.erase(key(r));
    return views_.erase(it);
  }
  // An event named `r`: a view it is, or holds a cell of, is asked again
  // (a cell that reported a change is asked for anew).
  void view_changed(const Ref& r) {
    std::lock_guard lock(mu);
    const std::string k = key(r);
    if (auto it = views_.find(k); it != views_.end()) it->second.changed = true;
    auto cell = view_of_.find(k);
    if (cell == view_of_.end()) return;
    if (auto it = views_.find(cell->second); it != views_.end()) {
      it->second.changed = true;
      std::erase_if(it->second.cells, [&](const auto& c) { return c.second == r; });
    }
    view_of_.erase(cell);
  }
  std::shared_ptr<Known> known_locked(const Ref& r) {
    if (cache_.size() > 50000) cache_.clear();
    auto& slot = cache_[key(r)];
    if (!slot) slot = std::make_shared<Known>();
    return slot;
  }

  static void on_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member,
                       GVariant* params, gpointer self) {
    auto* reads = static_cast<Reads*>(self);
    if (!sender || !path) return;
    reads->forget({sender, path});
    // A sheet sets the role and parent of each cell it builds for a read:
    // nothing that shows changed.
    const gchar* detail = nullptr;
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})"))) g_variant_get_child(params, 0, "&s", &detail);
    const bool placing = std::string_view(member) == "PropertyChange" && detail &&
                         (std::string_view(detail) == "accessible-role" || std::string_view(detail) == "accessible-parent");
    if (!placing) reads->view_changed({sender, path});
    // A removed or added child: its own entry goes too.
    if (std::string_view(member) == "ChildrenChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})"))) {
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

  GDBusConnection* conn_ = nullptr;
  GMainContext* batch_ctx_ = nullptr;
  GMainContext* ev_ctx_ = nullptr;
  // The change events that keep reads (on ev_ctx_), and the other event
  // subscriptions (on the accessibility thread's context).
  std::vector<guint> subs_;
  std::vector<guint> listens_;
  std::unordered_map<std::string, int> pids_;
  std::set<std::string> greeted_;
  std::unordered_map<std::string, std::shared_ptr<Known>> cache_;
  // Views of elements too big to list, by element; and the view each kept
  // cell belongs to.
  std::unordered_map<std::string, View> views_;
  std::unordered_map<std::string, std::string> view_of_;
  // Apps that let a call time out, with when they were last asked; those
  // of the fetch under way; and which apps' toolkits set "showing" inside
  // windows.
  struct Stall {
    int64_t asked_ns;
    std::string path;
  };
  std::map<std::string, Stall> stalled_;
  std::map<std::string, std::string> slow_now_;
  std::map<std::string, bool> toolkits_;
  // The stop of the read-ahead under way, for its batches.
  const ReadStop* stop_ = nullptr;
  int64_t max_age_ns_ = kMaxAgeNoEventsNs;
  uint64_t epoch_ = 0;
};

struct BusNode : Node {
  BusNode(Ref r, std::shared_ptr<Known> k) : ref(std::move(r)), known(std::move(k)) {}
  Ref ref;
  std::shared_ptr<Known> known;
};

// A run of an element's own text, presented as a static text child of it.
struct RunNode : Node {
  RunNode(std::string t, Element p) : text(std::move(t)), parent(std::move(p)) {}
  std::string text;
  Element parent;
};

using present::Facts;

// The reader's connection: empty until the bus is reached, then set once
// and kept until the reader goes. Any thread may look.
class ReadsSlot {
 public:
  ~ReadsSlot() { reset(); }
  void set(std::unique_ptr<Reads> r) { p_.store(r.release(), std::memory_order_release); }
  void reset() { delete p_.exchange(nullptr, std::memory_order_acq_rel); }
  Reads* get() const { return p_.load(std::memory_order_acquire); }
  Reads* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::atomic<Reads*> p_{nullptr};
};

class Bus final : public Accessibility {
 public:
  Bus(std::unique_ptr<A11yThread> t, std::unique_ptr<x11::Workspace> ws, Reading mode)
      : t_(std::move(t)), ws_(std::move(ws)), per_call_(mode == Reading::PerCall) {
    reachable();
  }

  // Connects on the accessibility thread. An unreachable bus (its launcher
  // still starting, say) is tried again a few seconds later rather than
  // leaving the reader blind for the whole session.
  bool reachable() {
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
  bool connect() {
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
  ~Bus() override {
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

  bool trusted() override {
    if (!accessibility_enabled() || !reachable()) return false;
    return t_->call<bool>([this] { return reads_->applications().has_value(); }, false);
  }

  std::optional<AppInfo> front_app() override {
    auto w = ws_->active_window();
    if (!w || w->pid <= 0) return std::nullopt;
    return info_for(*w);
  }

  std::optional<int> front_pid() override { return ws_->active_pid(); }

  std::vector<AppInfo> running_apps() override {
    std::vector<AppInfo> out;
    for (const auto& w : ws_->client_windows()) {
      if (w.pid <= 0) continue;
      if (std::any_of(out.begin(), out.end(), [&](const AppInfo& a) { return a.pid == w.pid; })) continue;
      out.push_back(info_for(w));
    }
    return out;
  }

  std::optional<int64_t> idle_ms() override { return ws_->idle_ms(); }

  std::optional<Element> application(int pid) override {
    if (!reachable()) return std::nullopt;
    auto found = t_->call<std::optional<Ref>>([this, pid]() -> std::optional<Ref> {
      auto apps = reads_->applications();
      if (!apps) return std::nullopt;
      std::optional<Ref> found;
      for (auto& app : *apps) {
        reads_->greet(app.first);
        if (!found && reads_->pid_of(app.first) == pid) found = app;
      }
      return found;
    }, std::nullopt);
    if (!found) return std::nullopt;
    return wrap_ref(std::move(*found));
  }

  Result<std::vector<Element>> windows(const Element& app) override {
    if (reads_) reads_->new_epoch();
    auto kids = children(app);
    if (!kids) return fail("the application did not answer");
    return *kids;
  }

  std::optional<Element> focused_window(const Element& app) override {
    if (reads_) reads_->new_epoch();
    auto kids = children(app);
    if (!kids || kids->empty()) return std::nullopt;
    if (reads_) {
      // The active state is asked every time: it is not kept.
      for (auto& k : *kids) {
        auto* b = bus_node(k);
        if (!b) continue;
        bool active = t_->call<bool>([this, k, b] {
          GVariant* v = reads_->call(b->ref, kAccessibleIface, "GetState", nullptr);
          const bool on = Reads::has_state_bit(Reads::reply_states(v), ATSPI_STATE_ACTIVE);
          if (v) g_variant_unref(v);
          return on;
        }, false);
        if (active) return k;
      }
    }
    return std::nullopt;
  }

  std::optional<Element> main_window(const Element& app) override {
    if (reads_) reads_->new_epoch();
    auto kids = children(app);
    if (!kids) return std::nullopt;
    for (auto& k : *kids)
      if (string_attr(k, "AXRole") == "AXWindow") return k;
    return std::nullopt;
  }

  std::optional<Batch> read_batch(const Element& e) override {
    if (auto* run = run_node(e)) {
      Batch out;
      out.role = "AXStaticText";
      out.value = run->text;
      return out;
    }
    // g++ 12 reports the copy of the empty fallback as reading a batch's
    // fields maybe unset; an empty optional copies none of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    if (auto* b = bus_node(e))
      return answer<std::optional<Batch>>(e, b, kBatchNeed, [](const Known& k) -> std::optional<Batch> {
        if (!k.role || !k.name) return std::nullopt;
        Batch out;
        out.role = role_name(*k.role, k.multi_line.value_or(false));
        if (!k.name->empty()) out.title = *k.name;
        if (k.description && !k.description->empty()) out.description = *k.description;
        if (needs_attributes(*k.role) && k.attrs) out.subrole = k.attrs->subrole;
        if (*k.role == ATSPI_ROLE_PASSWORD_TEXT) out.subrole = "AXSecureTextField";
        const size_t kids = static_cast<size_t>(std::max(k.child_count.value_or(0), 0));
        out.value = presented_value(*k.role, k.text ? *k.text : std::nullopt, kids);
        out.shown = known_shows(k);
        out.visible = !known_hidden(k);
        out.text_runs = wants_text(*k.role) && k.text && *k.text && present::runs(*k.role, **k.text, kids).has_value();
        return out;
      }, std::nullopt);
#pragma GCC diagnostic pop
    return std::nullopt;
  }

  std::optional<std::string> string_attr(const Element& e, std::string_view name) override {
    if (auto* run = run_node(e)) {
      if (name == "AXRole") return "AXStaticText";
      if (name == "AXValue") return run->text;
      return std::nullopt;
    }
    if (auto* b = bus_node(e)) return bus_string_attr(e, b, name);
    return std::nullopt;
  }

  // The children as the reader sees them: a page tab list holds its open
  // page's children, documents and frames off screen are left out, and an
  // element whose own text is read as runs holds those runs around its
  // children.
  std::optional<std::vector<Element>> children(const Element& e) override { return presented_children(e, 0); }

  std::optional<std::vector<Element>> presented_children(const Element& e, int depth) {
    if (run_node(e)) return std::vector<Element>{};
    auto kids = raw_children(e);
    if (!kids) return kids;
    const Facts own = facts(e);
    if (!own.role || (kids->empty() && !present::runs_without_children(*own.role))) return kids;
    auto shown = present::children(own, kid_facts(*kids));
    if (shown.open_page) {
      // Tab lists inside tab lists are few; a loop of them is a broken app.
      if (depth > 8) return std::vector<Element>{};
      return presented_children((*kids)[*shown.pieces[0].child], depth + 1);
    }
    std::vector<Element> out;
    for (auto& p : shown.pieces) {
      if (p.child) out.push_back((*kids)[*p.child]);
      else out.push_back(std::make_shared<RunNode>(std::move(p.run), e));
    }
    return out;
  }

  std::optional<std::vector<Element>> raw_children(const Element& e) {
    if (auto* b = bus_node(e)) {
      auto refs = answer<std::optional<std::vector<Ref>>>(e, b, kChildren, [](const Known& k) { return k.children; },
                                                           std::nullopt);
      if (!refs) return std::nullopt;
      std::vector<Element> out;
      out.reserve(refs->size());
      for (auto& r : *refs) out.push_back(wrap_ref(std::move(r)));
      return out;
    }
    return std::nullopt;
  }

  std::vector<std::string> dom_classes(const Element& e) override {
    if (run_node(e)) return {};
    if (auto* b = bus_node(e))
      return answer<std::vector<std::string>>(e, b, kAttrs, [](const Known& k) {
        return k.attrs ? k.attrs->classes : std::vector<std::string>{};
      }, {});
    return {};
  }

  void prefetch(const Element& root, uint64_t max_outside_web, uint64_t max_per_web_area, int64_t max_ns,
                bool shown_only, const ReadStop& stop) override {
    auto* b = bus_node(root);
    // Element by element, nothing is read ahead.
    if (!b || !reads_ || per_call_) return;
    t_->call<bool>([this, root, b, max_outside_web, max_per_web_area, max_ns, shown_only, stop] {
      reads_->prefetch(b->ref, max_outside_web, max_per_web_area, max_ns, shown_only, stop);
      return true;
    }, false);
  }

  // Web content is always on the bus for GTK and WebKit apps; Chromium
  // exposes it once an assistive client listens, which the event listener
  // does.
  bool set_web_accessibility(const Element&, bool, bool) override { return true; }

  Result<void> watch(int pid) override {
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

  uint64_t take_notifications() override {
    uint64_t n = notes_.exchange(0);
    std::lock_guard lock(shown_mu_);
    if (shown_changes_.due(mono_ns())) ++n;
    return n;
  }

  // ---- acting in other apps' boxes, straight over D-Bus ----

  std::optional<Element> focused_element() override {
    auto w = ws_->active_window();
    if (!w || w->pid <= 0) return std::nullopt;
    const int pid = w->pid;
    auto app = application(pid);
    std::optional<Ref> app_ref = app ? ref_of(*app) : std::nullopt;
    auto found = t_->call<std::optional<Ref>>([this, pid, app_ref]() -> std::optional<Ref> {
      Reads* c = calls();
      if (!c) return std::nullopt;
      // The latest focus move in the app or in a process it started (a web
      // engine's content runs in a child process) that still holds.
      std::vector<std::pair<uint64_t, Ref>> moves;
      for (const auto& [p, seen] : focused_)
        if (p == pid || parent_pid(p) == pid) moves.push_back(seen);
      std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [_, ref] : moves)
        if (ref_state(*c, ref, ATSPI_STATE_FOCUSED)) return ref;
      if (!app_ref) return std::nullopt;
      // The tracker saw no focus move (it started after the last one).
      GVariantBuilder states;
      g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
      g_variant_builder_add(&states, "i", 1 << ATSPI_STATE_FOCUSED);
      g_variant_builder_add(&states, "i", 0);
      GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, nullptr,
                                     ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                     ATSPI_Collection_MATCH_ALL, FALSE);
      GVariant* v = c->call(*app_ref, "org.a11y.atspi.Collection", "GetMatches",
                            g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                          static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE));
      std::optional<Ref> out;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a(so))"))) {
        GVariantIter* it = nullptr;
        g_variant_get(v, "(a(so))", &it);
        const gchar *bus = nullptr, *path = nullptr;
        if (g_variant_iter_next(it, "(&s&o)", &bus, &path) && std::string_view(path) != kNullPath)
          out = Ref{bus, path};
        g_variant_iter_free(it);
      }
      if (v) g_variant_unref(v);
      return out;
    }, std::nullopt);
    if (!found) return std::nullopt;
    return element_of(*found);
  }

  std::optional<Element> parent(const Element& e) override {
    if (auto* run = run_node(e)) return run->parent;
    auto r = on_ref<std::optional<Ref>>(e, [](Reads& c, const Ref& ref) -> std::optional<Ref> {
      GVariant* v = c.call(ref, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kAccessibleIface, "Parent"));
      std::optional<Ref> out;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
        GVariant* inner = nullptr;
        g_variant_get(v, "(v)", &inner);
        if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
          const gchar *bus = nullptr, *path = nullptr;
          g_variant_get(inner, "(&s&o)", &bus, &path);
          if (std::string_view(path) != kNullPath) out = Ref{bus, path};
        }
        if (inner) g_variant_unref(inner);
      }
      if (v) g_variant_unref(v);
      return out;
    }, std::nullopt);
    if (!r) return std::nullopt;
    return element_of(*r);
  }

  std::optional<std::string> text(const Element& e) override {
    return on_ref<std::optional<std::string>>(e, [](Reads& c, const Ref& ref) {
      GVariant* v = c.call(ref, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1));
      auto s = reply_string(v);
      if (v) g_variant_unref(v);
      return s;
    }, std::nullopt);
  }

  std::optional<int64_t> character_count(const Element& e) override {
    return on_ref<std::optional<int64_t>>(e, [](Reads& c, const Ref& ref) { return int_prop(c, ref, "CharacterCount"); },
                                          std::nullopt);
  }

  std::optional<Range> selected_range(const Element& e) override {
    return on_ref<std::optional<Range>>(e, [](Reads& c, const Ref& ref) -> std::optional<Range> {
      GVariant* v = c.call(ref, "org.a11y.atspi.Text", "GetNSelections", nullptr);
      gint n = 0;
      const bool has_text = v && g_variant_is_of_type(v, G_VARIANT_TYPE("(i)"));
      if (has_text) g_variant_get(v, "(i)", &n);
      if (v) g_variant_unref(v);
      if (!has_text) return std::nullopt;
      if (n > 0) {
        GVariant* s = c.call(ref, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0));
        std::optional<Range> out;
        if (s && g_variant_is_of_type(s, G_VARIANT_TYPE("(ii)"))) {
          gint a = 0, b = 0;
          g_variant_get(s, "(ii)", &a, &b);
          out = Range{std::min(a, b), std::max(a, b)};
        }
        if (s) g_variant_unref(s);
        if (out && out->length() > 0) return out;
      }
      auto caret = int_prop(c, ref, "CaretOffset");
      if (!caret) return std::nullopt;
      return Range{*caret, *caret};
    }, std::nullopt);
  }

  bool set_selected_range(const Element& e, Range r) override {
    return on_ref<bool>(e, [r](Reads& c, const Ref& ref) {
      if (r.length() == 0)
        return reply_bool(c, c.call(ref, "org.a11y.atspi.Text", "SetCaretOffset",
                                     g_variant_new("(i)", static_cast<gint>(r.start))));
      GVariant* v = c.call(ref, "org.a11y.atspi.Text", "GetNSelections", nullptr);
      gint n = 0;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(i)"))) g_variant_get(v, "(i)", &n);
      if (v) g_variant_unref(v);
      const auto a = static_cast<gint>(r.start), b = static_cast<gint>(r.end);
      if (n > 0) return reply_bool(c, c.call(ref, "org.a11y.atspi.Text", "SetSelection", g_variant_new("(iii)", 0, a, b)));
      return reply_bool(c, c.call(ref, "org.a11y.atspi.Text", "AddSelection", g_variant_new("(ii)", a, b)));
    }, false);
  }

  std::optional<std::string> placeholder(const Element& e) override {
    return on_ref<std::optional<std::string>>(e, [](Reads& c, const Ref& ref) -> std::optional<std::string> {
      GVariant* v = c.call(ref, kAccessibleIface, "GetAttributes", nullptr);
      std::optional<std::string> out;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a{ss})"))) {
        GVariant* dict = g_variant_get_child_value(v, 0);
        const gchar* s = nullptr;
        if (g_variant_lookup(dict, "placeholder-text", "&s", &s) && s) out = s;
        g_variant_unref(dict);
      }
      if (v) g_variant_unref(v);
      return out;
    }, std::nullopt);
  }

  std::optional<Element> label_element(const Element& e) override {
    auto r = on_ref<std::optional<Ref>>(e, [](Reads& c, const Ref& ref) -> std::optional<Ref> {
      GVariant* v = c.call(ref, kAccessibleIface, "GetRelationSet", nullptr);
      std::optional<Ref> out;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a(ua(so)))"))) {
        GVariantIter* rels = nullptr;
        g_variant_get(v, "(a(ua(so)))", &rels);
        guint32 type = 0;
        GVariantIter* targets = nullptr;
        while (!out && g_variant_iter_next(rels, "(ua(so))", &type, &targets)) {
          const gchar *bus = nullptr, *path = nullptr;
          if (type == ATSPI_RELATION_LABELLED_BY && g_variant_iter_next(targets, "(&s&o)", &bus, &path))
            out = Ref{bus, path};
          g_variant_iter_free(targets);
        }
        g_variant_iter_free(rels);
      }
      if (v) g_variant_unref(v);
      return out;
    }, std::nullopt);
    if (!r) return std::nullopt;
    return element_of(*r);
  }

  bool editable(const Element& e) override {
    return on_ref<bool>(e, [](Reads& c, const Ref& ref) { return ref_state(c, ref, ATSPI_STATE_EDITABLE); }, false);
  }

  std::optional<Frame> frame(const Element& e) override {
    return on_ref<std::optional<Frame>>(e, [](Reads& c, const Ref& ref) -> std::optional<Frame> {
      GVariant* v = c.call(ref, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u));  // screen
      std::optional<Frame> out;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("((iiii))"))) {
        gint x = 0, y = 0, w = 0, h = 0;
        g_variant_get(v, "((iiii))", &x, &y, &w, &h);
        out = Frame{double(x), double(y), double(w), double(h)};
      }
      if (v) g_variant_unref(v);
      return out;
    }, std::nullopt);
  }

  bool focus(const Element& e) override {
    bool grabbed = on_ref<bool>(e, [](Reads& c, const Ref& ref) {
      reply_bool(c, c.call(ref, "org.a11y.atspi.Component", "GrabFocus", nullptr));
      return ref_state(c, ref, ATSPI_STATE_FOCUSED);
    }, false);
    if (grabbed) return true;
    // Some boxes (web editors, custom widgets) take the focus only when
    // clicked; their click or activate action does that.
    return on_ref<bool>(e, [](Reads& c, const Ref& ref) {
      GVariant* v = c.call(ref, "org.a11y.atspi.Action", "GetActions", nullptr);
      gint index = -1;
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a(sss))"))) {
        GVariantIter* it = nullptr;
        g_variant_get(v, "(a(sss))", &it);
        const gchar *name = nullptr, *desc = nullptr, *keys = nullptr;
        for (gint i = 0; index < 0 && g_variant_iter_next(it, "(&s&s&s)", &name, &desc, &keys); ++i)
          if (std::string_view(name) == "click" || std::string_view(name) == "activate") index = i;
        g_variant_iter_free(it);
      }
      if (v) g_variant_unref(v);
      if (index < 0) return false;
      reply_bool(c, c.call(ref, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", index)));
      return ref_state(c, ref, ATSPI_STATE_FOCUSED);
    }, false);
  }

  bool insert_text(const Element& e, int64_t at, std::string_view t) override {
    std::string s(t);
    return on_ref<bool>(e, [at, s](Reads& c, const Ref& ref) {
      // The length is in bytes, as the toolkits read it.
      return reply_bool(c, c.call(ref, "org.a11y.atspi.EditableText", "InsertText",
                                  g_variant_new("(isi)", static_cast<gint>(at), s.c_str(), static_cast<gint>(s.size()))));
    }, false);
  }

  bool delete_text(const Element& e, Range r) override {
    return on_ref<bool>(e, [r](Reads& c, const Ref& ref) {
      return reply_bool(c, c.call(ref, "org.a11y.atspi.EditableText", "DeleteText",
                                  g_variant_new("(ii)", static_cast<gint>(r.start), static_cast<gint>(r.end))));
    }, false);
  }

  bool paste_text(const Element& e, int64_t at) override {
    return on_ref<bool>(e, [at](Reads& c, const Ref& ref) {
      return reply_bool(c, c.call(ref, "org.a11y.atspi.EditableText", "PasteText",
                                  g_variant_new("(i)", static_cast<gint>(at))));
    }, false);
  }

 private:
  // The connection edits and their reads go over.
  Reads* calls() { return reads_.get(); }

  static std::optional<Ref> ref_of(const Element& e) {
    if (auto* b = bus_node(e)) return b->ref;
    return std::nullopt;
  }

  // An element for a reference.
  std::optional<Element> element_of(const Ref& r) {
    if (!reads_) return std::nullopt;
    return wrap_ref(r);
  }

  // Runs fn(connection, reference) on the accessibility thread.
  template <class T, class F>
  T on_ref(const Element& e, F fn, T fallback) {
    auto ref = ref_of(e);
    if (!ref) return fallback;
    return t_->call<T>([this, r = *ref, fn, fallback]() -> T {
      Reads* c = calls();
      if (!c) return fallback;
      T out = fn(*c, r);
      // What the edit changed must not be answered from what was kept.
      c->forget(r);
      return out;
    }, fallback);
  }

  static int parent_pid(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold spaces and brackets.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
    return ppid;
  }

  static bool reply_bool(Reads&, GVariant* v) {
    bool out = false;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(b)"))) {
      gboolean b = FALSE;
      g_variant_get(v, "(b)", &b);
      out = b;
    }
    if (v) g_variant_unref(v);
    return out;
  }

  static std::optional<int64_t> int_prop(Reads& c, const Ref& ref, const char* name) {
    GVariant* v = c.call(ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Text", name));
    std::optional<int64_t> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
      GVariant* inner = nullptr;
      g_variant_get(v, "(v)", &inner);
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(inner);
      if (inner) g_variant_unref(inner);
    }
    if (v) g_variant_unref(v);
    return out;
  }

  static bool ref_state(Reads& c, const Ref& ref, AtspiStateType st) {
    GVariant* v = c.call(ref, kAccessibleIface, "GetState", nullptr);
    const bool on = Reads::has_state_bit(Reads::reply_states(v), st);
    if (v) g_variant_unref(v);
    return on;
  }

  // Remembers, per process, the element that last took the focus; the same
  // event counts as a notification of a watched app. On the accessibility
  // thread.
  void track_focus() {
    reads_->listen("org.a11y.atspi.Event.Object", "StateChanged", "focused", &Bus::on_focus_event, this);
    reads_->register_event("object:state-changed:focused");
    registered_.push_back("object:state-changed:focused");
  }

  // A focus event: "(siiva{sv})", the state's name, whether it is now on.
  static void on_focus_event(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface,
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
  }

  // Focus, window activation or a name change: counted when it comes from
  // the watched process.
  static void on_watched_event(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                               GVariant*, gpointer self) {
    auto* bus = static_cast<Bus*>(self);
    const int want = bus->watched_.load();
    if (want <= 0 || !sender) return;
    if (bus->reads_->pid_of(sender) == want) ++bus->notes_;
  }

  // Something of the watched process came into view: "(siiva{sv})", the
  // state's name, whether it is now on.
  static void on_shown_event(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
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

  // A menu or panel that opens or closes changes the showing state of
  // every element in it.
  // A table's model and scroll changes tell a kept view of a sheet that
  // other cells show.
  static constexpr std::array<const char*, 13> kChangeEvents = {
      "object:children-changed", "object:text-changed",  "object:property-change",    "object:attributes-changed",
      "document:load-complete",  "object:state-changed:showing", "object:state-changed:visible",
      "object:model-changed",    "object:visible-data-changed",  "object:row-inserted", "object:row-deleted",
      "object:column-inserted",  "object:column-deleted"};

  static RunNode* run_node(const Element& e) { return dynamic_cast<RunNode*>(e.get()); }

  static Facts facts_from(const Known& k) {
    Facts f;
    f.role = k.role;
    if (k.shown) {
      f.showing = k.shown->showing;
      f.selected = k.shown->selected;
      f.visible = k.shown->visible;
    }
    if (k.size) f.size = *k.size;
    if (k.text) f.text = *k.text;
    return f;
  }

  Facts facts(const Element& e) {
    if (auto* b = bus_node(e))
      return answer<Facts>(e, b, kRole | kText | kShown, [](const Known& k) { return facts_from(k); }, Facts{});
    return {};
  }

  // The facts of a child list, read together where the reads are batched.
  std::vector<Facts> kid_facts(const std::vector<Element>& kids) {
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
  static BusNode* bus_node(const Element& e) { return dynamic_cast<BusNode*>(e.get()); }
  Element wrap_ref(Ref r) {
    auto k = reads_->known(r);
    return std::make_shared<BusNode>(std::move(r), std::move(k));
  }

  // Answers from what is kept, reading what is missing first (on the
  // accessibility thread).
  template <class T, class F>
  T answer(const Element& e, BusNode* b, unsigned need, F compose, T fallback) {
    {
      std::lock_guard lock(reads_->mu);
      if (reads_->fresh_have(*b->known, need)) return compose(*b->known);
    }
    return t_->call<T>([this, e, b, need, compose]() -> T {
      reads_->fetch({Target{b->ref, b->known}}, need);
      std::lock_guard lock(reads_->mu);
      return compose(*b->known);
    }, fallback);
  }

  std::optional<std::string> bus_string_attr(const Element& e, BusNode* b, std::string_view name) {
    if (name == "AXRole")
      return answer<std::optional<std::string>>(e, b, kRole | kMultiLine, [](const Known& k) -> std::optional<std::string> {
        if (!k.role) return std::nullopt;
        return role_name(*k.role, k.multi_line.value_or(false));
      }, std::nullopt);
    if (name == "AXSubrole")
      return answer<std::optional<std::string>>(e, b, kRole | kAttrs, [](const Known& k) -> std::optional<std::string> {
        if (k.role == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
        return k.attrs ? k.attrs->subrole : std::nullopt;
      }, std::nullopt);
    if (name == "AXTitle")
      return answer<std::optional<std::string>>(e, b, kNames, [](const Known& k) { return k.name; }, std::nullopt);
    if (name == "AXDescription")
      return answer<std::optional<std::string>>(e, b, kNames, [](const Known& k) -> std::optional<std::string> {
        if (!k.description || k.description->empty()) return std::nullopt;
        return k.description;
      }, std::nullopt);
    if (name == "AXValue")
      return answer<std::optional<std::string>>(e, b, kRole | kNames | kText, [](const Known& k) -> std::optional<std::string> {
        if (!k.role) return std::nullopt;
        return presented_value(*k.role, k.text ? *k.text : std::nullopt, static_cast<size_t>(std::max(k.child_count.value_or(0), 0)));
      }, std::nullopt);
    if (name != "AXURL") return std::nullopt;
    return t_->call<std::optional<std::string>>([this, e, b]() -> std::optional<std::string> {
      reads_->fetch({Target{b->ref, b->known}}, kRole);
      std::optional<AtspiRole> role;
      {
        std::lock_guard lock(reads_->mu);
        role = b->known->role;
        if (role != ATSPI_ROLE_LINK && b->known->url) return *b->known->url;
      }
      if (role == ATSPI_ROLE_LINK) {
        GVariant* v = reads_->call(b->ref, "org.a11y.atspi.Hyperlink", "GetURI", g_variant_new("(i)", 0));
        auto u = reply_string(v);
        if (v) g_variant_unref(v);
        if (!u || u->empty()) return std::nullopt;
        return u;
      }
      std::optional<std::string> url;
      for (const char* key : {"URI", "DocURL"}) {
        GVariant* v = reads_->call(b->ref, "org.a11y.atspi.Document", "GetAttributeValue", g_variant_new("(s)", key));
        auto s = reply_string(v);
        if (v) g_variant_unref(v);
        if (s && !s->empty()) {
          url = s;
          break;
        }
      }
      std::lock_guard lock(reads_->mu);
      if (b->known->since_ns != 0) b->known->url = url;
      return url;
    }, std::nullopt);
  }

    AppInfo info_for(const x11::ClientWindow& w) {
    AppInfo a;
    a.pid = w.pid;
    a.bundle_id = w.wm_class;
    a.exe_path = x11::exe_path(w.pid);
    // The accessibility application name, else the WM_CLASS class. A
    // process keeps its name, so it is asked once per process (the
    // executable tells a reused process id apart).
    {
      std::lock_guard lock(names_mu_);
      auto it = names_.find(w.pid);
      if (it != names_.end() && it->second.first == a.exe_path) {
        a.name = app_names::app_name(it->second.second, w.wm_class);
        return a;
      }
    }
    auto app = application(w.pid);
    if (app) a.name = string_attr(*app, "AXTitle").value_or("");
    if (a.name.empty() && w.wm_class) a.name = *w.wm_class;
    if (app) {
      std::lock_guard lock(names_mu_);
      if (names_.size() > 512) names_.clear();
      names_[w.pid] = {a.exe_path, a.name};
    }
    // One process may run several apps, each window of its own class.
    a.name = std::string(app_names::app_name(a.name, w.wm_class));
    return a;
  }

  std::unique_ptr<A11yThread> t_;
  std::unique_ptr<x11::Workspace> ws_;
  const bool per_call_;
  // Empty while the accessibility bus cannot be reached: nothing is read.
  // Set once, on the accessibility thread; read from any thread.
  ReadsSlot reads_;
  std::mutex connect_mu_;
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_;
  bool said_unreachable_ = false;  // on the accessibility thread only
  GSource* drain_ = nullptr;
  // Event kinds registered beside the change events; on the accessibility
  // thread only.
  std::vector<const char*> registered_;
  bool watching_ = false;
  std::atomic<int> watched_{0};
  std::atomic<uint64_t> notes_{0};
  std::mutex shown_mu_;
  present::ShownChanges shown_changes_;
  // Per process, the latest element that took the focus and when (a count
  // of focus moves); on the accessibility thread only.
  std::map<int, std::pair<uint64_t, Ref>> focused_;
  uint64_t focus_moves_ = 0;
  std::mutex names_mu_;
  std::map<int, std::pair<std::optional<std::string>, std::string>> names_;
};

}  // namespace

bool accessibility_enabled() {
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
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

Result<std::unique_ptr<Accessibility>> open_bus(Reading mode) {
  auto ws = TRY(x11::Workspace::open());
  auto t = std::make_unique<A11yThread>();
  return std::unique_ptr<Accessibility>(new Bus(std::move(t), std::move(ws), mode));
}

}  // namespace ax
