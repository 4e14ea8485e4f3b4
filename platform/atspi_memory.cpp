#include "platform/atspi_memory.h"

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

std::map<int, bool> MemoryTree::web_switch() const {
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
    if (a.info.pid == pid) return a.element;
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
