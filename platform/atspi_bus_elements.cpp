// The accessibility reader's element reads: what an element is (role,
// names, value, subrole, address) and which children the reader sees, as
// read for one element; and the applications and windows on screen.
#include "platform/atspi_bus_inner.h"
#include <algorithm>
#include "core/app_names.h"

namespace ax::bus_detail {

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

// Whether the read-ahead asks an element's attributes: the subrole of the
// roles that carry one, and inside a web page the DOM classes the tree
// reader asks of these roles (the `class` attribute). Outside web pages
// classes are never asked, and a sheet's every new cell would cost a call.
bool carries_markup(AtspiRole r, bool web) {
  static const std::set<std::string> kRoles = {"AXGroup", "AXArticle", "AXHeading", "AXListItem", "AXRow",
                                               "AXCell",  "AXList",    "AXLink",    "AXButton"};
  return needs_attributes(r) || (web && kRoles.contains(role_name(r, false)));
}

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

std::optional<AppInfo> Bus::front_app() {
  auto w = ws_->active_window();
  if (!w || w->pid <= 0) return std::nullopt;
  return info_for(*w);
}

std::optional<std::string> Bus::front_window_without_process() {
  auto w = ws_->active_window();
  if (!w || w->pid > 0) return std::nullopt;
  if (w->wm_class && !w->wm_class->empty()) return w->wm_class;
  if (w->title && !w->title->empty()) return w->title;
  return std::string("a window");
}

std::vector<AppInfo> Bus::running_apps() {
  std::vector<AppInfo> out;
  for (const auto& w : ws_->client_windows()) {
    if (w.pid <= 0) continue;
    if (std::any_of(out.begin(), out.end(), [&](const AppInfo& a) { return a.pid == w.pid; })) continue;
    out.push_back(info_for(w));
  }
  return out;
}

std::optional<Element> Bus::application(int pid) {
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

Result<std::vector<Element>> Bus::windows(const Element& app) {
  if (reads_) reads_->new_epoch();
  auto kids = children(app);
  if (!kids) return fail("the application did not answer");
  return *kids;
}

std::optional<Element> Bus::focused_window(const Element& app) {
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

std::optional<Element> Bus::main_window(const Element& app) {
  if (reads_) reads_->new_epoch();
  auto kids = children(app);
  if (!kids) return std::nullopt;
  for (auto& k : *kids)
    if (string_attr(k, "AXRole") == "AXWindow") return k;
  return std::nullopt;
}

std::optional<Batch> Bus::read_batch(const Element& e) {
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
      // Known for the panes whose room the screen states are read with.
      if (k.size && *k.size) out.size = std::pair<double, double>((*k.size)->first, (*k.size)->second);
      out.shown = known_shows(k);
      out.visible = !known_hidden(k);
      out.text_runs = wants_text(*k.role) && k.text && *k.text && present::runs(*k.role, **k.text, kids).has_value();
      return out;
    }, std::nullopt);
#pragma GCC diagnostic pop
  return std::nullopt;
}

std::optional<std::string> Bus::string_attr(const Element& e, std::string_view name) {
  if (auto* run = run_node(e)) {
    if (name == "AXRole") return "AXStaticText";
    if (name == "AXValue") return run->text;
    return std::nullopt;
  }
  if (auto* b = bus_node(e)) return bus_string_attr(e, b, name);
  return std::nullopt;
}

std::optional<std::vector<Element>> Bus::presented_children(const Element& e, int depth) {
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

std::optional<std::vector<Element>> Bus::raw_children(const Element& e) {
  if (auto* b = bus_node(e)) {
    // g++ 12 reports the copy of the empty fallback as reading the list's
    // fields maybe unset; an empty optional copies none of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    auto refs = answer<std::optional<std::vector<Ref>>>(e, b, kChildren, [](const Known& k) { return k.children; },
                                                         std::nullopt);
#pragma GCC diagnostic pop
    if (!refs) return std::nullopt;
    std::vector<Element> out;
    out.reserve(refs->size());
    for (auto& r : *refs) out.push_back(wrap_ref(std::move(r)));
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> Bus::dom_classes(const Element& e) {
  if (run_node(e)) return {};
  if (auto* b = bus_node(e))
    return answer<std::vector<std::string>>(e, b, kAttrs, [](const Known& k) {
      return k.attrs ? k.attrs->classes : std::vector<std::string>{};
    }, {});
  return {};
}

Facts Bus::facts_from(const Known& k) {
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

Facts Bus::facts(const Element& e) {
  if (auto* b = bus_node(e))
    return answer<Facts>(e, b, kRole | kText | kShown, [](const Known& k) { return facts_from(k); }, Facts{});
  return {};
}

Element Bus::wrap_ref(Ref r) {
  auto k = reads_->known(r);
  return std::make_shared<BusNode>(std::move(r), std::move(k));
}

std::optional<std::string> Bus::bus_string_attr(const Element& e, BusNode* b, std::string_view name) {
  if (name == "AXRole")
    return answer<std::optional<std::string>>(e, b, kRole | kMultiLine, [](const Known& k) -> std::optional<std::string> {
      if (!k.role) return std::nullopt;
      return role_name(*k.role, k.multi_line.value_or(false));
    }, std::nullopt);
  if (name == "AXSubrole")
    return answer<std::optional<std::string>>(e, b, kRole | kAttrs, [](const Known& k) -> std::optional<std::string> {
      if (k.role == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
      // A dialog is a window of its own kind, as a Mac's dialogs are.
      if (k.role == ATSPI_ROLE_DIALOG || k.role == ATSPI_ROLE_ALERT || k.role == ATSPI_ROLE_FILE_CHOOSER)
        return "AXDialog";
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

AppInfo Bus::info_for(const x11::ClientWindow& w) {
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
      a.name = app_names::app_name(it->second.second, w.wm_class, w.title);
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
  a.name = std::string(app_names::app_name(a.name, w.wm_class, w.title));
  return a;
}

}  // namespace ax::bus_detail
