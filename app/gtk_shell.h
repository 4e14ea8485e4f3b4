#pragma once
// The window shell: GTK windows holding WebKitGTK views of the built-in
// pages, the tray menu, and the script message handler that carries
// commands and events. GTK stays behind this header.
#include <atomic>
#include <memory>
#include <thread>

#include "app/config.h"
#include "core/app.h"

namespace shell {

class GtkApp final : public App {
 public:
  // Fails when there is no display to open.
  static Result<std::unique_ptr<GtkApp>> create(int& argc, char**& argv);
  ~GtkApp() override;

  // Creates the main window and the tray icon from the configuration.
  Result<void> build(const AppConfig& config);
  // Runs the GTK main loop until exit or restart; returns the exit code.
  int run_loop();
  bool restart_requested() const { return restart_; }

  bool post_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  Result<void> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  Result<void> register_shortcut(const std::string& shortcut) override;
  Result<void> unregister_shortcut(const std::string& shortcut) override;
  void request_exit(int code) override;
  void request_restart() override;
  bool headless() const override { return false; }

  struct Impl;

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload_json) override;

 private:
  GtkApp();
  std::unique_ptr<Impl> impl_;
  std::thread::id main_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace shell
