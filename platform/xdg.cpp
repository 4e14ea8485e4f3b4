// XDG base folders.
#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace autostart {

namespace fs = std::filesystem;

fs::path xdg_folder(const char* variable, const fs::path& under_home) {
  if (const char* x = std::getenv(variable); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0]) return fs::path(h) / under_home;
  return fs::path(".") / under_home;
}

std::optional<fs::path> user_dir(std::string_view name) {
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  std::ifstream in(xdg_folder("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR=\"";
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1) continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME")) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    }
    if (!value.starts_with('/')) continue;
    found = fs::path(value);  // the last line of the name wins, as the shell reads it
  }
  if (found && !home.empty() && found->lexically_normal() == fs::path(home).lexically_normal()) return std::nullopt;
  if (found && (found->lexically_normal() / "") == (fs::path(home).lexically_normal() / "")) return std::nullopt;
  return found;
}

}  // namespace autostart

namespace autostart {

namespace {
// HOME, else the home folder the password database names.
std::optional<fs::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h && h[0]) return fs::path(h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir && pw.pw_dir[0] == '/')
    return fs::path(pw.pw_dir);
  return std::nullopt;
}
}  // namespace

fs::path videos_dir() {
  if (auto dir = user_dir("VIDEOS")) return *dir;
  // Never a relative folder: without any home the videos sit nowhere usable.
  return home_folder().value_or(fs::path("/")) / "Videos";
}

}  // namespace autostart
