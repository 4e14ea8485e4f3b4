#include "platform/atspi_memory.h"

#include <algorithm>

#include "core/text.h"

namespace ax {

MemRef node(std::string role, std::optional<std::string> value) {
  auto n = std::make_shared<MemNode>();
  n->role = std::move(role);
  n->value = std::move(value);
  return n;
}

MemRef titled(std::string role, std::optional<std::string> title, std::optional<std::string> description) {
  auto n = std::make_shared<MemNode>();
  n->role = std::move(role);
  n->title = std::move(title);
  n->description = std::move(description);
  return n;
}

static MemNode* mem(const Element& e) { return dynamic_cast<MemNode*>(e.get()); }

void MemoryTree::add_app(App app) {
  std::lock_guard lock(mu_);
  if (!app.element) app.element = node("AXApplication");
  app.element->title = app.info.name;
  apps_.push_back(std::move(app));
}

void MemoryTree::remove_app(int pid) {
  std::lock_guard lock(mu_);
  std::erase_if(apps_, [&](const App& a) { return a.info.pid == pid; });
}

void MemoryTree::set_front(std::optional<int> pid) {
  std::lock_guard lock(mu_);
  front_ = pid;
}

std::map<int, bool> MemoryTree::web_switch_for_tests() const {
  std::lock_guard lock(mu_);
  return web_;
}

std::optional<AppInfo> MemoryTree::front_app() {
  std::lock_guard lock(mu_);
  if (!front_) return std::nullopt;
  for (const auto& a : apps_)
    if (a.info.pid == *front_) return a.info;
  return std::nullopt;
}

std::vector<AppInfo> MemoryTree::running_apps() {
  std::lock_guard lock(mu_);
  std::vector<AppInfo> out;
  for (const auto& a : apps_) out.push_back(a.info);
  return out;
}

std::optional<Element> MemoryTree::application(int pid) {
  std::lock_guard lock(mu_);
  for (const auto& a : apps_)
    if (a.info.pid == pid) return a.on_bus ? std::optional<Element>(a.element) : std::nullopt;
  return std::nullopt;
}

const MemoryTree::App* MemoryTree::find(const Element& app) const {
  for (const auto& a : apps_)
    if (a.element.get() == app.get()) return &a;
  return nullptr;
}

Result<std::vector<Element>> MemoryTree::windows(const Element& app) {
  std::lock_guard lock(mu_);
  const App* a = find(app);
  if (!a) return fail("the application is gone");
  if (a->windows_fail) return fail("the application did not answer");
  std::vector<Element> out;
  for (const auto& k : a->element->kids) out.push_back(k);
  return out;
}

std::optional<Element> MemoryTree::focused_window(const Element& app) {
  std::lock_guard lock(mu_);
  const App* a = find(app);
  if (!a || !a->focused) return std::nullopt;
  return a->focused;
}

std::optional<Element> MemoryTree::main_window(const Element& app) {
  std::lock_guard lock(mu_);
  const App* a = find(app);
  if (!a) return std::nullopt;
  for (const auto& k : a->element->kids)
    if (k->role == "AXWindow") return k;
  return std::nullopt;
}

std::optional<Batch> MemoryTree::read_batch(const Element& e) {
  MemNode* n = mem(e);
  if (!n) return std::nullopt;
  if (n->on_read) n->on_read();
  ++batch_reads_;
  if (n->batch_fails) return std::nullopt;
  Batch b;
  b.value = n->value;
  b.title = n->title;
  b.size = n->size;
  if (!n->role.empty()) b.role = n->role;
  b.subrole = n->subrole;
  b.description = n->description;
  b.shown = n->shown;
  b.text_runs = n->text_runs;
  return b;
}

std::optional<std::string> MemoryTree::string_attr(const Element& e, std::string_view name) {
  MemNode* n = mem(e);
  if (!n) return std::nullopt;
  if (n->on_read) n->on_read();
  if (name == "AXRole") return n->role.empty() ? std::nullopt : std::optional(n->role);
  if (name == "AXSubrole") return n->subrole;
  if (name == "AXTitle") return n->title;
  if (name == "AXValue") return n->value;
  if (name == "AXDescription") return n->description;
  if (name == "AXURL") return n->url;
  if (name == "AXDocument") return n->document;
  return std::nullopt;
}

std::optional<std::vector<Element>> MemoryTree::children(const Element& e) {
  MemNode* n = mem(e);
  if (!n || n->children_fail) return std::nullopt;
  return std::vector<Element>(n->kids.begin(), n->kids.end());
}

std::vector<std::string> MemoryTree::dom_classes(const Element& e) {
  MemNode* n = mem(e);
  return n ? n->classes : std::vector<std::string>{};
}

bool MemoryTree::set_web_accessibility(const Element& app, bool, bool on) {
  std::lock_guard lock(mu_);
  const App* a = find(app);
  if (!a) return false;
  web_[a->info.pid] = on;
  return true;
}

Result<void> MemoryTree::watch(int pid) {
  watched_ = pid;
  return {};
}

}  // namespace ax

namespace ax {
namespace {

size_t byte_at(const std::string& s, int64_t points) {
  return text::first_chars(s, static_cast<size_t>(std::max<int64_t>(points, 0))).size();
}
int64_t points(std::string_view s) { return static_cast<int64_t>(text::char_count(s)); }

}  // namespace

void MemoryTree::set_focus(MemRef e) {
  std::lock_guard lock(mu_);
  focus_ = std::move(e);
}

std::optional<Element> MemoryTree::focused_element() {
  std::lock_guard lock(mu_);
  if (!focus_ || !front_) return std::nullopt;
  return focus_;
}

std::optional<Element> MemoryTree::parent(const Element& e) {
  MemNode* n = mem(e);
  if (!n) return std::nullopt;
  if (auto p = n->up.lock()) return p;
  return std::nullopt;
}

std::optional<std::string> MemoryTree::text(const Element& e) {
  MemNode* n = mem(e);
  if (!n || !n->has_text || n->hides_text) return std::nullopt;
  return n->value.value_or("");
}

std::optional<int64_t> MemoryTree::character_count(const Element& e) {
  MemNode* n = mem(e);
  if (!n || !n->has_text) return std::nullopt;
  return points(n->value.value_or(""));
}

std::optional<Range> MemoryTree::selected_range(const Element& e) {
  MemNode* n = mem(e);
  if (!n || !n->has_text) return std::nullopt;
  if (n->selection && n->selection->length() > 0) return n->selection;
  return Range{n->caret, n->caret};
}

bool MemoryTree::set_selected_range(const Element& e, Range r) {
  MemNode* n = mem(e);
  if (!n || !n->has_text) return false;
  const int64_t len = points(n->value.value_or(""));
  if (r.start < 0 || r.end > len || r.start > r.end) return false;
  n->caret = r.end;
  n->selection = r.length() > 0 ? std::optional(r) : std::nullopt;
  return true;
}

std::optional<std::string> MemoryTree::placeholder(const Element& e) {
  MemNode* n = mem(e);
  return n ? n->placeholder : std::nullopt;
}

std::optional<Element> MemoryTree::label_element(const Element& e) {
  MemNode* n = mem(e);
  if (!n) return std::nullopt;
  if (auto l = n->label.lock()) return l;
  return std::nullopt;
}

bool MemoryTree::editable(const Element& e) {
  MemNode* n = mem(e);
  return n && n->editable;
}

std::optional<Frame> MemoryTree::frame(const Element& e) {
  MemNode* n = mem(e);
  return n ? n->frame : std::nullopt;
}

bool MemoryTree::focus(const Element& e) {
  auto n = std::dynamic_pointer_cast<MemNode>(e);
  if (!n || !n->takes_focus) return false;
  std::lock_guard lock(mu_);
  focus_ = n;
  return true;
}

bool MemoryTree::insert_text(const Element& e, int64_t at, std::string_view t) {
  MemNode* n = mem(e);
  if (!n || !n->has_text || !n->edit_iface) return false;
  std::string v = n->value.value_or("");
  if (at < 0 || at > points(v)) return false;
  v.insert(byte_at(v, at), t);
  n->value = v;
  n->caret = at + points(t);
  n->selection.reset();
  return true;
}

bool MemoryTree::delete_text(const Element& e, Range r) {
  MemNode* n = mem(e);
  if (!n || !n->has_text || !n->edit_iface) return false;
  std::string v = n->value.value_or("");
  if (r.start < 0 || r.end > points(v) || r.start > r.end) return false;
  const size_t from = byte_at(v, r.start);
  v.erase(from, byte_at(v, r.end) - from);
  n->value = v;
  n->caret = r.start;
  n->selection.reset();
  return true;
}

bool MemoryTree::paste_text(const Element& e, int64_t at) { return insert_text(e, at, clipboard()); }

void MemoryTree::set_clipboard(std::string t) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(t);
}

std::string MemoryTree::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

bool MemoryKeyboard::type_text(std::string_view t, keys::LineBreak) {
  if (broken) return false;
  log.push_back("text:" + std::string(t));
  auto f = tree_.focused_element();
  if (!f) return true;  // keys into nowhere are lost, as on a desktop
  auto sel = tree_.selected_range(*f);
  if (!sel) return true;
  if (sel->length() > 0) tree_.delete_text(*f, *sel);
  auto n = std::dynamic_pointer_cast<MemNode>(*f);
  // The keyboard goes in even where EditableText is refused.
  const bool iface = n->edit_iface;
  n->edit_iface = true;
  tree_.insert_text(*f, n->caret, t);
  n->edit_iface = iface;
  return true;
}

bool MemoryKeyboard::press(uint16_t code, bool control) {
  if (broken) return false;
  auto f = tree_.focused_element();
  auto n = f ? std::dynamic_pointer_cast<MemNode>(*f) : nullptr;
  std::string v = n ? n->value.value_or("") : "";
  switch (code) {
    case keys::kReturn:
      log.push_back("return");
      if (n && n->on_return) n->on_return(*n);
      return true;
    case keys::kTab:
      log.push_back("tab");
      if (n && n->on_tab) n->on_tab(*n);
      return true;
    case keys::kRight:
      log.push_back("right");
      if (n && n->has_text) {
        n->caret = std::min(n->selection ? n->selection->end : n->caret + 1, points(v));
        n->selection.reset();
      }
      return true;
    case keys::kA:
      log.push_back(control ? "ctrl+a" : "text:a");
      if (!control) return type_text("a");
      if (n && n->has_text) tree_.set_selected_range(*f, Range{0, points(v)});
      return true;
    case keys::kV:
      log.push_back(control ? "ctrl+v" : "text:v");
      if (!control) return type_text("v");
      return type_text(tree_.clipboard()), log.pop_back(), true;
    case keys::kBackspace: {
      log.push_back("backspace");
      if (!n || !n->has_text) return true;
      const bool iface = n->edit_iface;
      n->edit_iface = true;
      if (n->selection && n->selection->length() > 0) {
        tree_.delete_text(*f, *n->selection);
      } else if (n->caret > 0) {
        std::string before = v.substr(0, byte_at(v, n->caret));
        const int64_t drop = points(before.substr(before.size() - text::last_grapheme_bytes(before)));
        tree_.delete_text(*f, Range{n->caret - drop, n->caret});
      }
      n->edit_iface = iface;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace ax
