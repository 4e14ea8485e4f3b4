#pragma once
// The window shell: GTK windows holding WebKitGTK views of the built-in
// pages, the tray menu, and the script message handler that carries
// commands and events. GTK stays behind this header.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/config.h"
#include "core/app.h"

namespace shell {

// "*.[mM][oO][vV]": a file chooser's glob for the extension in any letter case.
std::string any_case_glob(std::string_view extension);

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
  // Grabs `initial` on the X server and keeps the grab thread for the
  // shortcuts registered later; presses reach the shortcut handler on the
  // main thread.
  void start_shortcuts(const std::vector<std::string>& initial);
  // The tray menu as built: (item id, title) per entry, ("separator", "")
  // for a separator. Main thread.
  std::vector<std::pair<std::string, std::string>> tray_menu_items_for_tests() const;

  bool post_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  Result<void> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  bool window_visible(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> register_shortcut(const std::string& shortcut) override;
  Result<void> unregister_shortcut(const std::string& shortcut) override;
  void request_exit(int code) override;
  void request_restart() override;
  bool headless() const override { return false; }
  void overlay(std::string_view label, OverlayOp op) override;
  Screen main_screen() const override;
  std::vector<Monitor> monitors() const override;
  Result<void> set_window_frame(std::string_view label, const Rect& frame) override;
  Result<void> move_window(std::string_view label, double x, double y) override;
  std::optional<Rect> window_frame(std::string_view label) const override;
  void set_click_through(std::string_view label, bool through) override;
  Result<void> show_without_focus(std::string_view label) override;
  void set_drawn_area(std::string_view label, const std::optional<Rect>& area) override;
  std::optional<Point> pointer_position() const override;
  void every_on_main(int interval_ms, std::function<void()> task) override;
  void post_main_later(int delay_ms, std::function<void()> task) override;
  void watch_desktop(DesktopWatcher watcher) override;
  void make_panel(std::string_view label, PanelKeys keys) override;
  Result<void> present_window(std::string_view label) override;
  Result<void> resize_window(std::string_view label, double width, double height) override;
  std::optional<Monitor> window_monitor(std::string_view label) const override;
  std::optional<Rect> window_outer_frame(std::string_view label) const override;
  std::optional<double> window_scale(std::string_view label) const override;
  void begin_window_drag(std::string_view label) override;
  void redraw_window(std::string_view label) override;
  std::optional<WindowShape> window_shape(std::string_view label) const override;
  void set_window_resizable(std::string_view label, bool resizable, double min_width, double min_height) override;
  std::optional<WindowReport> window_report(std::string_view label) const override;
  bool composited() const override;
  bool tray_missing() const override;
  bool take_user_press(std::string_view label) override;
  std::vector<std::string> choose_files(const FileChoice& choice) override;

  struct Impl;

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload_json) override;
  // xdg-open with the address as its one argument.
  Result<void> open_url_in_browser(const std::string& url) override;

 private:
  GtkApp();
  std::unique_ptr<Impl> impl_;
  std::thread::id main_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace shell
