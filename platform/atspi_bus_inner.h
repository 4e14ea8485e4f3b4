#pragma once
// What the accessibility reader's sources share: the accessibility thread,
// what is known of an element, the batched connection (`Reads`) and the
// reader itself (`Bus`). Private to platform/atspi_bus*.cpp.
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

namespace ax::bus_detail {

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

bool needs_attributes(AtspiRole r);

Attrs attrs_from(const char* xml_roles, const char* cls);

bool is_text_entry(AtspiRole r);

using present::presented_value;
using present::strip_embedded;
using present::reads_text;
using present::role_name;
using present::wants_text;

bool carries_markup(AtspiRole r, bool web);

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
// A sheet tells nothing when a typed line lands in a cell, nor when a
// formula's cell shows a new value: after keys only the cells its cursor
// went through or stands on are asked for their text again, and every
// cell that shows something at the first read this long after the last
// time all were.
constexpr int64_t kViewTextsKeepNs = 10'000'000'000;
// A cell that shows nothing seldom changes unseen: keys change it where the
// cursor goes (those cells are asked), and a paste across it or a formula's
// first value is read at the first listing this long after such cells last
// were asked.
constexpr int64_t kEmptyTextsKeepNs = 30'000'000'000;
// A sheet builds a cell anew each time it is asked for one and marks it
// transient, and the app's bridge keeps a transient element it handed out
// only for a while (15 s), then lets it go without a word: once the oldest
// kept transient cell found longer ago than this is gone (one call asks),
// those found as long ago are found anew at their places before their
// texts are asked again.
constexpr int64_t kCellKeepNs = 10'000'000'000;
constexpr int kProbeMs = 300;

int64_t mono_ns();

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
    // The toolkit set some state, and so reports their changes (WebKit
    // sets none on its web view nor on its socket, and reports none).
    bool stated = true;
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
  // Found as a cell of a view (a sheet's): an empty children list is kept
  // across reads, as the cell reports its changes.
  bool view_cell = false;
  // The app marks it transient (see kCellKeepNs).
  bool transient = false;
  // A call on it found it no longer there.
  bool gone = false;

  // Where it lives stays: an element of a web page is one for as long as
  // it exists, and what a walk element by element learns of it (from its
  // parent) would be lost.
  void forget() {
    const bool in_web = web;
    *this = Known{};
    web = in_web;
  }
  // What a state change can have changed: the screen states, and the size
  // for the roles whose size tells whether they are hidden.
  void forget_states() {
    shown.reset();
    shown_epoch = 0;
    size.reset();
    placed = false;
    multi_line.reset();
  }
  // What an added or removed child can have changed outside web pages.
  // The names go too: they are asked with the child count, which tells
  // where an embedded process's root is to be asked by index.
  void forget_children() {
    children.reset();
    child_count.reset();
    count_epoch = 0;
    name.reset();
    description.reset();
  }
};

// What a change event can have made stale of the element it names
// (Placed: its role or parent was set, as a sheet does for each cell it
// builds for a call).
enum class Stale { All, States, Children, Placed };

enum Need : unsigned {
  kRole = 1,
  kNames = 2,       // name, description, child count
  kChildren = 4,
  kText = 8,        // only for roles whose text is their value
  kAttrs = 16,      // every role
  kSubroleAttrs = 32,  // only for roles that can carry a subrole
  kMultiLine = 64,  // only for text entries
  kMarkupAttrs = 128,  // only for roles that can carry a subrole, or DOM classes in a web page
  kShown = 256,        // only for documents, frames and page tabs
};
constexpr unsigned kBatchNeed = kRole | kNames | kText | kSubroleAttrs | kMultiLine | kShown;
constexpr unsigned kPrefetchNeed = kRole | kNames | kChildren | kText | kMarkupAttrs | kMultiLine | kShown;

bool drawn(const Known& k);
bool known_shows(const Known& k);
bool known_hidden(const Known& k);

bool have(const Known& k, unsigned need);

class Pipe;

std::optional<std::string> reply_string(GVariant* v);

std::optional<Ref> reply_ref(GVariant* v);

std::optional<std::vector<Ref>> reply_refs(GVariant* v, size_t max = std::numeric_limits<size_t>::max());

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

  ~Reads();

  bool open(std::string& why);

  void keep_with_events();
  void stop_keeping();

  void drain_events();

  std::shared_ptr<Known> known(const Ref& r);

  bool fresh_have(Known& k, unsigned need);

  void new_epoch();

  bool fetch(const std::vector<Target>& ts, unsigned need,
             int64_t deadline_ns = std::numeric_limits<int64_t>::max());

  bool answering(const std::string& bus);

  present::Toolkit toolkit(const std::string& bus);
  void refuses_get_all(const std::string& bus);

  bool fetch_from(const std::vector<Target>& ts, unsigned need, int64_t deadline_ns);

  bool slow(const Pipe& p);

  bool read_views(const std::vector<Target>& views, int64_t deadline_ns);
  // Finds anew, at their places, the cells of `ts` that calls found gone,
  // and reads them; each target then names its cell's new element.
  bool refind_gone(std::vector<Target*>& ts, int64_t deadline_ns);
  // Marks the elements a batch found no longer there; caller holds the lock.
  void mark_gone(const Pipe& p);
  // What a cell found anew at the place of one that went keeps of it (see
  // refind_gone); caller holds the lock.
  void carry_cell(const Known& from, Known& to, bool names);

  static bool reads_below(const Known& k, bool outside_web, bool root);

  void prefetch(const Ref& root, uint64_t max_outside, uint64_t max_per_area, int64_t max_ns, bool shown_only,
                const ReadStop& stop, const LeaveOut& leave_out = {});

  std::optional<std::vector<Ref>> descendants(const Ref& root, uint64_t count, int64_t deadline_ns);

  void settle(const std::string& bus);

  GVariant* call(const Ref& r, const char* iface, const char* method, GVariant* args);

  static std::array<guint32, 2> reply_states(GVariant* v);
  static bool has_state_bit(const std::array<guint32, 2>& st, AtspiStateType s);

  bool start_registry();

  bool register_event(const char* event);
  void deregister_event(const char* event);

  void listen(const char* iface, const char* member, const char* arg0, GDBusSignalCallback cb, gpointer data);

  std::optional<std::vector<Ref>> applications();

  void greet(const std::string& bus);

  std::optional<int> pid_of(const std::string& bus);

  void forget(const Ref& r, Stale what = Stale::All);
  // Forgets every element and view kept.
  void forget_all();
  // Asks the text of those of `cells` that are kept cells of a view again,
  // and of the cell each view's cursor stands on; when none is and a view
  // does not tell its cursor, that view's cells are all asked again (see
  // recheck_kept_views).
  void recheck_views(const std::vector<Ref>& cells);

 private:
  static std::string key(const Ref& r) { return r.first + '\n' + r.second; }
  static bool read_through_view(const Known& k);
  void set_children(Known& k, std::vector<Ref> kids);
  // A kept view, and the cells it holds; caller holds the lock.
  struct View {
    Ref ref;
    std::optional<std::array<int, 4>> box;
    std::map<std::pair<int, int>, Ref> cells;
    std::vector<Ref> kids;
    int64_t made_ns = 0;
    // The element or one of its cells reported a change since.
    bool changed = false;
    // What the cells hold may have moved or changed anywhere (rows
    // inserted, a new model): the next listing asks every kept cell's text
    // again. A listing after other changes (a scroll) keeps the texts of the
    // cells it finds where they were.
    bool texts_stale = false;
    // When every kept cell's text was last asked, and whether keys reached
    // the sheet since (only its cursor's cells were asked again).
    int64_t texts_ns = 0;
    bool typed = false;
    // When the texts of the kept cells that showed nothing were last asked.
    int64_t empty_texts_ns = 0;
    // A table numbers its cells row by row: the length of a row, when the
    // corner cells tell it, and the number of the cell the app last named
    // its active one (its cursor).
    std::optional<int64_t> columns;
    std::optional<int64_t> cursor;
  };
  std::unordered_map<std::string, View>::iterator forget_view(std::unordered_map<std::string, View>::iterator it);
  // `content`: the change may have moved what the cells hold.
  void view_changed(const Ref& r, bool content);
  // The app named cell number `index` of the view `r` its active one.
  void cursor_moved(const Ref& r, int64_t index);
  // Asks the kept cell numbered `index` of `v` for its text again; caller
  // holds the lock.
  void recheck_cell(View& v, int64_t index);
  std::shared_ptr<Known> known_locked(const Ref& r);

  static void on_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member,
                       GVariant* params, gpointer self);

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
  // of the fetch under way; and what each app's adaptor answers.
  struct Stall {
    int64_t asked_ns;
    std::string path;
  };
  std::map<std::string, Stall> stalled_;
  std::map<std::string, std::string> slow_now_;
  std::map<std::string, present::Toolkit> toolkits_;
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
  Bus(std::unique_ptr<A11yThread> t, std::unique_ptr<x11::Workspace> ws, Reading mode);

  bool reachable();

  bool connect();
  ~Bus() override;

  bool trusted() override;

  std::optional<AppInfo> front_app() override;
  std::optional<std::string> front_window_without_process() override;

  std::optional<int> front_pid() override { return ws_->active_pid(); }

  std::vector<AppInfo> running_apps() override;

  std::optional<int64_t> idle_ms() override { return ws_->idle_ms(); }

  std::optional<Element> application(int pid) override;

  Result<std::vector<Element>> windows(const Element& app) override;

  std::optional<Element> focused_window(const Element& app) override;

  std::optional<Element> main_window(const Element& app) override;

  std::optional<Batch> read_batch(const Element& e) override;

  std::optional<std::string> string_attr(const Element& e, std::string_view name) override;

  // The children as the reader sees them: a page tab list holds its open
  // page's children, documents and frames off screen are left out, and an
  // element whose own text is read as runs holds those runs around its
  // children.
  std::optional<std::vector<Element>> children(const Element& e) override { return presented_children(e, 0); }

  std::optional<std::vector<Element>> presented_children(const Element& e, int depth);

  std::optional<std::vector<Element>> raw_children(const Element& e);

  std::vector<std::string> dom_classes(const Element& e) override;

  void prefetch(const Element& root, uint64_t max_outside_web, uint64_t max_per_web_area, int64_t max_ns,
                bool shown_only, const ReadStop& stop, const LeaveOut& leave_out) override;

  void forget_kept() override;
  void forget_element(const Element& e) override;
  void recheck_kept_views() override;

  // Web content is always on the bus for GTK and WebKit apps; Chromium
  // exposes it once an assistive client listens, which the event listener
  // does.
  bool set_web_accessibility(const Element&, bool, bool) override { return true; }

  Result<void> watch(int pid) override;

  uint64_t take_notifications() override;

  // ---- acting in other apps' boxes, straight over D-Bus ----

  std::optional<Element> focused_element() override;

  std::optional<Element> parent(const Element& e) override;

  std::optional<std::string> text(const Element& e) override;

  std::optional<int64_t> character_count(const Element& e) override;

  std::optional<Range> selected_range(const Element& e) override;

  bool set_selected_range(const Element& e, Range r) override;

  std::optional<std::string> placeholder(const Element& e) override;

  std::optional<Element> label_element(const Element& e) override;

  bool editable(const Element& e) override;

  std::optional<Frame> frame(const Element& e) override;

  bool focus(const Element& e) override;

  bool insert_text(const Element& e, int64_t at, std::string_view t) override;

  bool delete_text(const Element& e, Range r) override;

  bool paste_text(const Element& e, int64_t at) override;

 private:
  // The connection edits and their reads go over.
  Reads* calls() { return reads_.get(); }

  static std::optional<Ref> ref_of(const Element& e);

  std::optional<Element> element_of(const Ref& r);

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

  static int parent_pid(int pid);

  static bool reply_bool(Reads&, GVariant* v);

  static std::optional<int64_t> int_prop(Reads& c, const Ref& ref, const char* name);

  static bool ref_state(Reads& c, const Ref& ref, AtspiStateType st);

  void track_focus();

  static void on_focus_event(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface,
                             const gchar* member, GVariant* params, gpointer self);

  static void on_watched_event(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                               GVariant*, gpointer self);

  static void on_shown_event(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                             GVariant* params, gpointer self);

  // A menu or panel that opens or closes changes the showing state of
  // every element in it.
  // A table's model and scroll changes tell a kept view of a sheet that
  // other cells show.
  // Of the property changes only those of what is read: a GTK widget also
  // announces each toolkit property it sets ("widget"), an office suite's
  // panels hundreds of them a typed line.
  // A table's cursor moves tell which of its cells the user's keys reach.
  static constexpr std::array<const char*, 18> kChangeEvents = {
      "object:children-changed",
      "object:text-changed",
      "object:property-change:accessible-name",
      "object:property-change:accessible-description",
      "object:property-change:accessible-value",
      "object:property-change:accessible-role",
      "object:property-change:accessible-parent",
      "object:attributes-changed",
      "document:load-complete",
      "object:state-changed:showing",
      "object:state-changed:visible",
      "object:model-changed",
      "object:visible-data-changed",
      "object:row-inserted",
      "object:row-deleted",
      "object:column-inserted",
      "object:column-deleted",
      "object:active-descendant-changed"};

  static RunNode* run_node(const Element& e) { return dynamic_cast<RunNode*>(e.get()); }

  static Facts facts_from(const Known& k);

  Facts facts(const Element& e);

  std::vector<Facts> kid_facts(const std::vector<Element>& kids);
  static BusNode* bus_node(const Element& e) { return dynamic_cast<BusNode*>(e.get()); }
  Element wrap_ref(Ref r);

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
    }, std::move(fallback));
  }

  std::optional<std::string> bus_string_attr(const Element& e, BusNode* b, std::string_view name);

  AppInfo info_for(const x11::ClientWindow& w);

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
  // The elements that took the focus since the last recheck_kept_views, and
  // those that held it then.
  std::vector<Ref> focus_trail_, focus_held_;
  std::mutex names_mu_;
  std::map<int, std::pair<std::optional<std::string>, std::string>> names_;
};

}  // namespace ax::bus_detail
