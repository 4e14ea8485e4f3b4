#include "agents/coding_open.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace coding {

bool openable(std::string_view url) {
  for (std::string_view prefix : openable_prefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

Result<void> open_url(const std::string& url) {
  if (!openable(url)) return fail("Only GitHub and your coding service's own pages open from here.");
  // An argument list, never a shell: the address reaches the opener as one
  // untouched argument. It cannot be taken for an option, since it starts
  // with "https://".
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(url.c_str()), nullptr};
  // The browser must not inherit signals some thread of ours blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("{}", std::system_category().message(rc));
  // Nobody waits for the opener; a detached waiter reaps it so it leaves no
  // zombie behind.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The opener runs all the same; only its exit status stays unread.
  }
  return {};
}

}  // namespace coding
