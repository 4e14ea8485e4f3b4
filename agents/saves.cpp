// Saving Library files into the user's download folder.
#include "agents/saves.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/text.h"
#include "platform/xdg.h"

namespace agents {

namespace fs = std::filesystem;

std::string clean_file_name(std::string_view name) {
  std::string out(name);
  // A NUL would end the name the system sees, so the file would land under
  // a shorter name than the one answered.
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '-';
  return out;
}

Result<fs::path> saves_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || !text::is_valid_utf8(home)) return fail("no home folder");
  const fs::path folder = autostart::user_dir("DOWNLOAD").value_or(fs::path(home) / "Downloads") / "Quillet";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("could not make the folder: {}", ec.message());
  return folder;
}

Result<fs::path> save_new_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  std::string clean = text::trim(clean_file_name(name));
  if (clean.empty()) clean = "file";
  const size_t dot = clean.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? clean.substr(0, dot) : clean, ext = split ? clean.substr(dot) : "";
  for (int n = 1;; ++n) {
    const fs::path candidate = folder / (n == 1 ? clean : stem + " " + std::to_string(n) + ext);
    // O_EXCL makes the free-name search and the creation one step: two saves
    // of one name never pick the same file, and nothing there is replaced.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST && n < 100000) continue;
    if (fd < 0) return fail("could not save it: {}", std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int e = w < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(candidate.c_str());
        return fail("could not save it: {}", std::strerror(e));
      }
      done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0) {
      const int e = errno;
      ::unlink(candidate.c_str());
      return fail("could not save it: {}", std::strerror(e));
    }
    return candidate;
  }
}

}  // namespace agents
