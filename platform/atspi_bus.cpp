// The accessibility wrapper over AT-SPI 2. libatspi is not thread-safe, so
// every call runs on one accessibility thread that owns libatspi's main
// context; callers wait for the answer. Each D-Bus call has a 1 s time-out.
//
// Role mapping (AT-SPI role -> the reader's vocabulary): document web ->
// AXWebArea, password text -> AXSecureTextField (its text is never read),
// text/entry -> AXTextField or AXTextArea (multi-line), push button ->
// AXButton, static/label -> AXStaticText, panel/section -> AXGroup, frame ->
// AXWindow. Subroles come from the `xml-roles` attribute (landmarks,
// articles), DOM classes from the `class` attribute, the page address from
// the document's `URI` (or `DocURL`) attribute.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "core/log.h"
#include "platform/atspi.h"
#include "platform/x11.h"

namespace ax {

namespace {

constexpr int kCallTimeoutMs = 1000;
// How long a caller waits for the accessibility thread: several D-Bus calls
// of 1 s each may be queued before its own.
constexpr auto kWaitForThread = std::chrono::seconds(10);

class A11yThread {
 public:
  A11yThread() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      ctx_ = g_main_context_new();
      g_main_context_push_thread_default(ctx_);
      const bool ok = atspi_init() >= 0;
      // After atspi_init, which attaches the bus to the default context:
      // messages that nobody dispatches pile up and every later call
      // scans them for its reply.
      atspi_set_main_context(ctx_);
      atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
      loop_ = g_main_loop_new(ctx_, FALSE);
      ready.set_value(ok);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    ok_ = started.get();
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
  bool ok() const { return ok_; }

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
  bool ok_ = false;
};

struct AtspiNode;

struct Attrs {
  std::optional<std::string> subrole;
  std::vector<std::string> classes;
};

struct AtspiNode : Node {
  AtspiNode(A11yThread* t, AtspiAccessible* a) : thread(t), acc(a) {}
  ~AtspiNode() override {
    // The last reference is dropped on the accessibility thread.
    AtspiAccessible* a = acc;
    thread->post([a] { g_object_unref(a); });
  }
  A11yThread* thread;
  AtspiAccessible* acc;
  std::optional<AtspiRole> role;
  std::optional<Attrs> attrs;
};

std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

bool failed(GError*& err) {
  if (!err) return false;
  g_clear_error(&err);
  return true;
}

std::string strip_embedded(std::string s) {
  static const std::string kObj = "\xEF\xBF\xBC";  // U+FFFC
  for (size_t p; (p = s.find(kObj)) != std::string::npos;) s.erase(p, kObj.size());
  return s;
}

bool has_state(AtspiAccessible* a, AtspiStateType st) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool v = atspi_state_set_contains(set, st);
  g_object_unref(set);
  return v;
}

std::optional<AtspiRole> role_of(AtspiNode& n) {
  if (!n.role) {
    GError* err = nullptr;
    AtspiRole r = atspi_accessible_get_role(n.acc, &err);
    if (failed(err)) return std::nullopt;
    n.role = r;
  }
  return n.role;
}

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

const Attrs& attrs_of(AtspiNode& n) {
  if (n.attrs) return *n.attrs;
  Attrs a;
  GError* err = nullptr;
  GHashTable* h = atspi_accessible_get_attributes(n.acc, &err);
  if (!failed(err) && h) {
    if (auto* x = static_cast<const char*>(g_hash_table_lookup(h, "xml-roles"))) {
      std::string xr = x;
      static const std::map<std::string, std::string> kSub = {
          {"navigation", "AXLandmarkNavigation"}, {"banner", "AXLandmarkBanner"},
          {"complementary", "AXLandmarkComplementary"}, {"contentinfo", "AXLandmarkContentInfo"},
          {"search", "AXLandmarkSearch"}, {"main", "AXLandmarkMain"}, {"article", "AXDocumentArticle"},
          {"application", "AXApplicationGroup"}};
      auto first = xr.substr(0, xr.find(' '));
      if (auto it = kSub.find(first); it != kSub.end()) a.subrole = it->second;
    }
    if (auto* c = static_cast<const char*>(g_hash_table_lookup(h, "class"))) {
      std::string s = c;
      size_t i = 0;
      while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) a.classes.push_back(s.substr(i, j - i));
        i = j;
      }
    }
  }
  if (h) g_hash_table_unref(h);
  n.attrs = std::move(a);
  return *n.attrs;
}

std::string role_name(AtspiNode& n, AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY:
      return has_state(n.acc, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
    case ATSPI_ROLE_STATIC: case ATSPI_ROLE_LABEL: case ATSPI_ROLE_CAPTION: return "AXStaticText";
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_HEADER: case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_VIEWPORT: case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE: case ATSPI_ROLE_OPTION_PANE: case ATSPI_ROLE_BLOCK_QUOTE:
      return "AXGroup";
    case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG: return "AXWindow";
    case ATSPI_ROLE_APPLICATION: return "AXApplication";
    case ATSPI_ROLE_PARAGRAPH: return "AXParagraph";
    case ATSPI_ROLE_HEADING: return "AXHeading";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: case ATSPI_ROLE_DESCRIPTION_LIST: return "AXList";
    case ATSPI_ROLE_LIST_ITEM: return "AXListItem";
    case ATSPI_ROLE_TABLE: case ATSPI_ROLE_TREE_TABLE: return "AXTable";
    case ATSPI_ROLE_TREE: return "AXOutline";
    case ATSPI_ROLE_TABLE_ROW: return "AXRow";
    case ATSPI_ROLE_TABLE_CELL: case ATSPI_ROLE_TABLE_COLUMN_HEADER: case ATSPI_ROLE_TABLE_ROW_HEADER: return "AXCell";
    case ATSPI_ROLE_ARTICLE: return "AXArticle";
    case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: return "AXImage";
    case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: return "AXMenu";
    case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
    case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return "AXMenuItem";
    case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
    case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
    case ATSPI_ROLE_TOGGLE_BUTTON: return "AXToggle";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_SLIDER: return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON: return "AXIncrementor";
    case ATSPI_ROLE_SCROLL_BAR: return "AXScrollBar";
    case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
    case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
    case ATSPI_ROLE_PROGRESS_BAR: return "AXProgressIndicator";
    case ATSPI_ROLE_SEPARATOR: return "AXSplitter";
    case ATSPI_ROLE_STATUS_BAR: return "AXGroup";
    case ATSPI_ROLE_TOOL_TIP: return "AXHelpTag";
    case ATSPI_ROLE_LEVEL_BAR: return "AXLevelIndicator";
    default: {
      std::string name = take(atspi_role_get_name(r));
      std::string out = "AX";
      bool up = true;
      for (char c : name) {
        if (c == ' ') { up = true; continue; }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
      }
      return out;
    }
  }
}

// Roles whose text is read through the Text interface as their value.
bool reads_text(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_APPLICATION: case ATSPI_ROLE_PANEL: case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_LIST: case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW:
      return false;
    default:
      return true;
  }
}

std::optional<std::string> text_value(AtspiAccessible* a) {
  AtspiText* t = atspi_accessible_get_text_iface(a);
  if (!t) return std::nullopt;
  GError* err = nullptr;
  gchar* s = atspi_text_get_text(t, 0, -1, &err);
  g_object_unref(t);
  if (failed(err)) {
    g_free(s);
    return std::nullopt;
  }
  return strip_embedded(take(s));
}

std::optional<std::string> document_url(AtspiAccessible* a) {
  AtspiDocument* d = atspi_accessible_get_document_iface(a);
  if (!d) return std::nullopt;
  std::optional<std::string> out;
  for (const char* key : {"URI", "DocURL"}) {
    GError* err = nullptr;
    gchar* v = atspi_document_get_document_attribute_value(d, const_cast<gchar*>(key), &err);
    if (failed(err)) {
      g_free(v);
      continue;
    }
    std::string s = take(v);
    if (!s.empty()) {
      out = s;
      break;
    }
  }
  g_object_unref(d);
  return out;
}

class Bus final : public Accessibility {
 public:
  Bus(std::unique_ptr<A11yThread> t, std::unique_ptr<x11::Workspace> ws) : t_(std::move(t)), ws_(std::move(ws)) {}
  ~Bus() override {
    t_->call<bool>([this] {
      drop_listener();
      return true;
    }, false);
  }

  bool trusted() override {
    if (!accessibility_enabled()) return false;
    return t_->call<bool>([] {
      AtspiAccessible* desk = atspi_get_desktop(0);
      if (!desk) return false;
      GError* err = nullptr;
      atspi_accessible_get_child_count(desk, &err);
      g_object_unref(desk);
      return !failed(err);
    }, false);
  }

  std::optional<AppInfo> front_app() override {
    auto w = ws_->active_window();
    if (!w || w->pid <= 0) return std::nullopt;
    return info_for(*w);
  }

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
    return t_->call<std::optional<Element>>([this, pid]() -> std::optional<Element> {
      AtspiAccessible* desk = atspi_get_desktop(0);
      if (!desk) return std::nullopt;
      GError* err = nullptr;
      int n = atspi_accessible_get_child_count(desk, &err);
      std::optional<Element> found;
      for (int i = 0; !failed(err) && i < n && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desk, i, &err);
        if (failed(err) || !app) continue;
        GError* perr = nullptr;
        guint p = atspi_accessible_get_process_id(app, &perr);
        if (!failed(perr) && static_cast<int>(p) == pid) found = wrap(app);
        else g_object_unref(app);
      }
      g_object_unref(desk);
      return found;
    }, std::nullopt);
  }

  Result<std::vector<Element>> windows(const Element& app) override {
    auto kids = children(app);
    if (!kids) return fail("the application did not answer");
    return *kids;
  }

  std::optional<Element> focused_window(const Element& app) override {
    auto kids = children(app);
    if (!kids || kids->empty()) return std::nullopt;
    for (auto& k : *kids) {
      bool active = t_->call<bool>([n = node(k)] { return has_state(n->acc, ATSPI_STATE_ACTIVE); }, false);
      if (active) return k;
    }
    return std::nullopt;
  }

  std::optional<Element> main_window(const Element& app) override {
    auto kids = children(app);
    if (!kids) return std::nullopt;
    for (auto& k : *kids)
      if (string_attr(k, "AXRole") == "AXWindow") return k;
    return std::nullopt;
  }

  std::optional<Batch> read_batch(const Element& e) override {
    auto* n = node(e);
    if (!n) return std::nullopt;
    return t_->call<std::optional<Batch>>([n]() -> std::optional<Batch> {
      auto r = role_of(*n);
      if (!r) return std::nullopt;
      Batch b;
      b.role = role_name(*n, *r);
      GError* err = nullptr;
      std::string name = take(atspi_accessible_get_name(n->acc, &err));
      if (failed(err)) return std::nullopt;
      if (!name.empty()) b.title = name;
      std::string desc = take(atspi_accessible_get_description(n->acc, &err));
      if (!failed(err) && !desc.empty()) b.description = desc;
      if (needs_attributes(*r)) b.subrole = attrs_of(*n).subrole;
      if (*r == ATSPI_ROLE_PASSWORD_TEXT) b.subrole = "AXSecureTextField";
      if (reads_text(*r)) {
        // The size is left out: it costs one more round trip per element
        // and no rule decides on it.
        b.value = text_value(n->acc);
      }
      return b;
    }, std::nullopt);
  }

  std::optional<std::string> string_attr(const Element& e, std::string_view name) override {
    auto* n = node(e);
    if (!n) return std::nullopt;
    std::string key(name);
    return t_->call<std::optional<std::string>>([n, key]() -> std::optional<std::string> {
      GError* err = nullptr;
      if (key == "AXRole") {
        auto r = role_of(*n);
        if (!r) return std::nullopt;
        return role_name(*n, *r);
      }
      if (key == "AXSubrole") {
        auto r = role_of(*n);
        if (r && *r == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
        return attrs_of(*n).subrole;
      }
      if (key == "AXTitle") {
        std::string s = take(atspi_accessible_get_name(n->acc, &err));
        if (failed(err)) return std::nullopt;
        return s;
      }
      if (key == "AXDescription") {
        std::string s = take(atspi_accessible_get_description(n->acc, &err));
        if (failed(err) || s.empty()) return std::nullopt;
        return s;
      }
      if (key == "AXValue") {
        auto r = role_of(*n);
        if (!r || !reads_text(*r)) return std::nullopt;
        return text_value(n->acc);
      }
      if (key == "AXURL") {
        auto r = role_of(*n);
        if (r && *r == ATSPI_ROLE_LINK) {
          AtspiHyperlink* h = atspi_accessible_get_hyperlink(n->acc);
          if (!h) return std::nullopt;
          std::string u = take(atspi_hyperlink_get_uri(h, 0, &err));
          g_object_unref(h);
          if (failed(err) || u.empty()) return std::nullopt;
          return u;
        }
        return document_url(n->acc);
      }
      return std::nullopt;
    }, std::nullopt);
  }

  std::optional<std::vector<Element>> children(const Element& e) override {
    auto* n = node(e);
    if (!n) return std::nullopt;
    return t_->call<std::optional<std::vector<Element>>>([this, n]() -> std::optional<std::vector<Element>> {
      GError* err = nullptr;
      int count = atspi_accessible_get_child_count(n->acc, &err);
      if (failed(err)) return std::nullopt;
      std::vector<Element> out;
      out.reserve(static_cast<size_t>(std::max(count, 0)));
      for (int i = 0; i < count; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(n->acc, i, &err);
        if (failed(err) || !c) continue;
        out.push_back(wrap(c));
      }
      return out;
    }, std::nullopt);
  }

  std::vector<std::string> dom_classes(const Element& e) override {
    auto* n = node(e);
    if (!n) return {};
    return t_->call<std::vector<std::string>>([n] { return attrs_of(*n).classes; }, {});
  }

  // Web content is always on the bus for GTK and WebKit apps; Chromium
  // exposes it once an assistive client listens, which the event listener
  // does.
  bool set_web_accessibility(const Element&, bool, bool) override { return true; }

  Result<void> watch(int pid) override {
    watched_ = pid;
    bool ok = t_->call<bool>([this] {
      if (listener_) return true;
      listener_ = atspi_event_listener_new(
          [](AtspiEvent* ev, void* self) {
            auto* bus = static_cast<Bus*>(self);
            int want = bus->watched_.load();
            if (want <= 0 || !ev->source) return;
            GError* err = nullptr;
            AtspiAccessible* app = atspi_accessible_get_application(ev->source, &err);
            if (failed(err) || !app) return;
            guint pid = atspi_accessible_get_process_id(app, &err);
            g_object_unref(app);
            if (!failed(err) && static_cast<int>(pid) == want) ++bus->notes_;
          },
          this, nullptr);
      bool all = true;
      for (const char* ev : {"object:state-changed:focused", "window:activate", "object:property-change:accessible-name"}) {
        GError* err = nullptr;
        if (!atspi_event_listener_register(listener_, ev, &err)) all = false;
        failed(err);
      }
      return all;
    }, false);
    if (!ok) return fail("the accessibility bus refused the event subscription");
    return {};
  }

  uint64_t take_notifications() override { return notes_.exchange(0); }

 private:
  static AtspiNode* node(const Element& e) { return dynamic_cast<AtspiNode*>(e.get()); }
  Element wrap(AtspiAccessible* a) { return std::make_shared<AtspiNode>(t_.get(), a); }

  void drop_listener() {
    if (!listener_) return;
    for (const char* ev : {"object:state-changed:focused", "window:activate", "object:property-change:accessible-name"})
      atspi_event_listener_deregister(listener_, ev, nullptr);
    g_object_unref(listener_);
    listener_ = nullptr;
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
        a.name = it->second.second;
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
    return a;
  }

  std::unique_ptr<A11yThread> t_;
  std::unique_ptr<x11::Workspace> ws_;
  AtspiEventListener* listener_ = nullptr;
  std::atomic<int> watched_{0};
  std::atomic<uint64_t> notes_{0};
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

Result<std::unique_ptr<Accessibility>> open_bus() {
  auto ws = TRY(x11::Workspace::open());
  auto t = std::make_unique<A11yThread>();
  if (!t->ok()) return fail("the accessibility bus could not be reached");
  return std::unique_ptr<Accessibility>(new Bus(std::move(t), std::move(ws)));
}

}  // namespace ax
