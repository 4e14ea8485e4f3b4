#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace autostart {

namespace fs = std::filesystem;

fs::path entry_path() { return xdg_folder("XDG_CONFIG_HOME", ".config") / "autostart" / "Quillet.desktop"; }

Result<std::string> exec_line(std::string_view program) {
  // Inside double quotes ", `, $ and \ take a backslash; the file's own
  // string escaping then doubles every backslash. % starts a field code.
  std::string out = "\"";
  for (char c : program) {
    if (c == '\n' || c == '\r' || c == '\0') return fail("the program's path cannot be written into a login entry");
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Result<void> enable() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not find the running program: {}", ec.message());
  auto exec = exec_line(program.string());
  if (!exec) return Unexpected(exec.error());
  const std::string body = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Quillet\nComment=Your memory assistant\nExec={}\n"
      "Terminal=false\nX-GNOME-Autostart-enabled=true\n",
      *exec);
  return write_entry(entry_path(), body);
}

Result<void> disable() {
  std::error_code ec;
  const fs::path entry = entry_path();
  fs::remove(entry, ec);
  if (ec) return fail("could not remove {}: {}", entry.string(), ec.message());
  return {};
}

Result<void> write_entry(const fs::path& entry, const std::string& body) {
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return fail("could not create {}: {}", entry.parent_path().string(), ec.message());

  // Written beside the entry and renamed over it, so a half-written entry
  // never stands in its place.
  const fs::path tmp = entry.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail("could not write {}: {}", tmp.string(), std::strerror(errno));
  const char* p = body.data();
  size_t left = body.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      fs::remove(tmp, ec);
      return fail("could not write {}: {}", tmp.string(), std::strerror(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    fs::remove(tmp, ec);
    return fail("could not write {}", tmp.string());
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("could not write {}: {}", entry.string(), ec.message());
  }
  return {};
}

}  // namespace autostart
