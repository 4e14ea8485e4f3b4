#include "core/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/fatal.h"
#include "core/mcp_socket_path.h"

namespace app_paths {
namespace {

constexpr const char* kProduct = mcp_socket_path::kProduct;
constexpr const char* kOldProduct = "Vellory";

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return fs::path(v);
  return std::nullopt;
}

std::optional<fs::path> home() {
  const char* h = std::getenv("HOME");
  if (h && h[0] != '\0') return fs::path(h);
  return std::nullopt;
}

}  // namespace

fs::path data_base() {
  // The rule vellory-mcp follows too, from the one shared header.
  if (auto base = mcp_socket_path::data_base()) return *base;
  vfatal::fatal("could not determine the data directory (XDG_DATA_HOME or HOME)");
}

fs::path data_dir() { return data_base() / kProduct; }

fs::path logs_dir() {
  if (auto x = xdg("XDG_STATE_HOME")) return *x;
  if (auto h = home()) return *h / ".local" / "state";
  return fs::path(".") / ".local" / "state";
}

fs::path product_log_dir() { return logs_dir() / kProduct; }

std::optional<std::string> move_dir_if_target_empty(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return std::nullopt;

  const auto kept = [&] { return fmt::format("kept {} as it is: {} already has files", from.string(), to.string()); };
  if (fs::exists(fs::symlink_status(to, ec))) {
    fs::directory_iterator it(to, ec);
    if (ec || it != fs::directory_iterator()) return kept();
    if (!fs::remove(to, ec) || ec) return kept();
  }
  fs::rename(from, to, ec);
  if (ec) return fmt::format("could not move {} -> {}: {}", from.string(), to.string(), ec.message());
  return fmt::format("moved {} -> {}", from.string(), to.string());
}

std::vector<std::string> migrate_from_old_name() {
  std::vector<std::string> lines;
  const fs::path base = data_base();
  if (auto l = move_dir_if_target_empty(base / kOldProduct, base / kProduct)) lines.push_back(*l);
  const fs::path logs = logs_dir();
  if (auto l = move_dir_if_target_empty(logs / kOldProduct, logs / kProduct)) lines.push_back(*l);
  return lines;
}

fs::path old_login_item() {
  fs::path config;
  if (auto x = xdg("XDG_CONFIG_HOME")) {
    config = *x;
  } else if (auto h = home()) {
    config = *h / ".config";
  } else {
    config = fs::path(".") / ".config";
  }
  return config / "autostart" / "Vellory AI.desktop";
}

bool remove_old_login_item() {
  std::error_code ec;
  const fs::path item = old_login_item();
  const auto st = fs::symlink_status(item, ec);
  if (ec || !fs::exists(st)) return false;
  return fs::remove(item, ec) && !ec;
}

int open_private_log(const fs::path& file) {
  const fs::path dir = file.parent_path();
  // The base (~/.local/state) may be missing in a fresh home.
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return -1;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

fs::path notes_export_dir() { return data_dir() / "Notes"; }

}  // namespace app_paths
