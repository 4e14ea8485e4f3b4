#include "app/headless_shell.h"

#include <cstdlib>

#include "core/fatal.h"
#include "core/log.h"
#include "platform/url_opener.h"

namespace shell {

HeadlessApp::HeadlessApp() : main_thread_(std::this_thread::get_id()) {}

bool HeadlessApp::post_main(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

bool HeadlessApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Result<void> HeadlessApp::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  windows_[spec.label] = spec.visible;
  return {};
}

bool HeadlessApp::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

Result<void> HeadlessApp::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  it->second = true;
  return {};
}

Result<void> HeadlessApp::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  it->second = false;
  return {};
}

bool HeadlessApp::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second;
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [l, v] : windows_) out.push_back(l);
  return out;
}

void HeadlessApp::overlay(std::string_view label, OverlayOp op) {
  static constexpr const char* kNames[] = {"make", "show", "hide", "through", "clickable"};
  std::lock_guard lock(mutex_);
  overlay_log_.push_back(std::string(kNames[static_cast<int>(op)]) + " " + std::string(label));
  auto it = windows_.find(label);
  if (it != windows_.end() && (op == OverlayOp::show || op == OverlayOp::hide)) it->second = op == OverlayOp::show;
}

std::vector<std::string> HeadlessApp::overlay_log() const {
  std::lock_guard lock(mutex_);
  return overlay_log_;
}

Result<void> HeadlessApp::register_shortcut(const std::string&) {
  return fail("global shortcuts need a display");
}

Result<void> HeadlessApp::unregister_shortcut(const std::string&) { return {}; }

void HeadlessApp::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) exit_code_ = code;
    stopping_ = true;
  }
  cv_.notify_all();
}

void HeadlessApp::request_restart() {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) restart_ = true;
    stopping_ = true;
  }
  cv_.notify_all();
}

void HeadlessApp::set_event_sink(std::function<void(const std::string&, const std::string&)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void HeadlessApp::deliver_to_windows(const std::string& event, const std::string& payload_json) {
  std::function<void(const std::string&, const std::string&)> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) sink(event, payload_json);
}

int HeadlessApp::run_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return exit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const vfatal::Fatal&) {
      throw;  // stops the program in run
    } catch (const std::exception& e) {
      vlog::info("app", "a main-loop task failed: {}", e.what());
    }
  }
}

Result<void> HeadlessApp::open_url_in_browser(const std::string& url) { return url_opener::open(url); }

}  // namespace shell
