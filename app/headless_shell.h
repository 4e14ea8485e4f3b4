#pragma once
// The window-less shell: a main loop of posted tasks, no windows, and the
// pages and commands served over loopback HTTP.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app.h"

namespace shell {

class HeadlessApp final : public App {
 public:
  HeadlessApp();

  bool post_main(std::function<void()> task) override;
  bool on_main_thread() const override;

  // Windows are only remembered: there is nothing to show them on.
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
  bool headless() const override { return true; }

  // Overlay operations are recorded in order ("make look", "through look").
  void overlay(std::string_view label, OverlayOp op) override;
  std::vector<std::string> overlay_log() const;

  // Where events go besides the core listeners (the HTTP event stream).
  void set_event_sink(std::function<void(const std::string&, const std::string&)> sink);

  // Runs posted tasks on the calling thread until exit or restart is asked;
  // returns the exit code.
  int run_loop();
  bool restart_requested() const { return restart_; }

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload_json) override;
  // The program named by $BROWSER when it is set, else xdg-open, with the
  // address as its one argument.
  Result<void> open_url_in_browser(const std::string& url) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  std::thread::id main_thread_;
  std::map<std::string, bool, std::less<>> windows_;
  std::vector<std::string> overlay_log_;
  std::mutex sink_mutex_;
  std::function<void(const std::string&, const std::string&)> sink_;
};

}  // namespace shell
