#pragma once
// A window-less shell for tests: hands out the test's store and records the
// window events it would send.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "storage/storage.h"

namespace testsupport {

// A window-less shell that hands out the test's store and records events.
class RecordingApp final : public shell::App {
 public:
  explicit RecordingApp(storage::Storage& db) {
    registry().manage(std::shared_ptr<storage::Storage>(std::shared_ptr<void>{}, &db));
  }
  bool post_main(std::function<void()> t) override { return t(), true; }
  bool on_main_thread() const override { return true; }
  Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  Result<void> show_window(std::string_view label) override {
    std::lock_guard lock(m);
    shown.emplace_back(label);
    return {};
  }
  Result<void> hide_window(std::string_view) override { return {}; }
  bool window_visible(std::string_view) const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  Result<void> register_shortcut(const std::string&) override { return {}; }
  Result<void> unregister_shortcut(const std::string&) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}
  bool headless() const override { return true; }
  std::vector<std::string> taken_events() {
    std::lock_guard lock(m);
    auto e = events;
    events.clear();
    return e;
  }
  std::mutex m;
  std::vector<std::string> events;
  std::vector<std::string> shown;

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(m);
    events.push_back(payload == "null" ? event : event + " " + payload);
  }
};

}  // namespace testsupport
