#include "app/handoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/accounts.h"
#include "core/json.h"

namespace accounts {

namespace {
constexpr const char* kFile = "account.handoff";
constexpr size_t kMaxSize = 64 * 1024;
}  // namespace

std::optional<Handoff> take_handoff(const std::filesystem::path& folder) {
  auto path = folder / kFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link planted in place of the file is removed unread.
    if (errno == ELOOP) ::unlink(path.c_str());
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < kMaxSize) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // The file is gone once read, whatever it held.
  ::unlink(path.c_str());
  auto v = jsonx::parse_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto str = [&](const char* k) -> std::string {
    auto it = v->find(k);
    return it != v->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Handoff h{str("token"), str("email"), str("given")};
  if (h.token.empty() || h.email.empty()) return std::nullopt;
  return h;
}

std::optional<Handoff> take_handoff() { return take_handoff(data_dir()); }

Result<void> leave_handoff(const std::filesystem::path& folder, const Handoff& h) {
  auto path = folder / kFile;
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("could not write the account hand-off: {}", std::strerror(errno));
  jsonx::json j = {{"token", h.token}, {"email", h.email}, {"given", h.given}};
  std::string text = jsonx::dump(j);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return fail("could not write the account hand-off");
  }
  return {};
}

}  // namespace accounts
