#include "core/app.h"

#include <cxxabi.h>

#include <cstdlib>

#include "core/fatal.h"
#include "core/json.h"
#include "core/log.h"

namespace shell {

namespace {
std::string demangle(const char* mangled) {
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && name) ? name : mangled;
  std::free(name);
  return out;
}
}  // namespace

std::string type_name(const std::type_info& t) { return demangle(t.name()); }

bool StateRegistry::put(std::type_index t, std::shared_ptr<void> object) {
  std::lock_guard lock(mutex_);
  return objects_.emplace(t, std::move(object)).second;
}

void StateRegistry::put_once(std::type_index t, std::shared_ptr<void> object) {
  if (!put(t, std::move(object)))
    vfatal::fatal(fmt::format("state for type '{}' is already being managed", demangle(t.name())));
}

void StateRegistry::setup_begins() {
  std::lock_guard lock(mutex_);
  setup_begun_ = true;
}

void StateRegistry::setup_ends() {
  std::lock_guard lock(mutex_);
  setup_ended_ = true;
}

bool StateRegistry::in_setup() const {
  std::lock_guard lock(mutex_);
  return setup_begun_ && !setup_ended_;
}

std::shared_ptr<void> StateRegistry::get(std::type_index t) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(t);
  return it == objects_.end() ? nullptr : it->second;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> App::emit(std::string_view event, const json& payload) {
  if (!valid_event_name(event))
    return fail("the event name {} may hold only letters, digits, -, /, : and _", vlog::one_line(event));
  std::string name(event);
  deliver_to_windows(name, jsonx::dump(payload));
  notify_listeners(name, payload);
  return {};
}

Result<void> App::emit_text(std::string_view event, std::string_view payload_json) {
  auto payload = jsonx::parse_strict_ordered(payload_json);
  return emit_ordered(event, payload ? *payload : nlohmann::ordered_json());
}

Result<void> App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event))
    return fail("the event name {} may hold only letters, digits, -, /, : and _", vlog::one_line(event));
  std::string name(event);
  const std::string text = jsonx::dump(payload);
  deliver_to_windows(name, text);
  // Listeners in the core read members by key, so the order matters only
  // to the windows.
  auto parsed = jsonx::parse_strict(text);
  notify_listeners(name, parsed ? *parsed : json());
  return {};
}

void App::notify_listeners(const std::string& name, const json& payload) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == name) targets.push_back(entry.second);
  }
  for (auto& l : targets) {
    try {
      l(payload);
    } catch (const std::exception& e) {
      vlog::info("app", "listener of {} failed: {}", name, e.what());
    }
  }
}

int64_t App::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  int64_t id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void App::unlisten_for_tests(int64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void App::set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(shortcut_mutex_);
  shortcut_handler_ = std::move(handler);
}

void App::on_shortcut(const std::string& shortcut, bool pressed) {
  ShortcutHandler h;
  {
    std::lock_guard lock(shortcut_mutex_);
    h = shortcut_handler_;
  }
  if (h) h(shortcut, pressed);
}

void App::post_main_later(int delay_ms, std::function<void()> task) {
  (void)delay_ms;
  (void)post_main(std::move(task));
}

Result<void> App::open_url(const std::string& url) { return open_url_in_browser(url); }

Result<void> App::open_url_in_browser(const std::string&) { return fail("No browser can be opened here."); }

}  // namespace shell
