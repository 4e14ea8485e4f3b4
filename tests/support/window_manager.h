#pragma once
// Waits for openbox started on a test display to be up. A window mapped
// while it still starts can miss its handling: a dock's strut is dropped
// from the work area, and a window may never be made the active one (a
// busy machine starts the manager after the app under test). Openbox runs
// its start-up command once it manages the screen; that command leaves a
// mark here.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testwm {

class ReadyMark {
 public:
  ReadyMark()
      : path_(std::filesystem::temp_directory_path() /
              ("quillet-wm-ready-" + std::to_string(getpid()) + "-" + std::to_string(next()))) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ~ReadyMark() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ReadyMark(const ReadyMark&) = delete;
  ReadyMark& operator=(const ReadyMark&) = delete;

  // The command that starts openbox and has it leave the mark.
  std::vector<std::string> openbox() const {
    return {"openbox", "--sm-disable", "--startup", "/bin/touch " + path_.string()};
  }

  bool wait(std::chrono::milliseconds most = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + most;
    std::error_code ec;
    while (!std::filesystem::exists(path_, ec)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  static int next() {
    static std::atomic<int> n{0};
    return ++n;
  }
  std::filesystem::path path_;
};

}  // namespace testwm
